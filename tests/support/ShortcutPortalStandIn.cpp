/*
 * Plays the desktop portal's GlobalShortcuts service on a given bus: it owns the portal name and
 * answers calls to the portal path and every path below it in handleMessage. CreateSession and
 * BindShortcuts reply with a request path, then send a Response signal on it; binding records each
 * shortcut asked for and reports it through onEvent. Bound shortcuts go into bound_, from which
 * key() sends Activated or Deactivated, and with answerLater set binding answers wait in held_
 * until answerNow().
 */
#include "support/ShortcutPortalStandIn.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace kelvara::test {

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut of the portal's a(sa{sv}) answer.
struct BoundShortcut {
    QString id;
    QVariantMap properties;
};
using BoundShortcuts = QList<BoundShortcut>;

// Marshals one shortcut as the (sa{sv}) structure, id then properties; the operator below reads it
// back in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const BoundShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BoundShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}
} // namespace

} // namespace kelvara::test

// Needed for QVariant::fromValue on these types and for their D-Bus registration.
Q_DECLARE_METATYPE(kelvara::test::BoundShortcut)

namespace kelvara::test {

ShortcutPortalStandIn::ShortcutPortalStandIn(const QString& address, const QString& connectionName)
    : bus_(QDBusConnection::connectToBus(address, connectionName)), connectionName_(connectionName)
{
    qDBusRegisterMetaType<BoundShortcut>();
    qDBusRegisterMetaType<BoundShortcuts>();
    // SubPath lets this one object receive calls to request and session paths below kPath too;
    // registered_ is true only when the name and the object were both taken.
    registered_ = bus_.registerService(kPortal) && bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
}

ShortcutPortalStandIn::~ShortcutPortalStandIn()
{
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    bus_.unregisterService(kPortal);
    QDBusConnection::disconnectFromBus(connectionName_);
}

void ShortcutPortalStandIn::event(const QString& line)
{
    if (onEvent)
        onEvent(line);
}

void ShortcutPortalStandIn::key(bool down, const QString& session, const QString& id)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, down ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
    // Arguments: session path, shortcut id, a timestamp of 0 and empty options.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
    bus_.send(signal);
}

bool ShortcutPortalStandIn::key(bool down, const QString& id)
{
    // Searches newest binding first, so the latest session that bound id and was not closed gets
    // the key; false when none qualifies.
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
        if (it->second == id && !closed.contains(it->first)) {
            key(down, it->first, id);
            return true;
        }
    }
    return false;
}

void ShortcutPortalStandIn::answerNow()
{
    // Takes the held answers out before running them, and clears held_ because a moved-from list's
    // contents are unspecified.
    const auto held = std::move(held_);
    held_.clear();
    for (const auto& answer : held)
        answer();
}

bool ShortcutPortalStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
        // Every Properties Get is answered with uint 1, whatever property was asked.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        closed << message.path();
        event(QStringLiteral("close ") + message.path());
        connection.send(message.createReply());
        return true;
    }
    // Without offersShortcuts the interface's methods fail as unknown, while Session Close and
    // Properties above still work.
    if (!offersShortcuts && message.interface() == kShortcuts) {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such interface")));
        return true;
    }
    // A unique name such as ":1.42" becomes "1_42", which the request and session paths below are
    // built from.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (member == QLatin1String("CreateSession")) {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
        const QString request = requestPath(sender, options.value("handle_token").toString());
        // For example sender "1_42" with token "s1" gives kPath + "/session/1_42/s1", recorded in
        // sessions.
        const QString session = kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
        sessions << session;
        // The method reply carries the request path and goes out before the Response signal on
        // that path.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        respond(request, 0, {{QStringLiteral("session_handle"), session}});
        return true;
    }
    if (member == QLatin1String("BindShortcuts")) {
        ++bindRequests;
        const QString session = message.arguments().at(0).value<QDBusObjectPath>().path();
        // a(sa{sv}): the shortcuts asked for, answered with the triggers bound.
        const QDBusArgument list = message.arguments().at(1).value<QDBusArgument>();
        BoundShortcuts answer;
        list.beginArray();
        while (!list.atEnd()) {
            BoundShortcut asked;
            list >> asked;
            const QString preferred = asked.properties.value("preferred_trigger").toString();
            const QString description = asked.properties.value("description").toString();
            ids << asked.id;
            descriptions << description;
            triggers << preferred;
            event(QStringLiteral("bind %1 %2 %3").arg(asked.id, preferred, description));
            // The trigger reported is boundTrigger when set, otherwise the trigger the caller
            // preferred.
            answer.append({asked.id,
                           {{QStringLiteral("description"), description},
                            {QStringLiteral("trigger_description"), boundTrigger.isEmpty() ? preferred : boundTrigger}}});
        }
        list.endArray();
        // Argument 0 is the session, 1 the shortcut list, 3 the options holding handle_token.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(3));
        const QString request = requestPath(sender, options.value("handle_token").toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        const uint code = refuseBinding ? 1 : 0;
        // Captures by value so a held answer still works later; bound_ gains the shortcuts only
        // when a success answer is actually sent, so held or refused bindings cannot be keyed.
        auto send = [this, request, code, answer, session] {
            if (code == 0) {
                for (const BoundShortcut& shortcut : answer)
                    bound_.push_back({session, shortcut.id});
            }
            respond(request, code, {{QStringLiteral("shortcuts"), QVariant::fromValue(answer)}});
        };
        if (answerLater)
            held_.push_back(send);
        else
            send();
        return true;
    }
    // Any other call is left unhandled.
    return false;
}

QString ShortcutPortalStandIn::requestPath(const QString& sender, const QString& token) const
{
    return kPath + "/request/" + sender + "/" + token;
}

void ShortcutPortalStandIn::respond(const QString& request, uint code, const QVariantMap& results)
{
    QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << code << results;
    bus_.send(response);
}

} // namespace kelvara::test
