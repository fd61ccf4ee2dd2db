#include "ui/notices/NoticePresenters.h"

#include "platform/notify/DesktopNotifications.h"

#include <QGuiApplication>
#include <QWindow>

namespace kelvara::ui {

bool windowsTakeFocus(const QString& platformName) { return platformName.startsWith(QLatin1String("wayland")); }

NoticePresenters::NoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns, DesktopNotifications* desktop,
                                   const QString& platformName)
    : notification(notices), meetingEnd(countdowns)
{
    if (!desktop || !windowsTakeFocus(platformName.isEmpty() ? QGuiApplication::platformName() : platformName))
        return;
    // Without a notification server the window is drawn only while one of ours has the focus: it
    // then opens as a popup of that window, which takes nothing from anyone.
    desktopNotices = std::make_unique<DesktopNoticePresenter>(notices, *desktop, &notification,
                                                              [] { return QGuiApplication::focusWindow() != nullptr; });
    // A notice that came while none of ours had the focus (a dictation kept off the clipboard) is
    // drawn once one has it, and again when its popup went with the window it belonged to.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, desktopNotices.get(), [this](QWindow* window) {
        const NotificationPanelView* view = notification.view();
        if (window && !(view && view->isVisible()))
            desktopNotices->ourWindowFocused();
    });
    desktopCountdowns = std::make_unique<DesktopCountdownPresenter>(countdowns, *desktop, &meetingEnd);
}

void installNoticePresenters()
{
    // Kept for the life of the process, like the shared panels themselves.
    static NoticePresenters* presenters = new NoticePresenters(
        NotificationPanel::shared(), MeetingEndPanel::shared(),
        windowsTakeFocus(QGuiApplication::platformName()) ? &DesktopNotifications::system() : nullptr);
    Q_UNUSED(presenters);
}

std::unique_ptr<NoticePresenters> installNoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns,
                                                          DesktopNotifications* desktop, const QString& platformName)
{
    return std::make_unique<NoticePresenters>(notices, countdowns, desktop, platformName);
}

} // namespace kelvara::ui
