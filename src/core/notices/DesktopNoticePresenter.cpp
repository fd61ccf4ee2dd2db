/*
 * Routes one NotificationPanel's notices to desktop notifications, with a window of ours as the
 * fallback. A plain notice is posted directly and tracked by notificationId_, and a copy stays in
 * awaited_ until the server shows or rejects it. A kept notice goes through kept_, whose held
 * signal and the focus hook bring in the fallback. Server signals are matched against the current
 * handle, so answers and closes for replaced notifications do nothing. answeredOnDesktop turns an
 * answer into a panel action or a fallback presentation.
 */
#include "core/notices/DesktopNoticePresenter.h"

#include "platform/notify/DesktopNotifications.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcDesktopNotices, "com.kelvara.NotificationPanel")

namespace kelvara {

DesktopNoticePresenter::DesktopNoticePresenter(NotificationPanel& panel, DesktopNotifications& notifications,
                                               NoticePresenter* fallback, std::function<bool()> fallbackAllowed,
                                               QObject* parent)
    : QObject(parent), panel_(&panel), notifications_(notifications), fallback_(fallback),
      fallbackAllowed_(std::move(fallbackAllowed)), kept_(notifications, panel.clock())
{
    // The destructor undoes this registration only while this object is still the panel's
    // presenter.
    panel.setPresenter(this);
    connect(&notifications_, &DesktopNotifications::notificationAnswered, this, &DesktopNoticePresenter::answered);
    connect(&notifications_, &DesktopNotifications::notificationClosed, this, &DesktopNoticePresenter::closedByServer);
    connect(&notifications_, &DesktopNotifications::notShown, this, &DesktopNoticePresenter::notShown);
    connect(&kept_, &KeptNotification::answered, this, &DesktopNoticePresenter::answeredOnDesktop);
    // A kept notice the user closes on the desktop is dismissed in the panel.
    connect(&kept_, &KeptNotification::closedByUser, this, [this] {
        if (panel_)
            panel_->dismiss();
    });
    // Where a window of ours has the focus now, it draws what no server shows.
    connect(&kept_, &KeptNotification::held, this, [this] {
        // Skipped while the fallback already shows the notice, so repeated held signals after each
        // loss present it only once.
        if (panel_ && panel_->current() && !showsFallback_)
            presentFallback(*panel_->current());
    });
}

QString DesktopNoticePresenter::notificationBody(const Notice& notice)
{
    if (notice.quote.isEmpty())
        return notice.body;
    // Example: body "Saved" with a quote gives "Saved", a newline, then quoteLine(quote); an empty
    // body gives the quote line alone.
    return notice.body.isEmpty() ? quoteLine(notice.quote) : notice.body + QLatin1Char('\n') + quoteLine(notice.quote);
}

DesktopNoticePresenter::~DesktopNoticePresenter()
{
    if (panel_ && panel_->presenter() == this)
        panel_->setPresenter(nullptr);
    if (notificationId_ != 0)
        notifications_.close(notificationId_);
}

void DesktopNoticePresenter::presentNotice(const Notice& notice)
{
    // Whatever was showing goes first, whether notification, kept notice or fallback, so at most
    // one notice is up at a time.
    closeNotice();
    QList<NotificationAction> actions;
    if (notice.hasPrimaryButton())
        actions.append({primaryActionIdentifier, *notice.primaryButton});
    // Actions are set for the category before each post, so a notice without a primary button gets
    // an empty list and no stale button.
    notifications_.setCategoryActions(category, actions);
    if (notice.keptUntilAnswered) {
        kept_.show(category, notice.title, notificationBody(notice));
        return;
    }
    // A handle of 0 means the post failed at once, so the fallback is tried straight away.
    notificationId_ = notifications_.post(category, notice.title, notificationBody(notice));
    if (notificationId_ != 0) {
        // Kept for the fallback, should no server show it after all.
        awaited_ = notice;
        return;
    }
    presentFallback(notice);
}

void DesktopNoticePresenter::presentFallback(const Notice& notice)
{
    // The fallback needs both a presenter and a permission function that returns true; an empty
    // function counts as a refusal.
    if (fallback_ && fallbackAllowed_ && fallbackAllowed_()) {
        showsFallback_ = true;
        fallback_->presentNotice(notice);
        return;
    }
    qCInfo(lcDesktopNotices) << "No notification server and no window to show the notice without taking focus; notice not drawn";
}

void DesktopNoticePresenter::ourWindowFocused()
{
    // Nothing happens while a notification is up or still awaiting the server, because the server
    // may yet show it.
    if (!panel_ || notificationId_ != 0 || awaited_)
        return;
    const std::optional<Notice>& notice = panel_->current();
    // A kept notice is drawn only while kept_ reports it held in Kelvara; a plain notice with no
    // notification always is.
    if (notice && (!notice->keptUntilAnswered || kept_.heldInKelvara()))
        presentFallback(*notice);
}

void DesktopNoticePresenter::closedByServer(quint32 id, const QString&, DesktopNotifications::CloseReason)
{
    if (id == 0 || id != notificationId_ || !panel_)
        return;
    // A server close for any reason dismisses the notice. Clearing awaited_ leaves a later
    // notShown nothing to fall back with.
    notificationId_ = 0;
    awaited_.reset();
    panel_->dismiss();
}

void DesktopNoticePresenter::notShown(quint32 id, const QString&)
{
    if (id == 0 || id != notificationId_)
        return;
    notificationId_ = 0;
    // The exchange empties awaited_ before presenting, so the notice cannot be presented from here
    // twice.
    if (const auto notice = std::exchange(awaited_, std::nullopt))
        presentFallback(*notice);
}

void DesktopNoticePresenter::closeNotice()
{
    kept_.close();
    awaited_.reset();
    if (notificationId_ != 0) {
        notifications_.close(notificationId_);
        notificationId_ = 0;
    }
    if (showsFallback_) {
        showsFallback_ = false;
        // fallback_ is non-null here: both places that set showsFallback_ check it first.
        fallback_->closeNotice();
    }
}

void DesktopNoticePresenter::answered(quint32 id, const QString& answeredCategory, const QString& action)
{
    // A notice replaced or closed since keeps no say over the one on screen now.
    if (id == 0 || id != notificationId_ || answeredCategory != category || !panel_)
        return;
    // Not every server takes a notification down after an action.
    notifications_.close(std::exchange(notificationId_, 0));
    awaited_.reset();
    answeredOnDesktop(action);
}

void DesktopNoticePresenter::answeredOnDesktop(const QString& action)
{
    if (!panel_)
        return;
    const std::optional<Notice>& notice = panel_->current();
    const bool primary = action == primaryActionIdentifier;
    // Outcomes: a primary answer goes to the fallback when it needs focus, else to pressPrimary.
    // Any other action on a kept notice goes to the fallback when there is one, else the notice is
    // posted again. On a plain notice it dismisses.
    const bool kept = notice && notice->keptUntilAnswered;
    // A click on a kept notice itself must not lose it: it comes up as its button brings it.
    if (notice && fallback_ && (primary ? notice->primaryNeedsFocus : kept)) {
        // Asked for by the user, so this window may take the focus, and its button has it.
        showsFallback_ = true;
        fallback_->presentNotice(*notice);
        return;
    }
    // Without a current notice, a primary answer still reaches pressPrimary and any other answer
    // dismisses.
    if (primary)
        panel_->pressPrimary();
    else if (kept)
        presentNotice(*notice);
    else
        panel_->dismiss();
}

} // namespace kelvara
