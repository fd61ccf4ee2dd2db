#pragma once

#include "core/capture/AudioCaptureDelegate.h"
#include "core/common/TaskPool.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>
#include <gtest/gtest.h>

#include <mutex>

namespace kelvara::test {

// Records every delegate call in order; the meeting library's side of the contract.
class RecordingDelegate : public AudioCaptureDelegate {
public:
    struct Event {
        QString kind; // start, chunk, stop, pause, resume, fail
        QUuid meeting;
        int index = -1;
        QString path;
        QString error;
    };

    void captureDidStart(const QUuid& m) override { add(QStringLiteral("start"), m); }
    void captureDidWriteChunk(const QUuid& m, int i, const QString& p) override { add(QStringLiteral("chunk"), m, i, p); }
    void captureDidStop(const QUuid& m, const QString& dir, int count) override { add(QStringLiteral("stop"), m, count, dir); }
    void captureDidPause(const QUuid& m) override { add(QStringLiteral("pause"), m); }
    void captureDidResume(const QUuid& m) override { add(QStringLiteral("resume"), m); }
    void captureDidFail(const QUuid& m, const AppError& e) override
    {
        add(QStringLiteral("fail"), m, -1, {}, e.description());
        if (onFail)
            onFail(e);
    }

    std::vector<Event> all() const
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<Event> of(const QString& kind) const
    {
        std::vector<Event> found;
        for (const auto& e : all())
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
    QStringList kinds() const
    {
        QStringList list;
        for (const auto& e : all())
            list << e.kind;
        return list;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }

    std::function<void(const AppError&)> onFail;

private:
    void add(const QString& kind, const QUuid& m, int index = -1, const QString& path = {}, const QString& error = {})
    {
        std::lock_guard lock(mutex);
        events.push_back(Event{kind, m, index, path, error});
    }
    mutable std::mutex mutex;
    std::vector<Event> events;
};

// The capture with every collaborator faked and time in the test's hands.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<DefaultsStore>(makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/d.conf"));
        devices.setDevices({{11, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1},
                            {12, QStringLiteral("USB Headset"), QStringLiteral("usb-headset"), 1}});
        microphones = std::make_unique<MicrophoneManager>(devices, *defaults);
        tap = std::make_unique<AudioTapService>(clock, [this] { return system.makeStream(); }, levels);
        capture = std::make_unique<AudioCaptureService>(AudioCaptureService::Collaborators{
            clock, [this] { return mic.makeEngine(); }, *tap, monitor, *microphones, permissions, notices,
            [this](const QString& folder) {
                std::lock_guard lock(probedMutex);
                probedFolders << folder;
                return freeSpace;
            }});
        capture->setDelegate(&delegate);
        capture->setMeetingStopper([this] {
            ++meetingStops;
            capture->stopCapture();
        });
        QObject::connect(&notices, &NotificationPanel::noticeShown, [this] {
            if (notices.current() && (keepNoAudioNotices || notices.current()->title != QStringLiteral("No audio from the sound server")))
                shown.push_back(*notices.current());
        });
        directory = QDir(makeTempDir(QStringLiteral("audio"))).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    }

    void TearDown() override
    {
        capture->setDelegate(nullptr);
        capture->reset();
        tap->stopCapture();
        system.releaseStarts();
        system.releaseStops();
        mic.releaseStops();
        kelvara::taskPool().waitForDone();
    }

    void start()
    {
        capture->startCapture(meeting, directory);
        processEvents();
    }

    // Moves time on second by second, letting the main-thread work of each second run.
    void advanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1000);
            processEvents();
        }
    }

    // Plays seconds of speech-level audio into both sides and waits until it is written. The
    // system side goes first: its first samples line up with what the microphone has delivered
    // when they come, and both stand for the same seconds.
    void playBoth(double seconds)
    {
        system.playTone(660, 0.3, seconds);
        mic.playTone(440, 0.3, seconds);
        flush();
    }

    void flush()
    {
        capture->drainFileQueue();
        tap->drainFileQueue();
    }

    QString micChunk(int index) const { return AudioCaptureService::chunkPath(index, directory); }
    QString sysChunk(int index) const { return directory + QLatin1Char('/') + AudioTapService::chunkFileName(index); }
    QStringList noticeTitles() const
    {
        QStringList titles;
        for (const auto& n : shown)
            titles << n.title;
        return titles;
    }

    ManualClock clock;
    AudioLevelStore levels{clock};
    bool coordinatorPaused = false;
    AudioLevelMonitor monitor{clock, levels, [this] { return coordinatorPaused; }};
    FakeAudioInput mic{AudioFormat{48000, 1}};
    FakeSystemAudio system;
    FakeAudioDeviceList devices;
    FakeAudioPermissionProbe permissions;
    NotificationPanel notices{clock};
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<MicrophoneManager> microphones;
    std::optional<qint64> freeSpace;
    std::mutex probedMutex;
    QStringList probedFolders; // where the free space was asked for
    std::unique_ptr<AudioTapService> tap;
    std::unique_ptr<AudioCaptureService> capture;
    RecordingDelegate delegate;
    std::vector<Notice> shown;
    // A test that moves the clock far without playing anything stands for no hung server: it sets
    // this false so that the notice such a stretch brings does not enter what it checks.
    bool keepNoAudioNotices = true;
    int meetingStops = 0;
    QUuid meeting = QUuid::createUuid();
    QString directory;
};

} // namespace kelvara::test
