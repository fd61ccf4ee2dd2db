#pragma once

#include "core/common/Clock.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

namespace kelvara {

// A view model's delayed steps on its clock: a step runs only while its model lives, and the
// model's destruction cancels what is still pending.
class ModelTimers {
public:
    ModelTimers(Clock& clock, QObject* owner) : clock_(clock), owner_(owner) {}
    ~ModelTimers()
    {
        for (TimerId id : pending_)
            clock_.cancel(id);
    }
    ModelTimers(const ModelTimers&) = delete;
    ModelTimers& operator=(const ModelTimers&) = delete;

    TimerId after(qint64 delayMs, std::function<void()> step)
    {
        QPointer<QObject> owner(owner_);
        auto* self = this;
        // The id is known only once scheduled; a ManualClock never fires inside after().
        auto id = std::make_shared<TimerId>(0);
        *id = clock_.after(delayMs, [owner, self, id, step = std::move(step)] {
            if (!owner)
                return;
            self->pending_.remove(*id);
            step();
        });
        pending_.insert(*id);
        return *id;
    }

    // Cancels a step that has not run yet; others are ignored.
    void cancel(TimerId id)
    {
        if (pending_.remove(id))
            clock_.cancel(id);
    }

    Clock& clock() const { return clock_; }

private:
    Clock& clock_;
    QObject* owner_;
    QSet<TimerId> pending_;
};

} // namespace kelvara
