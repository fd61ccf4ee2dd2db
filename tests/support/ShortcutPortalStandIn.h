#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace kelvara::test {

// The desktop portal's GlobalShortcuts as a desktop that offers it answers, on a connection of its
// own to the bus at address: sessions, bindings (refused when told, answered later when told, with
// the trigger the desktop chose), and the key events it sends.
class ShortcutPortalStandIn : public QDBusVirtualObject {
public:
    explicit ShortcutPortalStandIn(const QString& address, const QString& connectionName = QStringLiteral("fake-portal"));
    ~ShortcutPortalStandIn() override;
    // Whether it owns the portal's name.
    bool registered() const { return registered_; }

    bool refuseBinding = false;
    // False: a portal without GlobalShortcuts behind it, which does not know the calls.
    bool offersShortcuts = true;
    // Holds the answers to BindShortcuts until answerNow(), as a desktop that asks the user first.
    bool answerLater = false;
    // The trigger the desktop binds, whatever was asked for; empty binds the one asked for.
    QString boundTrigger;
    QStringList triggers;
    QStringList ids;
    QStringList descriptions;
    QStringList sessions;
    QStringList closed;
    int bindRequests = 0;
    // Told of every request it takes: "bind <id> <preferred trigger> <description>", "close <session>".
    std::function<void(const QString& line)> onEvent;

    // Activated (down) or Deactivated of shortcut id in session.
    void key(bool down, const QString& session, const QString& id);
    // The same in the latest session that bound id; false when none did.
    bool key(bool down, const QString& id);
    void answerNow();

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString requestPath(const QString& sender, const QString& token) const;
    void respond(const QString& request, uint code, const QVariantMap& results);
    void event(const QString& line);

    QDBusConnection bus_;
    QString connectionName_;
    bool registered_ = false;
    std::vector<std::pair<QString, QString>> bound_; // session, id
    std::vector<std::function<void()>> held_;
};

} // namespace kelvara::test
