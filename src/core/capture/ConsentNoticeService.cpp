/*
 * Builds the consent notice from the stored display name and puts it on the clipboard through a
 * writer the UI installs. When the clipboard does not take it, a notice with a Copy button is
 * shown instead. The writer and the start watch live in function-local statics behind one mutex.
 * The public copy takes a snapshot of both under that lock and then works only on its copies. The
 * outcome callback logs what happened, shows the not-copied notice (first waiting for a recording
 * start to end, where asked) and reports to the caller; the notice's Copy goes back into the
 * explicit overload with the same text, writer and watch.
 */
#include "core/capture/ConsentNoticeService.h"

#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"

#include <QLoggingCategory>
#include <QPointer>

#include <mutex>

Q_LOGGING_CATEGORY(lcConsentNotice, "com.kelvara.ConsentNoticeService")

namespace kelvara {

namespace {
// One lock for both the writer and the start watch, held only to set or copy them and never while
// they run, so a writer that installs another one from its own callback cannot deadlock here.
std::mutex writerMutex;
ConsentNoticeService::ClipboardWriter& clipboardWriter()
{
    static ConsentNoticeService::ClipboardWriter writer;
    return writer;
}

ConsentNoticeService::StartWatch& startWatch()
{
    static ConsentNoticeService::StartWatch watch;
    return watch;
}

// Spaces and tabs only: a name that is just a line break still counts as a name.
QString trimHorizontal(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto horizontal = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // Only spaces and tabs are stripped: " \tAna \n" yields "Ana \n", because the trailing scan
    // stops at the line break.
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}
} // namespace

std::optional<QString> ConsentNoticeService::displayName(DefaultsStore& store) { return store.optionalString(displayNameKey); }

std::optional<QString> ConsentNoticeService::displayName() { return displayName(DefaultsStore::shared()); }

void ConsentNoticeService::setDisplayName(DefaultsStore& store, const std::optional<QString>& name)
{
    if (name)
        store.setString(displayNameKey, *name);
    else
        store.remove(displayNameKey);
}

void ConsentNoticeService::setDisplayName(const std::optional<QString>& name) { setDisplayName(DefaultsStore::shared(), name); }

bool ConsentNoticeService::hasDisplayName(DefaultsStore& store)
{
    const auto name = displayName(store);
    // A name that is only "\n" survives the trim and counts; an empty or all-space name does not.
    return name && !trimHorizontal(*name).isEmpty();
}

bool ConsentNoticeService::hasDisplayName() { return hasDisplayName(DefaultsStore::shared()); }

QString ConsentNoticeService::noticeText(const QString& name)
{
    const QString trimmed = trimHorizontal(name);
    // "  Ana " gives "...locally by Ana with ..."; an empty or blank name drops the "by" phrase
    // altogether.
    QString text = !trimmed.isEmpty() ? QStringLiteral("This meeting is being transcribed locally by ") + trimmed + QStringLiteral(" with ")
                                      : QStringLiteral("This meeting is being transcribed locally with ");
    text += QStringLiteral("Kelvara (") + productWebAddress + QStringLiteral("). ");
    text += QStringLiteral("Audio is deleted after transcription, only the transcript is kept.");
    return text;
}

// With no stored name, the empty string selects the nameless wording.
QString ConsentNoticeService::noticeText(DefaultsStore& store) { return noticeText(displayName(store).value_or(QString())); }

QString ConsentNoticeService::noticeText() { return noticeText(DefaultsStore::shared()); }

void ConsentNoticeService::copyToClipboard(NotificationPanel& notices, Occasion occasion, std::function<void(bool copied)> copied)
{
    ClipboardWriter writer;
    StartWatch startEnds;
    {
        // Copied under the lock and called outside it: replacing the writer while a copy is under
        // way leaves that copy on the writer it started with.
        std::lock_guard lock(writerMutex);
        writer = clipboardWriter();
        startEnds = startWatch();
    }
    copyToClipboard(noticeText(), writer, notices, occasion, std::move(copied), startEnds);
}

void ConsentNoticeService::copyToClipboard(const QString& text, const ClipboardWriter& writer, NotificationPanel& notices,
                                           Occasion occasion, std::function<void(bool copied)> copied,
                                           const StartWatch& startEnds)
{
    // Without a writer, copied hears false at once and no notice is shown, because there would be
    // nothing for its Copy button to retry with.
    if (!writer) {
        qCInfo(lcConsentNotice) << "No clipboard available; consent notice not copied";
        if (copied)
            copied(false);
        return;
    }
    // The outcome comes back later, and the panel may be destroyed by then; every use below checks
    // the pointer first.
    QPointer<NotificationPanel> panel(&notices);
    writer(text, [text, writer, panel, occasion, startEnds, copied = std::move(copied)](CopyOutcome outcome) {
        // Only a written outcome counts; heldBack and failed both lead to the notice.
        const bool taken = outcome == CopyOutcome::written;
        if (taken)
            qCInfo(lcConsentNotice) << "The consent notice is on the clipboard";
        else
            qCInfo(lcConsentNotice) << "The consent notice is not on the clipboard:" << toString(outcome);
        if (!taken && panel) {
            // tell captures copies of everything it needs, so the start watch may call it well
            // after this callback has returned.
            const auto tell = [text, writer, panel, occasion, startEnds, outcome](bool started) {
                if (!panel)
                    return;
                // The retry passes no copied callback, so the first caller hears only the first
                // outcome. It keeps the original occasion, so a failed retry during a start waits
                // on the watch again. The notice says the recording started only when the watch
                // reported true.
                panel->show(notCopiedNotice([text, writer, panel, occasion, startEnds] {
                    if (panel)
                        copyToClipboard(text, writer, *panel, occasion, {}, startEnds);
                }, started ? Occasion::recordingStarts : Occasion::alone, outcome));
            };
            // A start takes seconds and may fail: the notice tells of it only once it is known.
            if (occasion == Occasion::recordingStarts && startEnds)
                startEnds(tell);
            else
                tell(false);
        }
        // copied does not wait for the start watch: it is told the outcome even while the notice
        // still waits for the start to end.
        if (copied)
            copied(taken);
    });
}

void ConsentNoticeService::copyToClipboard() { copyToClipboard(NotificationPanel::shared()); }

Notice ConsentNoticeService::notCopiedNotice(std::function<void()> copy, Occasion occasion, CopyOutcome outcome)
{
    // Held back, Kelvara chose not to write; otherwise it wrote and the desktop kept what it had.
    const bool starts = occasion == Occasion::recordingStarts;
    // Of the outcomes, only heldBack takes the active-window wording; failed or any other outcome
    // gets the "desktop kept" wording.
    const QString body =
        outcome == CopyOutcome::heldBack
            ? (starts ? QStringLiteral("Recording has started, but Kelvara wasn't the active window, so it didn't copy the notice.")
                      : QStringLiteral("Kelvara wasn't the active window, so it didn't copy the notice."))
            : (starts ? QStringLiteral("Recording has started, but your desktop kept the notice off the clipboard.")
                      : QStringLiteral("Your desktop kept the notice off the clipboard."));
    Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                  QStringLiteral("Couldn't copy the consent notice"), body + QStringLiteral(" Press Copy to copy it."), QStringLiteral("Copy"),
                  std::move(copy), 30.0};
    notice.primaryNeedsFocus = true;
    return notice;
}

void ConsentNoticeService::setClipboardWriter(ClipboardWriter writer)
{
    std::lock_guard lock(writerMutex);
    // Only copies started after this call use the new writer.
    clipboardWriter() = std::move(writer);
}

void ConsentNoticeService::setStartWatch(StartWatch watch)
{
    std::lock_guard lock(writerMutex);
    startWatch() = std::move(watch);
}

} // namespace kelvara
