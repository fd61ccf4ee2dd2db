/*
 * Builds the scripted collaborators the shell tests share. ShellWorld::services() returns a
 * ShellServices whose callbacks take their answers from the world's public fields and append one
 * journal line per call, so tests check both results and call order through one list. The
 * recording helpers drive the RecordingCoordinator as a real start or failed start would, and
 * makeFolder makes projects with fresh ids.
 */
#include "ShellFakes.h"

#include "core/store/DatabaseError.h"
#include "support/TestSupport.h"

#include <QUuid>

namespace kelvara::test {

// Each world keeps its defaults in a settings file under a directory from makeTempDir.
ShellWorld::ShellWorld() : defaults(std::make_unique<DefaultsStore>(makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/k.conf")))
{
}

// Renders optional values for journal lines: a title in quotes, an id as its first four
// characters, and absence as none; e.g. a title Standup gives "Standup" and nullopt gives none.
static QString text(const std::optional<QString>& value) { return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("none"); }
static QString text(const std::optional<QUuid>& value) { return value ? value->toString(QUuid::WithoutBraces).left(4) : QStringLiteral("none"); }

ShellServices ShellWorld::services()
{
    ShellServices s;
    s.startMeeting = [this](const std::optional<QString>& title, const std::optional<QUuid>& projectId) -> std::optional<Meeting> {
        journal << QStringLiteral("start %1 %2").arg(text(title), text(projectId));
        // With startReturnsNothing the start fails before the coordinator hears of it, so no start
        // is left in progress.
        if (startReturnsNothing)
            return std::nullopt;
        // As the meeting library: the start is under way until it runs or fails.
        recording.noteStartBegan();
        Meeting m;
        m.id = QUuid::createUuid();
        // With no title given, the meeting gets a fixed default title.
        m.title = title.value_or(QStringLiteral("Notes — Mar 5, 2:30 PM"));
        // Kept so currentMeetingId answers with it and tests can read what was returned.
        activeMeeting = m.id;
        startResult = m;
        return m;
    };
    s.stopActiveMeeting = [this] {
        journal << QStringLiteral("stop");
        activeMeeting.reset();
        recording.stopMeeting();
    };
    s.updateTitle = [this](const QUuid& id, const QString& title) { journal << QStringLiteral("title %1 \"%2\"").arg(text(id), title); };
    s.currentMeetingId = [this] { return activeMeeting; };
    s.launchCleanup = [this] { journal << QStringLiteral("cleanup"); };
    s.allProjects = [this] { return folders; };
    s.assignMeeting = [this](const QUuid& id, const std::optional<QUuid>& project) {
        journal << QStringLiteral("assign %1 %2").arg(text(id), text(project));
    };
    s.syncFolders = [this] { journal << QStringLiteral("sync"); };
    s.isMicrophoneAuthorized = [this] { return micAuthorized; };
    s.ensureMicrophonePermission = [this](std::function<void(bool)> done) { done(micAuthorized); };
    s.checkSystemAudioAuthorized = [this] { return systemAudioAuthorized; };
    s.databaseError = [this] { return databaseError; };
    s.databaseWarning = [this] { return databaseWarning; };
    s.initializeDatabase = [this] {
        journal << QStringLiteral("initializeDatabase");
        // The retry puts the after-retry value in place before it may throw, so a test sees the
        // new error even when the call throws.
        databaseError = databaseErrorAfterRetry;
        if (retryThrows)
            throw DatabaseError(DatabaseError::Kind::notInitialized);
    };
    s.retryModelDownload = [this] { journal << QStringLiteral("retryDownload"); };
    s.noticeText = [this] { return notice; };
    s.copyConsentNotice = [this](ConsentNoticeService::Occasion occasion, std::function<void(bool)> copied) {
        // Stands in for the desktop's clipboard write: only a written outcome puts the text on the
        // fake clipboard, and the outcome is passed back in every case.
        const auto desktop = [this](const QString& text, std::function<void(CopyOutcome)> done) {
            if (copies == CopyOutcome::written)
                clipboard.setText(text);
            done(copies);
        };
        ConsentNoticeService::copyToClipboard(notice, desktop, notices, occasion, std::move(copied),
                                              [this](std::function<void(bool)> done) { recording.whenStartEnds(std::move(done)); });
    };
    s.hasDisplayName = [this] { return displayNameStored; };
    s.setDisplayName = [this](const QString& name) { journal << QStringLiteral("name \"%1\"").arg(name); };
    s.inputDeviceName = [] { return std::optional<QString>(QStringLiteral("Built-in Microphone")); };
    s.openLink = [this](const QString& url) { journal << QStringLiteral("open %1").arg(url); };
    s.togglePause = [this] { journal << QStringLiteral("togglePause"); };
    return s;
}

void ShellWorld::recordingStarts()
{
    // Recording flag and start time first, then noteStartEnded(true) ends the start that
    // noteStartBegan opened.
    recording.setIsRecording(true);
    recording.setRecordingStartedAt(clock.now());
    recording.noteStartEnded(true);
}

void ShellWorld::startFails(const QString& message)
{
    // The error message is set before the start is marked as failed.
    recording.setLastError(message);
    recording.noteStartEnded(false);
}

Project makeFolder(const QString& name)
{
    Project p;
    p.id = QUuid::createUuid();
    p.name = name;
    return p;
}

} // namespace kelvara::test
