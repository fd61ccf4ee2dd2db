/*
 * Wires the real capture service to PulseAudio streams on a chosen server, so that a live test can
 * record one meeting and read back what the service reported. The constructor builds each
 * collaborator from the options, gives the tap and the capture service factories that make their
 * streams on the options' server, and registers this object as their delegate. Every delegate
 * callback appends to an event list under one mutex, which events() and failures() copy out.
 * start() runs the blocking start on a worker thread while the main thread pumps events, and the
 * destructor detaches the delegate before anything is torn down.
 */
#include "LiveCapture.h"

#include "core/common/Clock.h"
#include "platform/audio/PulseInputEngine.h"
#include "platform/audio/PulseSystemAudioStream.h"
#include "support/TestSupport.h"

#include <QDir>

#include <atomic>
#include <exception>
#include <thread>

namespace kelvara::test {

namespace {
// A stream of the Linux class T on the options' server, waiting on their clock.
template <class T>
std::unique_ptr<T> onServer(const LiveCapture::Options& options)
{
    // Only the server and the clock are copied over; a null deviceClock is passed on as null, and
    // T's own options decide what null means.
    typename T::Options o;
    o.server = options.server;
    o.clock = options.deviceClock;
    return std::make_unique<T>(o);
}
} // namespace

LiveCapture::LiveCapture(const QString& audioDirectory) : LiveCapture(audioDirectory, Options{}) {}

LiveCapture::LiveCapture(const QString& audioDirectory, Options options)
    : directory_(audioDirectory)
    , defaults_(QDir(sandboxDir()).filePath(QStringLiteral("live-capture-defaults.conf")))
    , devices_(PulseDeviceList::Options{options.server})
    , permissions_(PulsePermissionProbe::Options{options.server})
    , levels_(options.levelClock ? *options.levelClock : Clock::system())
    , monitor_(Clock::system(), levels_, [] { return false; })
    , notices_(Clock::system())
    , microphones_(devices_, defaults_)
{
    // The factory lambdas capture the options by value, so later calls still build their streams
    // from this copy after the constructor has returned.
    tap_ = std::make_unique<AudioTapService>(
        Clock::system(), [options] { return onServer<PulseSystemAudioStream>(options); }, levels_);
    capture_ = std::make_unique<AudioCaptureService>(AudioCaptureService::Collaborators{
        Clock::system(), [options] { return onServer<PulseInputEngine>(options); }, *tap_, monitor_, microphones_,
        permissions_, notices_, [](const QString&) { return std::optional<qint64>(); }});
    capture_->setDelegate(this);
    capture_->setMeetingStopper([this] { capture_->stopCapture(); });
}

LiveCapture::~LiveCapture()
{
    // The delegate is cleared first, so that the reset and the tap's stop do not call back into
    // this object's delegate methods while it is being destroyed.
    capture_->setDelegate(nullptr);
    capture_->reset();
    tap_->stopCapture();
}

void LiveCapture::start()
{
    std::exception_ptr error;
    std::atomic<bool> done{false};
    // The lambda captures error and done by reference; the join below keeps both alive until the
    // thread has ended.
    std::thread starting([&] {
        try {
            capture_->startCapture(meeting_, directory_);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    // The start is bounded by the capture itself (about 10 s for the system audio).
    runUntil([&] { return done.load(); }, std::chrono::seconds(30));
    // The thread is joined however runUntil ended: if 30 s passed without done, the join waits on
    // until the start returns. processEvents then delivers anything the start queued for the main
    // thread.
    starting.join();
    processEvents();
    // The worker's exception is rethrown here, after the join, so the caller sees the start's own
    // error on its own thread.
    if (error)
        std::rethrow_exception(error);
}

void LiveCapture::stop()
{
    capture_->stopCapture();
    processEvents();
}

bool LiveCapture::useMicrophone(const QString& sourceName)
{
    // The refresh comes first, so that sources added to the server since construction are listed.
    // The match compares the source name with the device's uid, but the selection stores its id.
    microphones_.refresh();
    for (const AudioInputDevice& device : microphones_.availableDevices()) {
        if (device.uid == sourceName) {
            microphones_.setSelectedDeviceID(device.id);
            return true;
        }
    }
    return false;
}

// The microphone path comes from the capture service, while the system path is the tap's file name
// joined to the same folder.
QString LiveCapture::micChunk(int index) const { return AudioCaptureService::chunkPath(index, directory_); }

QString LiveCapture::systemChunk(int index) const
{
    return QDir(directory_).filePath(AudioTapService::chunkFileName(index));
}

QStringList LiveCapture::events() const
{
    // A copy is returned under the mutex, because delegate callbacks can append from other
    // threads.
    std::lock_guard lock(mutex_);
    return events_;
}

QStringList LiveCapture::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

void LiveCapture::captureDidFail(const QUuid&, const AppError& error)
{
    std::lock_guard lock(mutex_);
    // A failure adds a "fail" event, keeping its place in order among the others, and also its
    // description to the failure list.
    events_ << QStringLiteral("fail");
    failures_ << error.description();
}

void LiveCapture::add(const QString& event)
{
    std::lock_guard lock(mutex_);
    events_ << event;
}

} // namespace kelvara::test
