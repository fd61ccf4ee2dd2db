#pragma once

#include "core/shell/ShellServices.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvara {

class AppState;
class Clipboard;
class Clock;
class DefaultsStore;
class NavigationRouter;
class RecordingCoordinator;

// The Listen tab's state and actions: start and stop, the folder choice, the consent reminder, the
// clipboard toast, the name prompt and the recording indicator. The tab's shared fields live in
// AppState; the rest lives here as long as the tab. Main thread; changed() after every change.
class ListenTabModel : public QObject {
    Q_OBJECT
public:
    enum class Indicator { hidden, paused, meters };

    static inline const QString lastProjectKey = QStringLiteral("kelvara.lastProjectId");

    ListenTabModel(AppState& state, RecordingCoordinator& recording, NavigationRouter& router, DefaultsStore& defaults,
                   Clock& clock, Clipboard& clipboard, ShellServices services, QObject* parent = nullptr);

    // --- What the tab shows ---
    bool micOK() const { return micOK_; }
    bool showClipboardToast() const { return showClipboardToast_; }
    bool recordButtonBusy() const { return recordButtonBusy_; }
    bool consentNoticeCopied() const { return consentNoticeCopied_; }
    std::optional<QUuid> selectedProjectId() const { return selectedProjectId_; }
    QString recordButtonTitle() const;
    QString pauseButtonTitle() const;
    // A pause stops the microphone only: the system audio goes on being recorded, so that both
    // sides of a chunk cover the same time. The Pause button's tooltip and the paused indicator's
    // one line say so where the recording has system audio.
    QString pauseButtonToolTip() const;
    QString pausedText() const;
    // The Listen pause shortcut's name shown after Pause/Resume, only while the shortcut works
    // (registered and bound); empty otherwise.
    QString pauseShortcutText() const;
    bool isConsentReminderVisible() const;
    // While a start from this tab is under way, the consent reminder's place stays, empty, until
    // the recording indicator takes it (or the start fails): Start Listening does not move under
    // the pointer that just clicked it.
    bool holdsConsentPlace() const;
    QString consentButtonTitle() const;
    // Save is offered once the typed name holds more than spaces and tabs.
    bool canSaveName() const;
    Indicator indicator() const;
    // Time since the recording started, counting up ("0:07", "12:34", "1:02:03"); none without a
    // start time.
    std::optional<QString> elapsedText() const;
    std::optional<QString> lastError() const;
    std::optional<QString> inputDeviceName() const;
    // The folders, read anew at each call; empty when the database cannot be read.
    std::vector<Project> projects() const;

    // --- Actions ---
    // The tab appears: re-reads the microphone permission and forgets a remembered folder that no
    // longer exists.
    void appear();
    // The application became active again.
    void refreshMicrophone();
    // The pause shortcut was registered again or changed.
    void pauseShortcutChanged() { emit changed(); }
    void openMicrophoneSettings();
    void tapRecordButton();
    void togglePause();
    void dismissError();
    void copyConsentNotice();
    void selectProject(const std::optional<QUuid>& projectId);
    void saveName();
    void skipName();

signals:
    void changed();

private:
    void beginRecording();
    void stopRecording();
    void rememberProject();
    // Copies the consent notice through the services; without them nothing is copied.
    void copyNotice(ConsentNoticeService::Occasion occasion, std::function<void(bool copied)> copied);
    void setFlag(bool& field, bool value);
    // The start or stop in flight has been answered.
    void endBusy();
    bool recordsSystemAudio() const;
    // Sets field, and clears it again ms later on the clock.
    void raiseFor(bool& field, qint64 ms);

    AppState& state_;
    RecordingCoordinator& recording_;
    NavigationRouter& router_;
    DefaultsStore& defaults_;
    Clock& clock_;
    Clipboard& clipboard_;
    ShellServices services_;
    std::optional<QUuid> selectedProjectId_;
    bool micOK_ = true;
    bool showClipboardToast_ = false;
    bool recordButtonBusy_ = false;
    bool consentPlaceHeld_ = false;
    bool consentNoticeCopied_ = false;
    bool seenRecording_ = false;
    std::optional<QString> seenError_;
};

} // namespace kelvara
