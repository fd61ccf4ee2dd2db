#include "core/transcription/TranscriptionHooks.h"

#include "core/common/StoredValues.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTranscriptionHooks, "com.kelvara.TranscriptionService")

namespace kelvara {

LoggingTranscriptionHooks& LoggingTranscriptionHooks::shared()
{
    // A function-local static, built once on first call; the service falls back to it while no
    // hooks have been set.
    static LoggingTranscriptionHooks hooks;
    return hooks;
}

void LoggingTranscriptionHooks::applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>&,
                                                    const std::optional<QString>&)
{
    qCInfo(lcTranscriptionHooks, "Title settlement for %s: no meeting library wired", qUtf8Printable(uuidText(meetingId)));
}

void LoggingTranscriptionHooks::autoExportToFolder(const QUuid& meetingId, bool)
{
    qCInfo(lcTranscriptionHooks, "Folder export for %s: no meeting library wired", qUtf8Printable(uuidText(meetingId)));
}

} // namespace kelvara
