#pragma once

#include "core/capture/RecordingCoordinator.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/notices/NotificationPanel.h"
#include "core/shell/AppState.h"
#include "core/shell/Clipboard.h"
#include "core/shell/ShellServices.h"

#include <QStringList>

#include <memory>

namespace kelvara::test {

// The shell's collaborators with scripted answers; every call lands in the journal as one line.
struct ShellWorld {
    ShellWorld();

    ManualClock clock;
    std::unique_ptr<DefaultsStore> defaults;
    AppState state;
    RecordingCoordinator recording{clock, nullptr, [] {}, [] { return true; }};
    NavigationRouter router;
    MemoryClipboard clipboard;
    // Where the consent notice's "not copied" notice shows.
    NotificationPanel notices{clock};
    // What becomes of a copy of the consent notice: written onto the clipboard, held back (Wayland,
    // no Kelvara window has the focus) or refused by the desktop.
    CopyOutcome copies = CopyOutcome::written;

    QStringList journal;
    std::optional<Meeting> startResult; // what startMeeting returns (title: as given)
    bool startReturnsNothing = false;
    std::optional<QUuid> activeMeeting;
    std::vector<Project> folders;
    bool micAuthorized = true;
    bool systemAudioAuthorized = true;
    std::optional<QString> databaseError;
    std::optional<QString> databaseErrorAfterRetry;
    std::optional<QString> databaseWarning;
    bool retryThrows = false;
    bool displayNameStored = false;
    QString notice = QStringLiteral("This meeting is being transcribed.");

    ShellServices services();
    // What a real start and stop do to the recording state.
    void recordingStarts();
    // What a start that fails does to it.
    void startFails(const QString& message);
};

Project makeFolder(const QString& name);

} // namespace kelvara::test
