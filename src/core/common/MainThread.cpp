/*
 * Runs callables on the QCoreApplication's thread, either queued or waited for; without an
 * application nothing runs and isMainThread is false.
 */
#include "core/common/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kelvara {

void onMain(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void onMainBlocking(const std::function<void()>& fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Run directly here, since a blocking queued call into the caller's own thread would deadlock.
    if (isMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace kelvara
