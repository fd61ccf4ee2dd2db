#include "platform/notify/FreedesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcNotifications, "com.kelvara.notifications")

namespace kelvara {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifications& DesktopNotifications::system()
{
    static auto* notifications = new FreedesktopNotifications(QDBusConnection::sessionBus());
    return *notifications;
}

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection& bus, Clock& clock, QObject* parent)
    : DesktopNotifications(parent), bus_(bus), clock_(clock),
      watcher_(new QDBusServiceWatcher(serviceName, bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { ownerChanged(newOwner); });
    // The bus daemon answers this, not the notification server, so it cannot hang on a stuck server.
    if (bus_.isConnected() && bus_.interface()) {
        const QDBusReply<QString> owner = bus_.interface()->serviceOwner(serviceName);
        if (owner.isValid())
            owner_ = owner.value();
    }
    askCapabilities();
    // Matched on path and interface; the sender is checked per message, since the owner can change.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

FreedesktopNotifications::~FreedesktopNotifications()
{
    for (const Notification& notification : std::as_const(notifications_)) {
        if (notification.deadline)
            clock_.cancel(*notification.deadline);
    }
}

void FreedesktopNotifications::ownerChanged(const QString& newOwner)
{
    if (newOwner == owner_)
        return;
    // Ids are the old server's: a new owner's numbers mean other notifications. Posts still
    // awaiting their answer stay: the answer says who took them.
    owner_ = newOwner;
    askCapabilities();
    for (auto it = handleOfServerId_.cbegin(); it != handleOfServerId_.cend(); ++it)
        notifications_.remove(it.value());
    handleOfServerId_.clear();
    closedBeforeAnswer_.clear();
    emit serverChanged(!owner_.isEmpty());
}

void FreedesktopNotifications::setCategoryActions(const QString& category, const QList<NotificationAction>& actions)
{
    actions_.insert(category, actions);
}

void FreedesktopNotifications::askCapabilities()
{
    if (owner_.isEmpty())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const QString askedOf = owner_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, askedOf](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusReply<QStringList> reply = *done;
        // An unanswered question keeps the safe default: escaped text reads right on the servers
        // that take markup, which are nearly all.
        if (askedOf != owner_ || !reply.isValid())
            return;
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    });
}

QDBusMessage FreedesktopNotifications::notifyCall(const Notification& notification, const QString& title,
                                                  const QString& body) const
{
    QStringList actions{QStringLiteral("default"), QString()};
    for (const auto& action : actions_.value(notification.category))
        actions << action.identifier << action.title;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), notification.category);
    if (notification.urgency != Urgency::normal)
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.urgency)));
    // Only as it first shows: a replacement of its texts would ring again.
    if (notification.serverId == 0 && !notification.soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), notification.soundName);
    // A body is the user's words (a dictation, a title): a server that reads markup must show it as
    // text, not as a link or an image to load.
    const QString shownBody = bodyMarkup_ ? body.toHtmlEscaped() : body;
    call << QStringLiteral("Kelvara") << uint(notification.serverId) << QString() << title << shownBody << actions << hints
         << int(notification.expireMs);
    return call;
}

quint32 FreedesktopNotifications::post(const QString& category, const QString& title, const QString& body,
                                       Urgency urgency, int expireMs, const QString& soundName)
{
    if (!bus_.isConnected()) {
        qCInfo(lcNotifications) << "Notification not shown: no session bus";
        return 0;
    }
    const quint32 handle = ++lastHandle_;
    Notification& notification = notifications_[handle];
    notification = Notification{category, urgency, expireMs < 0 ? -1 : expireMs, soundName, 0, std::nullopt, std::nullopt};
    // Never waits here: a server that owns the name but does not answer would freeze every window.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notifyCall(notification, title, body)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, handle](QDBusPendingCallWatcher* w) { postAnswered(handle, w); });
    QPointer<FreedesktopNotifications> self(this);
    notification.deadline = clock_.after(answerLimitMs, [self, handle] {
        if (!self)
            return;
        if (auto it = self->notifications_.find(handle); it != self->notifications_.end())
            it->deadline.reset();
        self->giveUp(handle, QStringLiteral("the notification server did not answer within %1 s").arg(answerLimitMs / 1000));
    });
    return handle;
}

void FreedesktopNotifications::postAnswered(quint32 handle, QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    const quint32 id = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                           ? reply.arguments().first().toUInt()
                           : 0;
    if (id == 0) {
        giveUp(handle, reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage()
                                                                  : QStringLiteral("the notification server gave no id"));
        return;
    }
    // The reply came from whoever owns the name now.
    if (!reply.service().isEmpty() && reply.service() != owner_)
        ownerChanged(reply.service());
    const auto it = notifications_.find(handle);
    if (it == notifications_.end() || it->serverId != 0) {
        // Closed, or given up on, before its id came: nobody answers it, so it must not stay up.
        qCInfo(lcNotifications) << "A late notification was taken down";
        closeOnServer(id);
        return;
    }
    if (it->deadline) {
        clock_.cancel(*it->deadline);
        it->deadline.reset();
    }
    if (const auto closed = std::find_if(closedBeforeAnswer_.cbegin(), closedBeforeAnswer_.cend(),
                                         [id](const auto& close) { return close.first == id; });
        closed != closedBeforeAnswer_.cend()) {
        // The server took it down before its answer reached us: it is on no screen.
        const CloseReason why = closed->second;
        closedBeforeAnswer_.erase(closed);
        const QString category = it->category;
        notifications_.erase(it);
        emit notificationClosed(handle, category, why);
        return;
    }
    it->serverId = id;
    handleOfServerId_.insert(id, handle);
    if (const auto texts = std::exchange(it->pendingTexts, std::nullopt))
        bus_.asyncCall(notifyCall(*it, texts->first, texts->second));
}

void FreedesktopNotifications::giveUp(quint32 handle, const QString& why)
{
    const auto it = notifications_.find(handle);
    if (it == notifications_.end() || it->serverId != 0)
        return;
    if (it->deadline)
        clock_.cancel(*it->deadline);
    const QString category = it->category;
    notifications_.erase(it);
    qCInfo(lcNotifications).noquote() << "Notification not shown:" << why;
    emit notShown(handle, category);
}

quint32 FreedesktopNotifications::serverId(quint32 handle) const
{
    const auto it = notifications_.constFind(handle);
    return it == notifications_.constEnd() ? 0 : it->serverId;
}

void FreedesktopNotifications::update(quint32 handle, const QString& title, const QString& body)
{
    const auto it = notifications_.find(handle);
    if (it == notifications_.end())
        return;
    if (it->serverId == 0) {
        // Replacing before the id is known would post a second notification.
        it->pendingTexts = std::make_pair(title, body);
        return;
    }
    bus_.asyncCall(notifyCall(*it, title, body));
}

bool FreedesktopNotifications::isPosted(quint32 handle) const { return notifications_.contains(handle); }

void FreedesktopNotifications::close(quint32 handle)
{
    const auto it = notifications_.find(handle);
    if (it == notifications_.end())
        return;
    const quint32 id = it->serverId;
    if (it->deadline)
        clock_.cancel(*it->deadline);
    notifications_.erase(it);
    // One still awaiting its id is taken down when the id comes (postAnswered finds it gone).
    if (id == 0)
        return;
    handleOfServerId_.remove(id);
    closeOnServer(id);
}

void FreedesktopNotifications::closeOnServer(quint32 serverId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << uint(serverId);
    // Nothing waits on the answer: a server that is gone has closed it anyway.
    bus_.asyncCall(call);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (owner_.isEmpty() || message.service() != owner_)
        return; // anyone on the bus can send this signal; only the server's counts
    const auto found = handleOfServerId_.constFind(id);
    if (found == handleOfServerId_.constEnd())
        return;
    const quint32 handle = found.value();
    const QString category = notifications_.value(handle).category;
    emit notificationAnswered(handle, category, actionKey);
    emit actionInvoked(category, actionKey);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason, const QDBusMessage& message)
{
    if (owner_.isEmpty() || message.service() != owner_)
        return;
    const auto why = reason >= uint(CloseReason::expired) && reason <= uint(CloseReason::undefined) ? CloseReason(reason)
                                                                                                  : CloseReason::undefined;
    // Ours were already forgotten when close() sent the request, so this is the server's own doing.
    const auto handle = handleOfServerId_.take(id);
    if (handle == 0) {
        // It may be one of ours whose id is still on its way: the answer to a post and a signal
        // can arrive in either order.
        const bool awaited = std::any_of(notifications_.cbegin(), notifications_.cend(),
                                         [](const Notification& notification) { return notification.serverId == 0; });
        if (awaited) {
            if (closedBeforeAnswer_.size() >= closedBeforeAnswerLimit)
                closedBeforeAnswer_.erase(closedBeforeAnswer_.begin());
            closedBeforeAnswer_.emplace_back(id, why);
        }
        return;
    }
    const QString category = notifications_.take(handle).category;
    emit notificationClosed(handle, category, why);
}

} // namespace kelvara
