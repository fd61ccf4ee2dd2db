#pragma once

#include "platform/desktop/FrontApplicationMonitor.h"

namespace kelvara {

// A front application that tests set by hand; bringing one to the front emits activated at once.
class FakeFrontApplicationMonitor : public FrontApplicationMonitor {
    Q_OBJECT
public:
    using FrontApplicationMonitor::FrontApplicationMonitor;

    bool isAvailable() const override { return available_; }
    FrontApplication frontApplication() override { return available_ ? front_ : FrontApplication{}; }

    void setAvailable(bool available) { available_ = available; }
    // Makes app the front one; emits activated when it differs from the previous one.
    void bringToFront(const FrontApplication& app)
    {
        const bool changed = !(app.pid == front_.pid && app.wmClass == front_.wmClass);
        front_ = app;
        if (changed && available_)
            emit activated(app);
    }

private:
    bool available_ = true;
    FrontApplication front_;
};

} // namespace kelvara
