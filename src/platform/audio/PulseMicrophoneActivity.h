#pragma once

#include "platform/audio/MicrophoneActivity.h"
#include "platform/audio/PulseContext.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

class Clock;

class PulseMicrophoneActivity : public MicrophoneActivity {
    Q_OBJECT
public:
    static constexpr qint64 reconnectDelayMs = 2000;
    static constexpr qint64 connectTimeoutMs = 2000;

    // server: empty for the usual lookup. Create on the main thread.
    explicit PulseMicrophoneActivity(Clock& clock, QString server = {}, QObject* parent = nullptr);
    ~PulseMicrophoneActivity() override;

    void start() override;
    void stop() override;
    MicrophoneActivitySnapshot snapshot() const override;

    bool isConnected() const;

    // The snapshot a capture state gives (the rule, apart for tests).
    static MicrophoneActivitySnapshot snapshotFrom(const PulseCaptureState& state);
    // What is known while no server answers: nothing.
    static MicrophoneActivitySnapshot serverAway();

private:
    void connectInBackground();
    void adopt(std::shared_ptr<PulseContext> context, quint64 generation);
    void refresh(const std::shared_ptr<PulseContext>& context);
    void apply(const MicrophoneActivitySnapshot& next, quint64 generation);
    void connectionLost(quint64 generation);

    Clock& clock_;
    QString server_;
    bool started_ = false;
    bool connecting_ = false;
    std::optional<quint64> retryTimer_;
    // Bumped by every start and stop: late answers of an older connection are dropped.
    std::atomic<quint64> generation_{0};
    std::shared_ptr<PulseContext> context_; // main thread
    mutable std::mutex mutex_;
    MicrophoneActivitySnapshot snapshot_;
};

} // namespace kelvara
