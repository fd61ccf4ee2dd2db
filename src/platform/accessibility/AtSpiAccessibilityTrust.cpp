/*
 * Reads and sets the AT-SPI status flag through the standard D-Bus Properties interface. It uses
 * the session bus or, when an address is given, a private named connection made on demand and
 * dropped by the destructor. Both checks open the connection the same way and share readFlag, so a
 * request always ends by reading the flag back.
 */
#include "platform/accessibility/AtSpiAccessibilityTrust.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QUuid>

namespace kelvara {

Q_LOGGING_CATEGORY(lcAccessibility, "com.kelvara.AccessibilityTrust")

namespace {
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kProperty = QStringLiteral("IsEnabled");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

AccessibilityTrust& AccessibilityTrust::system()
{
    // Made on the heap and never deleted, so the object outlives static destruction.
    static AtSpiAccessibilityTrust* trust = new AtSpiAccessibilityTrust();
    return *trust;
}

AtSpiAccessibilityTrust::AtSpiAccessibilityTrust(QString busAddress) : busAddress_(std::move(busAddress))
{
    // A unique name keeps each instance's private connection apart; the session bus needs none.
    if (!busAddress_.isEmpty())
        connectionName_ = QStringLiteral("kelvara-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

AtSpiAccessibilityTrust::~AtSpiAccessibilityTrust()
{
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

namespace {
QDBusConnection connectionFor(const QString& address, const QString& name)
{
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, name);
}

bool readFlag(QDBusConnection& bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kPropertiesInterface, QStringLiteral("Get"));
    get << kStatusInterface << kProperty;
    const QDBusMessage reply = bus.call(get, QDBus::Block, AtSpiAccessibilityTrust::readTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get returns the value wrapped in a D-Bus variant; anything but a real boolean true, such as
    // a string "true", reads as untrusted.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}
} // namespace

bool AtSpiAccessibilityTrust::isProcessTrusted()
{
    QDBusConnection bus = connectionFor(busAddress_, connectionName_);
    if (!bus.isConnected())
        return false;
    return readFlag(bus);
}

bool AtSpiAccessibilityTrust::requestTrust()
{
    QDBusConnection bus = connectionFor(busAddress_, connectionName_);
    if (!bus.isConnected())
        return false;
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, kPropertiesInterface, QStringLiteral("Set"));
    set << kStatusInterface << kProperty << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus.call(set, QDBus::Block, writeTimeoutMs);
    // A refusal is only logged: the flag read afterwards is the answer, so an error still returns
    // false unless the flag was already on.
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCInfo(lcAccessibility).noquote() << "Accessibility request refused:" << reply.errorName();
    return readFlag(bus);
}

} // namespace kelvara
