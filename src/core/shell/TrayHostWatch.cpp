/*
 * Polls probe on a repeating clock timer until it first answers yes; a set timer_ is what watching
 * means.
 */
#include "core/shell/TrayHostWatch.h"

namespace kelvara {

TrayHostWatch::TrayHostWatch(Clock& clock, std::function<bool()> probe, std::function<void()> onFound)
    : clock_(clock), probe_(std::move(probe)), onFound_(std::move(onFound))
{
}

TrayHostWatch::~TrayHostWatch() { stop(); }

void TrayHostWatch::start()
{
    if (timer_)
        return;
    timer_ = clock_.every(intervalMs, [this] { probeNow(); });
}

void TrayHostWatch::probeNow()
{
    if (!timer_ || !probe_ || !probe_())
        return;
    // Stopped before onFound runs, so the callback sees watching() false and can start again.
    stop();
    if (onFound_)
        onFound_();
}

void TrayHostWatch::stop()
{
    if (timer_)
        clock_.cancel(*timer_);
    timer_.reset();
}

} // namespace kelvara
