#pragma once

#include "core/common/AppError.h"
#include "core/common/Clock.h"
#include "core/library/ExportFormat.h"
#include "core/library/ExportText.h"
#include "core/store/Meeting.h"
#include "core/store/MeetingNote.h"
#include "core/store/Project.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class SavePanel;

// The one definition of every text that leaves the system. The writers are pure (no disk, no
// database, no state) and run on any thread; the save panels run on the main thread.
class ExportService {
public:
    ExportService() = delete;

    class ExportError : public AppError {
    public:
        enum class Kind { contentGenerationFailed };
        explicit ExportError(Kind kind = Kind::contentGenerationFailed) : kind_(kind) {}
        Kind kind() const { return kind_; }
        // "Failed to generate export content."
        QString description() const override;

    private:
        Kind kind_;
    };

    // A save panel's outcome: the written file, or why it was not written; neither when the save
    // was cancelled without the user (no panel to ask).
    struct SaveResult {
        std::optional<QString> filePath;
        std::optional<QString> errorDescription;
        bool ok() const { return filePath.has_value(); }
        bool cancelled() const { return !filePath && !errorDescription; }
    };
    using SaveCompletion = std::function<void(const SaveResult&)>;

    // 1: the note in Markdown, headed by the identity comment.
    static QString exportToMarkdown(const MeetingNote& note, const Meeting& meeting, const std::optional<Project>& project,
                                    const std::optional<Transcript>& transcript,
                                    const ExportLocale& where = ExportLocale::current());
    // 2: the note with front matter carrying kelvara_id.
    static QString exportToObsidian(const MeetingNote& note, const Meeting& meeting, const std::optional<Project>& project,
                                    const std::optional<Transcript>& transcript,
                                    const ExportLocale& where = ExportLocale::current());
    // 3: the transcript for a folder, in Markdown with the identity comment.
    static QString exportTranscriptForFolder(const Transcript& transcript, const Meeting& meeting,
                                             const std::optional<Project>& project,
                                             const ExportLocale& where = ExportLocale::current());
    // 4: the transcript for a folder, with front matter.
    static QString exportTranscriptForFolderObsidian(const Transcript& transcript, const Meeting& meeting,
                                                     const std::optional<Project>& project,
                                                     const ExportLocale& where = ExportLocale::current());
    // 2 for obsidian, else 1.
    static QString folderExportContent(const MeetingNote& note, const Meeting& meeting, const std::optional<Project>& project,
                                       const std::optional<Transcript>& transcript, ExportFormat format,
                                       const ExportLocale& where = ExportLocale::current());
    // 4 for obsidian, else 3.
    static QString folderTranscriptExportContent(const Transcript& transcript, const Meeting& meeting,
                                                 const std::optional<Project>& project, ExportFormat format,
                                                 const ExportLocale& where = ExportLocale::current());
    // 5: the transcript download in Markdown, no identity.
    static QString exportTranscriptToMarkdown(const Transcript& transcript, const Meeting& meeting,
                                              const ExportLocale& where = ExportLocale::current());
    // 6: the transcript download with front matter, no identity.
    static QString exportTranscriptToObsidian(const Transcript& transcript, const Meeting& meeting,
                                              const ExportLocale& where = ExportLocale::current());
    // 7: SRT subtitles, ending with the closing cue and one line feed.
    static QString exportAsSRT(const Transcript& transcript, const std::vector<Segment>& segments);
    // 8: the JSON record as UTF-8; nothing when a number cannot be written (non-finite).
    static std::optional<QByteArray> exportAsJSON(const Meeting& meeting, const std::optional<Transcript>& transcript,
                                                  const std::vector<Segment>& segments,
                                                  const std::optional<MeetingNote>& note, const QDateTime& exportedAt);

    // The save panels: propose a name from the title, let the user choose a place, write the text
    // there and call completion (at most once, main thread; never on Cancel). Main thread.
    static void downloadTranscript(const Meeting& meeting, const Transcript& transcript, ExportFormat format,
                                   SaveCompletion completion = {});
    static void exportSRTWithPanel(const Meeting& meeting, const Transcript& transcript,
                                   const std::vector<Segment>& segments, SaveCompletion completion = {});
    // The record is made when the user confirms, so exportedAt is that moment (of clock).
    static void exportJSONWithPanel(const Meeting& meeting, const std::optional<Transcript>& transcript,
                                    const std::vector<Segment>& segments, const std::optional<MeetingNote>& note,
                                    SaveCompletion completion = {}, Clock& clock = Clock::system());

    // The panels' proposed name: the title cleaned for a file name, then suffix.
    static QString safeFilename(const QString& title, const QString& suffix = QString());

private:
    static void saveWithPanel(const QString& defaultName, const QString& typeDescription, const QString& extension,
                              std::function<std::optional<QByteArray>()> content, SaveCompletion completion);
};

} // namespace kelvara
