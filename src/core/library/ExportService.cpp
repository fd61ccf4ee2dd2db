/*
 * Builds every export's content from a meeting and its optional project, transcript, segments and
 * note. The Markdown builders assemble a list of lines from shared helpers, and finish joins them
 * with newlines and appends the footer; SRT and JSON have builders of their own. The panel
 * functions name the file through ExportFileNaming, ask the installed SavePanel for a path, call
 * the content function once a path is chosen, write the bytes with ExportFiles::writeAtomically
 * and report a SaveResult to the completion.
 */
#include "core/library/ExportService.h"

#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/library/ExportFileNaming.h"
#include "core/library/ExportFiles.h"
#include "core/library/JsonWriter.h"
#include "core/library/SavePanel.h"

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcExportService, "com.kelvara.ExportService")

namespace kelvara {

namespace {

QString identityMarker(const Meeting& meeting)
{
    // The meeting id inside an HTML comment, which Markdown renderers do not display; the
    // front-matter builders carry the id as a quoted field instead.
    return QStringLiteral("<!-- kelvara:") + uuidText(meeting.id) + QStringLiteral(" -->");
}

QString durationLine(const Meeting& meeting)
{
    // An empty duration text prints "N/A" here, while folderFrontMatter leaves its duration line
    // out.
    const QString text = ExportText::durationText(meeting.durationSeconds);
    return QStringLiteral("**Duration:** ") + (text.isEmpty() ? QStringLiteral("N/A") : text);
}

QString dateLine(const Meeting& meeting, const ExportLocale& where)
{
    return QStringLiteral("**Date:** ") + ExportText::longDate(meeting.startedAt, where);
}

// The heading block of the plain Markdown exports, up to and including its blank line.
QStringList plainHeader(const Meeting& meeting, const std::optional<Project>& project, const ExportLocale& where)
{
    // Order: identity marker, title heading, date, duration, project only when given, then an
    // empty string that becomes the blank line once joined.
    QStringList lines;
    lines << identityMarker(meeting);
    lines << QStringLiteral("# ") + meeting.title;
    lines << dateLine(meeting, where);
    lines << durationLine(meeting);
    if (project)
        lines << QStringLiteral("**Project:** ") + project->name;
    lines << QString();
    return lines;
}

// The front matter of the folder exports (type "meeting-notes" or "transcript").
QStringList folderFrontMatter(const Meeting& meeting, const std::optional<Project>& project, const QString& type)
{
    QStringList lines;
    lines << QStringLiteral("---");
    // The id, the yamlQuoted title and the project sit inside double quotes, while the date and
    // type stay unquoted; the heading after the closing "---" and blank line uses the raw title.
    lines << QStringLiteral("kelvara_id: \"") + uuidText(meeting.id) + u'"';
    lines << QStringLiteral("title: \"") + ExportText::yamlQuoted(meeting.title) + u'"';
    lines << QStringLiteral("date: ") + ExportText::frontMatterDate(meeting.startedAt);
    lines << QStringLiteral("type: ") + type;
    const QString duration = ExportText::durationText(meeting.durationSeconds);
    if (!duration.isEmpty())
        lines << QStringLiteral("duration: ") + duration;
    if (project)
        lines << QStringLiteral("project: \"") + ExportText::yamlQuoted(project->name) + u'"';
    lines << QStringLiteral("tags:");
    // The type is also the tags list's one entry.
    lines << QStringLiteral("  - ") + type;
    lines << QStringLiteral("---");
    lines << QString();
    lines << QStringLiteral("# ") + meeting.title;
    return lines;
}

// From "## AI Notes" to the end of the note body (before the footer).
QStringList noteBody(const MeetingNote& note, const std::optional<Transcript>& transcript)
{
    QStringList lines;
    lines << QStringLiteral("## AI Notes");
    lines << note.content;
    // The note content is always written, even when empty; the transcript section needs a
    // transcript with non-empty text.
    if (transcript && !transcript->full_text.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("## Transcript");
        lines << transcript->full_text;
    }
    return lines;
}

// The join adds no trailing newline, so any text after the last line comes from markdownFooter.
QString finish(const QStringList& lines) { return lines.join(u'\n') + ExportText::markdownFooter(); }

} // namespace

QString ExportService::ExportError::description() const { return QStringLiteral("Failed to generate export content."); }

QString ExportService::exportToMarkdown(const MeetingNote& note, const Meeting& meeting, const std::optional<Project>& project,
                                        const std::optional<Transcript>& transcript, const ExportLocale& where)
{
    // plainHeader already ends in its blank line, so the "## AI Notes" heading follows it
    // directly.
    QStringList lines = plainHeader(meeting, project, where);
    lines << noteBody(note, transcript);
    return finish(lines);
}

QString ExportService::exportToObsidian(const MeetingNote& note, const Meeting& meeting, const std::optional<Project>& project,
                                        const std::optional<Transcript>& transcript, const ExportLocale& where)
{
    // The date and duration are repeated as visible lines under the heading; the project appears
    // only in the front matter.
    QStringList lines = folderFrontMatter(meeting, project, QStringLiteral("meeting-notes"));
    lines << dateLine(meeting, where);
    lines << durationLine(meeting);
    lines << QString();
    lines << noteBody(note, transcript);
    return finish(lines);
}

QString ExportService::exportTranscriptForFolder(const Transcript& transcript, const Meeting& meeting,
                                                 const std::optional<Project>& project, const ExportLocale& where)
{
    QStringList lines = plainHeader(meeting, project, where);
    lines << QStringLiteral("## Transcript");
    // Unlike noteBody, this writes the transcript heading even when full_text is empty.
    lines << transcript.full_text;
    return finish(lines);
}

QString ExportService::exportTranscriptForFolderObsidian(const Transcript& transcript, const Meeting& meeting,
                                                         const std::optional<Project>& project, const ExportLocale& where)
{
    QStringList lines = folderFrontMatter(meeting, project, QStringLiteral("transcript"));
    lines << dateLine(meeting, where);
    lines << durationLine(meeting);
    lines << QString();
    lines << QStringLiteral("## Transcript");
    lines << transcript.full_text;
    return finish(lines);
}

QString ExportService::folderExportContent(const MeetingNote& note, const Meeting& meeting,
                                           const std::optional<Project>& project,
                                           const std::optional<Transcript>& transcript, ExportFormat format,
                                           const ExportLocale& where)
{
    // Any format other than obsidian takes the plain builder.
    return format == ExportFormat::obsidian ? exportToObsidian(note, meeting, project, transcript, where)
                                            : exportToMarkdown(note, meeting, project, transcript, where);
}

QString ExportService::folderTranscriptExportContent(const Transcript& transcript, const Meeting& meeting,
                                                     const std::optional<Project>& project, ExportFormat format,
                                                     const ExportLocale& where)
{
    return format == ExportFormat::obsidian ? exportTranscriptForFolderObsidian(transcript, meeting, project, where)
                                            : exportTranscriptForFolder(transcript, meeting, project, where);
}

QString ExportService::exportTranscriptToMarkdown(const Transcript& transcript, const Meeting& meeting,
                                                  const ExportLocale& where)
{
    // Has no identity marker and no project line, unlike exportTranscriptForFolder.
    QStringList lines;
    lines << QStringLiteral("# ") + meeting.title;
    lines << dateLine(meeting, where);
    lines << durationLine(meeting);
    lines << QString();
    lines << QStringLiteral("## Transcript");
    lines << transcript.full_text;
    return finish(lines);
}

QString ExportService::exportTranscriptToObsidian(const Transcript& transcript, const Meeting& meeting,
                                                  const ExportLocale& where)
{
    QStringList lines;
    lines << QStringLiteral("---");
    lines << QStringLiteral("title: \"") + ExportText::yamlQuoted(meeting.title) + QStringLiteral(" — Transcript\"");
    lines << QStringLiteral("date: ") + ExportText::frontMatterDate(meeting.startedAt);
    lines << QStringLiteral("type: transcript");
    lines << QStringLiteral("tags:");
    lines << QStringLiteral("  - transcript");
    lines << QStringLiteral("---");
    lines << QString();
    // The block's last element is an empty string, so the join ends in "---" plus a newline, and
    // the added newline leaves a blank line before the Markdown version's title heading.
    return lines.join(u'\n') + u'\n' + exportTranscriptToMarkdown(transcript, meeting, where);
}

QString ExportService::exportAsSRT(const Transcript& transcript, const std::vector<Segment>& segments)
{
    QStringList lines;
    // Cues are numbered from 1: the number, a "start --> end" line, the text with an optional
    // "[speaker] " prefix, then a blank line. Without segments, a single zero-length cue carries
    // the full text.
    if (segments.empty()) {
        lines << QStringLiteral("1") << QStringLiteral("00:00:00,000 --> 00:00:00,000") << transcript.full_text << QString();
    } else {
        int number = 1;
        for (const Segment& segment : segments) {
            // Text is trimmed before the speaker prefix is added, so a cue whose text is only
            // white space still shows its speaker.
            const QString text = segment.text.trimmed();
            lines << QString::number(number++);
            lines << ExportText::srtTimestamp(segment.start_ms) + QStringLiteral(" --> ")
                    + ExportText::srtTimestamp(segment.end_ms);
            lines << (segment.speaker ? u'[' + *segment.speaker + QStringLiteral("] ") + text : text);
            lines << QString();
        }
    }
    // The closing credit cue takes the next number: 3 segments give 4, and no segments give 2,
    // after the single fallback cue.
    lines << QString::number(std::max<qsizetype>(qsizetype(segments.size()), 1) + 1);
    // Placed at 99:59:59 so it comes after every cue that ends before then.
    lines << QStringLiteral("99:59:59,000 --> 99:59:59,999");
    lines << QStringLiteral("Captured with Kelvara — ") + ExportText::siteHost;
    lines << QString();
    // The final empty string makes the text end in a newline.
    return lines.join(u'\n');
}

std::optional<QByteArray> ExportService::exportAsJSON(const Meeting& meeting, const std::optional<Transcript>& transcript,
                                                      const std::vector<Segment>& segments,
                                                      const std::optional<MeetingNote>& note, const QDateTime& exportedAt)
{
    // Optional fields (endedAt, durationSeconds, processingTimeSeconds, speaker) are left out when
    // absent rather than written as null; a present duration of 0 is still written.
    JsonValue root = JsonValue::object();
    root.set(QStringLiteral("id"), JsonValue::string(uuidText(meeting.id)));
    root.set(QStringLiteral("title"), JsonValue::string(meeting.title));
    root.set(QStringLiteral("startedAt"), JsonValue::string(ExportText::jsonTime(meeting.startedAt)));
    if (meeting.endedAt)
        root.set(QStringLiteral("endedAt"), JsonValue::string(ExportText::jsonTime(*meeting.endedAt)));
    if (meeting.durationSeconds)
        root.set(QStringLiteral("durationSeconds"), JsonValue::integer(*meeting.durationSeconds));
    // Segments are written only inside the transcript object, so without a transcript they are
    // dropped even when the vector is not empty.
    if (transcript) {
        JsonValue t = JsonValue::object();
        t.set(QStringLiteral("id"), JsonValue::string(uuidText(transcript->id)));
        t.set(QStringLiteral("fullText"), JsonValue::string(transcript->full_text));
        t.set(QStringLiteral("whisperModel"), JsonValue::string(transcript->whisper_model));
        t.set(QStringLiteral("language"), JsonValue::string(transcript->language));
        if (transcript->processing_time_seconds)
            t.set(QStringLiteral("processingTimeSeconds"), JsonValue::number(*transcript->processing_time_seconds));
        t.set(QStringLiteral("createdAt"), JsonValue::string(ExportText::jsonTime(transcript->created_at)));
        JsonValue list = JsonValue::array();
        for (const Segment& segment : segments) {
            JsonValue s = JsonValue::object();
            s.set(QStringLiteral("startMs"), JsonValue::integer(segment.start_ms));
            s.set(QStringLiteral("endMs"), JsonValue::integer(segment.end_ms));
            s.set(QStringLiteral("text"), JsonValue::string(segment.text));
            if (segment.speaker)
                s.set(QStringLiteral("speaker"), JsonValue::string(*segment.speaker));
            list.append(std::move(s));
        }
        t.set(QStringLiteral("segments"), std::move(list));
        root.set(QStringLiteral("transcript"), std::move(t));
    }
    if (note) {
        JsonValue n = JsonValue::object();
        n.set(QStringLiteral("content"), JsonValue::string(note->content));
        n.set(QStringLiteral("provider"), JsonValue::string(note->provider));
        n.set(QStringLiteral("model"), JsonValue::string(note->model));
        n.set(QStringLiteral("createdAt"), JsonValue::string(ExportText::jsonTime(note->createdAt)));
        root.set(QStringLiteral("note"), std::move(n));
    }
    root.set(QStringLiteral("exportedAt"), JsonValue::string(ExportText::jsonTime(exportedAt)));
    root.set(QStringLiteral("capturedWith"),
             JsonValue::string(QStringLiteral("Kelvara — private, on-device notes (") + ExportText::siteHost + u')'));
    // JsonWriter::write returns an optional; an empty result becomes the generic ExportError
    // description in saveWithPanel.
    return JsonWriter::write(root);
}

QString ExportService::safeFilename(const QString& title, const QString& suffix)
{
    return ExportFileNaming::safeFileName(title, suffix);
}

void ExportService::downloadTranscript(const Meeting& meeting, const Transcript& transcript, ExportFormat format,
                                       SaveCompletion completion)
{
    // Both formats keep the "-transcript.md" name and the "Markdown" description; the text is
    // encoded once and captured as bytes.
    const QString text = format == ExportFormat::obsidian ? exportTranscriptToObsidian(transcript, meeting)
                                                          : exportTranscriptToMarkdown(transcript, meeting);
    saveWithPanel(safeFilename(meeting.title, QStringLiteral("-transcript.md")), QStringLiteral("Markdown"),
                  fileExtension(format), [bytes = text.toUtf8()]() -> std::optional<QByteArray> { return bytes; },
                  std::move(completion));
}

void ExportService::exportSRTWithPanel(const Meeting& meeting, const Transcript& transcript,
                                       const std::vector<Segment>& segments, SaveCompletion completion)
{
    // The subtitle bytes are built before the panel opens; only the JSON export waits for the
    // chosen path.
    const QByteArray bytes = exportAsSRT(transcript, segments).toUtf8();
    saveWithPanel(safeFilename(meeting.title, QStringLiteral(".srt")), QStringLiteral("SubRip subtitles"),
                  QStringLiteral("srt"), [bytes]() -> std::optional<QByteArray> { return bytes; }, std::move(completion));
}

void ExportService::exportJSONWithPanel(const Meeting& meeting, const std::optional<Transcript>& transcript,
                                        const std::vector<Segment>& segments, const std::optional<MeetingNote>& note,
                                        SaveCompletion completion, Clock& clock)
{
    saveWithPanel(safeFilename(meeting.title, QStringLiteral(".json")), QStringLiteral("JSON"), QStringLiteral("json"),
                  [meeting, transcript, segments, note, &clock] {
                      return exportAsJSON(meeting, transcript, segments, note, clock.now());
                  },
                  std::move(completion));
}

void ExportService::saveWithPanel(const QString& defaultName, const QString& typeDescription, const QString& extension,
                                  std::function<std::optional<QByteArray>()> content, SaveCompletion completion)
{
    // Without an installed panel, content is never called and the completion gets an empty
    // SaveResult, with neither path nor error, posted to the main thread.
    SavePanel* panel = SavePanel::installed();
    if (!panel) {
        // A caller showing progress waits for an answer: it gets one, as a cancelled save.
        qCWarning(lcExportService).noquote() << "No save panel available for" << defaultName << "- save cancelled";
        if (completion)
            onMain([completion = std::move(completion)] { completion(SaveResult{}); });
        return;
    }
    panel->begin({defaultName, typeDescription, extension, true},
                 [content = std::move(content), completion = std::move(completion)](const std::optional<QString>& path) {
                     // A cancelled panel or an empty path returns without calling content or
                     // completion.
                     if (!path || path->isEmpty())
                         return;
                     // Content is produced only now; a missing result is reported as the generic
                     // ExportError text rather than thrown.
                     const auto bytes = content();
                     SaveResult result;
                     if (!bytes) {
                         result.errorDescription = ExportError().description();
                     } else {
                         try {
                             // The user's chosen file: a folder that refuses a temporary file
                             // still gets the write in place.
                             ExportFiles::writeAtomically(*path, *bytes, true);
                             result.filePath = *path;
                         } catch (const std::exception& error) {
                             // Any std::exception from the write becomes the result's error text,
                             // and filePath stays unset.
                             result.errorDescription = errorDescription(error);
                         }
                     }
                     if (completion)
                         completion(result);
                 });
}

} // namespace kelvara
