/*
 * Registers global shortcuts through the desktop portal's GlobalShortcuts interface over D-Bus,
 * with one portal session per registration. registerShortcut stores a Binding under a fresh key,
 * starts a deadline and calls CreateSession. Its Response leads to sessionCreated, which calls
 * BindShortcuts, and that Response leads to shortcutsBound; every path ends in finish, which runs
 * the answered handler at most once. Each request's Response is caught by a ResponseReceiver that
 * listens on the request path before the call goes out. Tokens and timer callbacks hold a weak
 * pointer to alive_, so they do nothing once the registrar is gone, and Activated and Deactivated
 * are routed to the handlers of the matching bound binding.
 */
#include "platform/hotkeys/PortalHotkeyRegistrar.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QUuid>

#include <X11/Xlib.h>

Q_LOGGING_CATEGORY(lcPortalHotkeys, "com.kelvara.hotkeys")

namespace kelvara {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// The response code of a call the portal does not know (no GlobalShortcuts behind it).
constexpr uint kNoService = 1000;

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

// Marshals one entry as the D-Bus structure (s a{sv}); the constructor registers the metatype
// before any call carries it.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// The reverse of operator<<, used when a BindShortcuts answer is read into PortalShortcuts.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// The bound shortcuts of a BindShortcuts answer; a malformed value gives none.
PortalShortcuts boundShortcuts(const QVariant& value)
{
    PortalShortcuts shortcuts;
    // A reply read generically arrives as a QDBusArgument. Its signature is checked first, so a
    // value of another shape is left unread and gives an empty list, which shortcutsBound takes as
    // unbound.
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a(sa{sv})"))
            argument >> shortcuts;
    } else if (value.canConvert<PortalShortcuts>()) {
        shortcuts = value.value<PortalShortcuts>();
    }
    return shortcuts;
}
// Receives the one Response signal of a request, then goes.
class ResponseReceiver : public QObject {
    Q_OBJECT
public:
    // It subscribes in the constructor, so the receiver must exist before the method call that
    // creates the request is sent.
    ResponseReceiver(QDBusConnection bus, QString path, std::function<void(uint, const QVariantMap&)> onResponse, QObject* parent)
        : QObject(parent), bus_(std::move(bus)), path_(std::move(path)), onResponse_(std::move(onResponse))
    {
        bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    }
    ~ResponseReceiver() override
    {
        bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    }
    // Answers once: with the Response, or with a failure of the call itself.
    void answer(uint code, const QVariantMap& results)
    {
        if (!onResponse_)
            return;
        // The callback is moved out and cleared first, so whichever comes second, a call failure
        // or a Response, finds onResponse_ empty and returns. deleteLater only defers the
        // deletion, so the callback can still run afterwards.
        const auto onResponse = std::move(onResponse_);
        onResponse_ = nullptr;
        deleteLater();
        onResponse(code, results);
    }
public slots:
    void response(uint code, const QVariantMap& results) { answer(code, results); }

private:
    QDBusConnection bus_;
    QString path_;
    std::function<void(uint, const QVariantMap&)> onResponse_;
};

} // namespace

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::PortalShortcut)

namespace kelvara {

// Unregisters its binding on destruction, but only while the registrar's alive_ pointer has not
// expired; a token that outlives the registrar does nothing.
class PortalHotkeyRegistrar::Token : public HotkeyRegistrationToken {
public:
    Token(PortalHotkeyRegistrar* owner, std::weak_ptr<bool> alive, int key) : owner_(owner), alive_(std::move(alive)), key_(key) {}
    ~Token() override
    {
        if (alive_.lock())
            owner_->release(key_);
    }

private:
    PortalHotkeyRegistrar* owner_;
    std::weak_ptr<bool> alive_;
    int key_;
};

std::unique_ptr<PortalHotkeyRegistrar> PortalHotkeyRegistrar::createOnSessionBus() { return create(QDBusConnection::sessionBus()); }

// Only the bus daemon is asked, synchronously, whether the portal name is owned or can be
// activated, and either one is enough. A portal that lacks GlobalShortcuts is therefore only found
// out at the first registration.
std::unique_ptr<PortalHotkeyRegistrar> PortalHotkeyRegistrar::create(const QDBusConnection& bus, Clock& clock, qint64 answerTimeoutMs)
{
    if (!bus.isConnected())
        return nullptr;
    // The bus answers at once; the portal itself may take long to start and is never waited on.
    QDBusConnectionInterface* daemon = bus.interface();
    const bool running = daemon && daemon->isServiceRegistered(kService).value();
    const bool startable = daemon && daemon->activatableServiceNames().value().contains(kService);
    if (!running && !startable) {
        qCInfo(lcPortalHotkeys) << "No desktop portal on the session bus";
        return nullptr;
    }
    return std::unique_ptr<PortalHotkeyRegistrar>(new PortalHotkeyRegistrar(bus, clock, answerTimeoutMs));
}

// Metatypes are registered before any BindShortcuts argument is marshalled. The Activated and
// Deactivated subscriptions cover every session on this connection, and onShortcutSignal sorts the
// signals by session path and id.
PortalHotkeyRegistrar::PortalHotkeyRegistrar(const QDBusConnection& bus, Clock& clock, qint64 answerTimeoutMs)
    : bus_(bus), clock_(clock), answerTimeoutMs_(answerTimeoutMs)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    // Whole messages: a slot with typed arguments is matched against the signal's signature.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this, SLOT(onShortcutSignal(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this, SLOT(onShortcutSignal(QDBusMessage)));
}

// Cancels every outstanding deadline, so no timer callback runs later, and closes every session
// the portal made. ResponseReceivers are children of this object and are destroyed with it, so no
// Response callback reaches the registrar afterwards.
PortalHotkeyRegistrar::~PortalHotkeyRegistrar()
{
    *alive_ = false;
    for (const auto& [key, binding] : bindings_) {
        clock_.cancel(binding.deadline);
        if (!binding.session.isEmpty())
            closeSession(binding.session);
    }
}

// The modifier order is fixed at CTRL, ALT, SHIFT, LOGO, whatever the bit order. For example,
// control|option with the keysym of p gives "CTRL+ALT+p". A keysym that Xlib has no name for
// leaves an empty last part, so the text ends in '+'.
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

// The portal derives request object paths from the caller's unique bus name, with the leading ':'
// dropped and dots turned into underscores, plus the handle_token. For example, ":1.42" with token
// T gives "/org/freedesktop/portal/desktop/request/1_42/T".
QString PortalHotkeyRegistrar::requestPath(const QString& token) const
{
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotkeyRegistrar::request(const QString& method, const QVariantList& arguments, const QString& handleToken,
                                    std::function<void(uint, const QVariantMap&)> onResponse)
{
    // Listen before asking, so an early answer is not missed.
    auto* receiver = new ResponseReceiver(bus_, requestPath(handleToken), std::move(onResponse), this);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    // The watcher is a child of the receiver, and the lambda uses the receiver as its context, so
    // a finish signal that arrives after the receiver has answered and been deleted is dropped. A
    // successful reply carries only the request handle and is ignored; the result comes with the
    // Response signal.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), receiver);
    connect(pending, &QDBusPendingCallWatcher::finished, receiver, [receiver, pending, method] {
        pending->deleteLater();
        if (pending->isError()) {
            const QDBusError::ErrorType type = pending->error().type();
            // Errors saying that the method, interface, object or service does not exist mean the
            // portal has no GlobalShortcuts and map to kNoService. Any other failure maps to code
            // 2, which sessionCreated and shortcutsBound treat as a plain refusal.
            const bool unknown = type == QDBusError::UnknownMethod || type == QDBusError::UnknownInterface
                                 || type == QDBusError::UnknownObject || type == QDBusError::ServiceUnknown;
            qCWarning(lcPortalHotkeys).noquote() << method << "failed:" << pending->error().message();
            receiver->answer(unknown ? kNoService : 2, {});
        }
    });
}

HotkeyRegistration PortalHotkeyRegistrar::registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                                        std::function<void()> keyUp)
{
    // There is no answered handler here: the registration still goes through the portal and stays
    // pending, but its result is only logged.
    return registerShortcut({QStringLiteral("shortcut"), QStringLiteral("Kelvara")}, keysym, modifiers, std::move(keyDown),
                            std::move(keyUp), nullptr);
}

HotkeyRegistration PortalHotkeyRegistrar::registerShortcut(const HotkeyPurpose& purpose, quint32 keysym, quint32 modifiers,
                                                          std::function<void()> keyDown, std::function<void()> keyUp,
                                                          std::function<void(const HotkeyAnswer&)> answered)
{
    // Once a portal has shown that it lacks the interface, every later registration is refused at
    // once, without a bus call.
    if (noService_)
        return {nullptr, HotkeyRefusal::unsupported};
    // Every binding still in the map counts, including pending ones and ones the desktop left
    // unbound whose token is still held, so such a chord stays inUse until its token goes.
    for (const auto& [key, binding] : bindings_) {
        Q_UNUSED(key);
        if (binding.keysym == keysym && binding.modifiers == modifiers)
            return {nullptr, HotkeyRefusal::inUse};
    }
    const int key = nextKey_++;
    // For example, key 3 gives "kelvara3_" followed by the first 8 hex digits of a fresh UUID. The
    // suffix "c" marks the CreateSession request path and "b" the BindShortcuts one, while the
    // bare base names the session.
    const QString tokenBase =
        QStringLiteral("kelvara%1_%2").arg(key).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    Binding& binding = bindings_[key];
    binding.id = purpose.id;
    binding.description = purpose.description;
    binding.keysym = keysym;
    binding.modifiers = modifiers;
    binding.keyDown = std::move(keyDown);
    binding.keyUp = std::move(keyUp);
    binding.answered = std::move(answered);
    binding.tokenBase = tokenBase;
    // The deadline answers unbound when the whole CreateSession and BindShortcuts round trip takes
    // longer than answerTimeoutMs_. finish cancels it on any earlier answer, and the weak alive_
    // check covers a timer that fires after the registrar is gone.
    binding.deadline = clock_.after(answerTimeoutMs_, [this, alive = std::weak_ptr<bool>(alive_), key] {
        if (!alive.lock())
            return;
        qCWarning(lcPortalHotkeys).noquote() << "The desktop did not answer the shortcut registration in time";
        finish(key, {});
    });
    request(QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), tokenBase + QStringLiteral("c")},
                         {QStringLiteral("session_handle_token"), tokenBase}}},
            tokenBase + QStringLiteral("c"), [this, key](uint code, const QVariantMap& results) { sessionCreated(key, code, results); });
    qCInfo(lcPortalHotkeys).noquote() << "Asked the desktop to bind" << purpose.id;
    // The token is returned before any answer arrives; pending tells the caller to wait for
    // answered.
    return {std::make_unique<Token>(this, alive_, key), HotkeyRefusal::none, true};
}

void PortalHotkeyRegistrar::sessionCreated(int key, uint code, const QVariantMap& results)
{
    // The session handle may arrive as an object path or as a string; the object path is used when
    // it carries a non-empty path.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    const QString session = handle.canConvert<QDBusObjectPath>() && !handle.value<QDBusObjectPath>().path().isEmpty()
                                ? handle.value<QDBusObjectPath>().path()
                                : handle.toString();
    const auto it = bindings_.find(key);
    if (it == bindings_.end() || it->second.finished) {
        // Released or given up while the portal made the session: it is not wanted any more.
        if (code == 0 && !session.isEmpty())
            closeSession(session);
        return;
    }
    // noService_ is set before finish, so the answered handler and every later registration see
    // hasService() as false. Other pending bindings still run on to their own answers.
    if (code == kNoService) {
        qCInfo(lcPortalHotkeys) << "The desktop portal offers no GlobalShortcuts";
        noService_ = true;
        finish(key, {false, QString(), true});
        return;
    }
    if (code != 0 || session.isEmpty()) {
        qCWarning(lcPortalHotkeys).noquote() << "The portal made no shortcut session, response" << code;
        finish(key, {});
        return;
    }
    Binding& binding = it->second;
    binding.session = session;
    // Each session holds one shortcut, and the chord is offered only as preferred_trigger; the
    // desktop may bind another trigger or ask the user.
    const PortalShortcuts shortcuts{
        {binding.id,
         {{QStringLiteral("description"), binding.description},
          {QStringLiteral("preferred_trigger"), triggerText(binding.keysym, binding.modifiers)}}}};
    // The arguments are the session path, the shortcut list, an empty parent window, and options
    // carrying the handle token that the new receiver listens for.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{QStringLiteral("handle_token"), binding.tokenBase + QStringLiteral("b")}}},
            binding.tokenBase + QStringLiteral("b"),
            [this, key](uint answerCode, const QVariantMap& answer) { shortcutsBound(key, answerCode, answer); });
}

void PortalHotkeyRegistrar::shortcutsBound(int key, uint code, const QVariantMap& results)
{
    const auto it = bindings_.find(key);
    if (it == bindings_.end() || it->second.finished)
        return;
    if (code != 0) {
        qCWarning(lcPortalHotkeys).noquote() << "The desktop refused to bind" << it->second.id << "response" << code;
        finish(key, {});
        return;
    }
    // Only the entry with this binding's id counts. A bound entry with an empty
    // trigger_description still answers bound, with an empty trigger.
    for (const PortalShortcut& shortcut : boundShortcuts(results.value(QStringLiteral("shortcuts")))) {
        if (shortcut.id == it->second.id) {
            const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
            qCInfo(lcPortalHotkeys).noquote() << "The desktop bound" << shortcut.id << "to" << (trigger.isEmpty() ? QStringLiteral("no key yet") : trigger);
            finish(key, {true, trigger});
            return;
        }
    }
    qCWarning(lcPortalHotkeys).noquote() << "The desktop left" << it->second.id << "unbound";
    finish(key, {});
}

// Reached from the deadline or from either Response. The finished flag makes every call after the
// first return at once, so answered runs at most once per registration. A finished binding stays
// in the map until its token is released.
void PortalHotkeyRegistrar::finish(int key, const HotkeyAnswer& answer)
{
    const auto it = bindings_.find(key);
    if (it == bindings_.end() || it->second.finished)
        return;
    Binding& binding = it->second;
    binding.finished = true;
    clock_.cancel(binding.deadline);
    binding.deadline = 0;
    binding.bound = answer.bound;
    // A bound session is kept open because its Activated and Deactivated signals carry its path.
    // An unbound one is closed and cleared, so that release does not close it a second time.
    if (!answer.bound && !binding.session.isEmpty()) {
        closeSession(binding.session);
        binding.session.clear();
    }
    // Last: the handler may release the token, which removes the binding.
    const auto answered = std::move(binding.answered);
    binding.answered = nullptr;
    if (answered)
        answered(answer);
}

// Called from the token's destructor, possibly from inside answered or a key handler. The session
// path is copied before erase destroys the binding.
void PortalHotkeyRegistrar::release(int key)
{
    const auto it = bindings_.find(key);
    if (it == bindings_.end())
        return;
    clock_.cancel(it->second.deadline);
    const QString session = it->second.session;
    bindings_.erase(it);
    if (!session.isEmpty())
        closeSession(session);
}

void PortalHotkeyRegistrar::closeSession(const QString& session)
{
    // The reply is not awaited, and any error is ignored.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
}

void PortalHotkeyRegistrar::onShortcutSignal(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // Activated and Deactivated begin with the session handle and the shortcut id; shorter
    // messages are ignored.
    if (args.size() < 2)
        return;
    const QString session = args.at(0).value<QDBusObjectPath>().path();
    const QString id = args.at(1).toString();
    for (const auto& [key, binding] : bindings_) {
        Q_UNUSED(key);
        // Only bindings the desktop has bound are matched, so a signal for a session still being
        // set up or already refused runs nothing.
        if (binding.bound && binding.session == session && binding.id == id) {
            const bool press = message.member() == QLatin1String("Activated");
            // The handler is copied out, and the loop is left right after it runs, because the
            // handler may release its token and erase the binding being iterated.
            const auto handler = press ? binding.keyDown : binding.keyUp;
            if (handler)
                handler();
            return;
        }
    }
}

} // namespace kelvara

#include "PortalHotkeyRegistrar.moc"
