#pragma once

#include "core/common/Clock.h"

#include <functional>
#include <optional>

namespace kelvara {

// Waits for a tray host that starts after Kelvara (a panel applet added later, a desktop that brings
// its tray up late): asks probe every intervalMs and, the first time it answers yes, stops and calls
// onFound once. Main thread.
class TrayHostWatch {
public:
    static constexpr qint64 intervalMs = 2000;

    TrayHostWatch(Clock& clock, std::function<bool()> probe, std::function<void()> onFound);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    void start();
    // Asks probe at once, for a sign that a host may have come (a tray's name appearing on the
    // session bus), rather than at the next tick. Nothing when not watching.
    void probeNow();
    bool watching() const { return timer_.has_value(); }

private:
    void stop();

    Clock& clock_;
    std::function<bool()> probe_;
    std::function<void()> onFound_;
    std::optional<TimerId> timer_;
};

} // namespace kelvara
