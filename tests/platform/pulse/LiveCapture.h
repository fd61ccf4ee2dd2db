#pragma once

#include "core/capture/AudioCaptureDelegate.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/PulseDeviceList.h"
#include "platform/audio/PulsePermissionProbe.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <mutex>

namespace kelvara::test {

// The real capture service on the real PulseAudio classes and the system clock, with collaborators
// of its own (no shared instances), recording one meeting into a folder.
class LiveCapture : public AudioCaptureDelegate {
public:
    struct Options {
        QString server;              // empty: the usual server lookup
        Clock* deviceClock = nullptr; // what the microphone and system-audio streams wait on; nullptr: the system clock
        Clock* levelClock = nullptr;  // what stamps the levels both sides store as their buffers come; nullptr: likewise
    };
    explicit LiveCapture(const QString& audioDirectory);
    LiveCapture(const QString& audioDirectory, Options options);
    ~LiveCapture() override;

    // Starts on a worker thread, as the meeting library does, running the main thread's events
    // meanwhile. Throws what the start throws.
    void start();
    // Stops on the calling (main) thread.
    void stop();
    // Records from this source from the next start on, chosen as a user picks a microphone; false
    // when the server does not list it. Before start(), on the main thread.
    bool useMicrophone(const QString& sourceName);

    AudioCaptureService& service() { return *capture_; }
    AudioTapService& tap() { return *tap_; }
    QString micChunk(int index) const;
    QString systemChunk(int index) const;
    QStringList events() const;
    QStringList failures() const;

    void captureDidStart(const QUuid&) override { add(QStringLiteral("start")); }
    void captureDidWriteChunk(const QUuid&, int index, const QString&) override { add(QStringLiteral("chunk %1").arg(index)); }
    void captureDidStop(const QUuid&, const QString&, int) override { add(QStringLiteral("stop")); }
    void captureDidPause(const QUuid&) override { add(QStringLiteral("pause")); }
    void captureDidResume(const QUuid&) override { add(QStringLiteral("resume")); }
    void captureDidFail(const QUuid&, const AppError& error) override;

private:
    void add(const QString& event);

    QString directory_;
    QUuid meeting_ = QUuid::createUuid();
    DefaultsStore defaults_;
    PulseDeviceList devices_;
    PulsePermissionProbe permissions_;
    AudioLevelStore levels_;
    AudioLevelMonitor monitor_;
    NotificationPanel notices_;
    MicrophoneManager microphones_;
    std::unique_ptr<AudioTapService> tap_;
    std::unique_ptr<AudioCaptureService> capture_;
    mutable std::mutex mutex_;
    QStringList events_;
    QStringList failures_;
};

} // namespace kelvara::test
