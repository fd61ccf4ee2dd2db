#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

namespace kelvara {

class AppEvents;
class AppState;
class Clock;
class DefaultsStore;
class RecordingCoordinator;

// The application object's work: the start-up sequence, the termination steps and the reactions
// of the shared view state to the recording state. Main thread.
class AppController : public QObject {
    Q_OBJECT
public:
    // One entry per start-up and termination step. Empty entries are steps whose subsystem is not
    // wired in this build; they are skipped.
    struct Steps {
        std::function<void()> clearStaleWindowState;
        // Opens the database; throws on failure (start-up logs and goes on).
        std::function<void()> initializeDatabase;
        std::function<void()> createMeetingService;
        std::function<void()> startUpdater;
        std::function<void()> connectDictation;
        std::function<void()> registerShortcuts;
        std::function<void()> installNotificationDelegate;
        std::function<void()> registerNotificationCategories;
        std::function<void()> startCallDetection;
        std::function<void()> startProcessWatcher;
        std::function<void(const QString& trigger)> verifySpeechModel;
        // Termination.
        std::function<void()> resetCapture;
        std::function<void()> stopCallDetection;
        std::function<void()> stopProcessWatcher;
        // Cancels a Speak session and sweeps its leftover recordings.
        std::function<void()> cancelDictation;
    };

    AppController(AppState& state, RecordingCoordinator& recording, DefaultsStore& defaults, Clock& clock,
                  AppEvents& events, Steps steps, std::function<void(const QUuid&, const QString&)> updateTitle,
                  QObject* parent = nullptr);

    // The start-up sequence, in its fixed order; with onboarding completed the speech model is
    // checked 1.0 s later, without it "showOnboarding" is posted 0.5 s later.
    void start();
    // The termination steps: the capture is reset without finishing its meeting (the next launch
    // marks it interrupted), detection stops, and dictation is cancelled and swept. All synchronous:
    // the event loop may not run again after quitting.
    void terminate();
    // Each time the popover shows while nothing records: a title typed for a finished meeting is
    // cleared and the consent reminder shows again.
    void popoverShown();

    // A final Speak text as it is inserted: one space appended unless it already ends in white
    // space ("" gives " ").
    static QString textForInsertion(const QString& finalText);

    // Removes remembered window positions: our own keys only, never a folder.
    static void clearStaleWindowState(DefaultsStore& defaults);

private:
    void recordingChanged(bool isRecording);

    AppState& state_;
    RecordingCoordinator& recording_;
    DefaultsStore& defaults_;
    Clock& clock_;
    AppEvents& events_;
    Steps steps_;
    std::function<void(const QUuid&, const QString&)> updateTitle_;
    bool wasRecording_ = false;
};

} // namespace kelvara
