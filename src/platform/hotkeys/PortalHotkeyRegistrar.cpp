#include "platform/hotkeys/PortalHotkeyRegistrar.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <X11/Xlib.h>

Q_LOGGING_CATEGORY(lcPortalHotkeys, "com.kelvara.hotkeys")

namespace kelvara {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutId = QStringLiteral("shortcut");

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Receives one Response signal.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<std::pair<uint, QVariantMap>> answer;
    QEventLoop loop;
public slots:
    void response(uint code, const QVariantMap& results)
    {
        answer = std::make_pair(code, results);
        loop.quit();
    }
};
} // namespace

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::PortalShortcut)

namespace kelvara {

class PortalHotkeyRegistrar::Token : public HotkeyRegistrationToken {
public:
    Token(PortalHotkeyRegistrar* owner, std::weak_ptr<bool> alive, QString session)
        : owner_(owner), alive_(std::move(alive)), session_(std::move(session))
    {
    }
    ~Token() override
    {
        if (alive_.lock())
            owner_->closeSession(session_);
    }

private:
    PortalHotkeyRegistrar* owner_;
    std::weak_ptr<bool> alive_;
    QString session_;
};

std::unique_ptr<PortalHotkeyRegistrar> PortalHotkeyRegistrar::createOnSessionBus() { return create(QDBusConnection::sessionBus()); }

std::unique_ptr<PortalHotkeyRegistrar> PortalHotkeyRegistrar::create(const QDBusConnection& bus, int responseTimeoutMs)
{
    if (!bus.isConnected())
        return nullptr;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::BlockWithGui, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcPortalHotkeys).noquote() << "The desktop portal offers no GlobalShortcuts:" << reply.errorMessage();
        return nullptr;
    }
    return std::unique_ptr<PortalHotkeyRegistrar>(new PortalHotkeyRegistrar(bus, responseTimeoutMs));
}

PortalHotkeyRegistrar::PortalHotkeyRegistrar(const QDBusConnection& bus, int responseTimeoutMs)
    : bus_(bus), responseTimeoutMs_(responseTimeoutMs)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    // Whole messages: a slot with typed arguments is matched against the signal's signature.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this, SLOT(onShortcutSignal(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this, SLOT(onShortcutSignal(QDBusMessage)));
}

PortalHotkeyRegistrar::~PortalHotkeyRegistrar()
{
    *alive_ = false;
    for (const auto& [session, binding] : bindings_)
        closeSession(session);
}

QString PortalHotkeyRegistrar::triggerText(quint32 keysym, quint32 modifiers)
{
    QStringList parts;
    if (modifiers & HotkeyModifierFlag::control)
        parts << QStringLiteral("CTRL");
    if (modifiers & HotkeyModifierFlag::option)
        parts << QStringLiteral("ALT");
    if (modifiers & HotkeyModifierFlag::shift)
        parts << QStringLiteral("SHIFT");
    if (modifiers & HotkeyModifierFlag::command)
        parts << QStringLiteral("LOGO");
    const char* name = XKeysymToString(KeySym(keysym));
    parts << (name ? QString::fromLatin1(name) : QString());
    return parts.join(QLatin1Char('+'));
}

QString PortalHotkeyRegistrar::requestPath(const QString& token) const
{
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

std::optional<QVariantMap> PortalHotkeyRegistrar::request(const QString& method, const QVariantList& arguments, const QString& token)
{
    // Listen before asking, so an early answer is not missed.
    ResponseWaiter waiter;
    const QString path = requestPath(token);
    bus_.connect(kService, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &waiter,
                 SLOT(response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher pending(bus_.asyncCall(call, responseTimeoutMs_));
    QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &waiter, [&] {
        if (pending.isError())
            waiter.loop.quit();
    });
    QTimer::singleShot(responseTimeoutMs_, &waiter.loop, &QEventLoop::quit);
    if (!waiter.answer)
        waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
    bus_.disconnect(kService, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &waiter,
                    SLOT(response(uint, QVariantMap)));
    if (pending.isFinished() && pending.isError()) {
        qCWarning(lcPortalHotkeys).noquote() << method << "failed:" << pending.error().message();
        return std::nullopt;
    }
    if (!waiter.answer) {
        qCWarning(lcPortalHotkeys).noquote() << method << "got no answer from the portal in time";
        return std::nullopt;
    }
    if (waiter.answer->first != 0) {
        qCWarning(lcPortalHotkeys).noquote() << method << "was refused by the portal, response" << waiter.answer->first;
        return std::nullopt;
    }
    return waiter.answer->second;
}

HotkeyRegistration PortalHotkeyRegistrar::registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                                        std::function<void()> keyUp)
{
    for (const auto& [session, binding] : bindings_) {
        Q_UNUSED(session);
        if (binding.keysym == keysym && binding.modifiers == modifiers)
            return {nullptr, HotkeyRefusal::inUse};
    }
    const QString tokenBase = QStringLiteral("kelvara%1_%2")
                                  .arg(nextToken_++)
                                  .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    const auto created = request(QStringLiteral("CreateSession"),
                                 {QVariantMap{{QStringLiteral("handle_token"), tokenBase + QStringLiteral("c")},
                                              {QStringLiteral("session_handle_token"), tokenBase}}},
                                 tokenBase + QStringLiteral("c"));
    if (!created)
        return {nullptr, HotkeyRefusal::unsupported};
    const QVariant handle = created->value(QStringLiteral("session_handle"));
    const QString session = handle.canConvert<QDBusObjectPath>() && !handle.value<QDBusObjectPath>().path().isEmpty()
                                ? handle.value<QDBusObjectPath>().path()
                                : handle.toString();
    if (session.isEmpty())
        return {nullptr, HotkeyRefusal::unsupported};

    PortalShortcuts shortcuts{{kShortcutId,
                               {{QStringLiteral("description"), QStringLiteral("Kelvara")},
                                {QStringLiteral("preferred_trigger"), triggerText(keysym, modifiers)}}}};
    const auto bound = request(QStringLiteral("BindShortcuts"),
                               {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(),
                                QVariantMap{{QStringLiteral("handle_token"), tokenBase + QStringLiteral("b")}}},
                               tokenBase + QStringLiteral("b"));
    if (!bound) {
        closeSession(session);
        return {nullptr, HotkeyRefusal::unsupported};
    }
    bindings_[session] = Binding{keysym, modifiers, std::move(keyDown), std::move(keyUp)};
    return {std::make_unique<Token>(this, alive_, session), HotkeyRefusal::none};
}

void PortalHotkeyRegistrar::closeSession(const QString& session)
{
    bindings_.erase(session);
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
}

void PortalHotkeyRegistrar::onShortcutSignal(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    const auto it = bindings_.find(args.at(0).value<QDBusObjectPath>().path());
    if (it == bindings_.end() || args.at(1).toString() != kShortcutId)
        return;
    const bool press = message.member() == QLatin1String("Activated");
    const auto handler = press ? it->second.keyDown : it->second.keyUp;
    if (handler)
        handler();
}

} // namespace kelvara

#include "PortalHotkeyRegistrar.moc"
