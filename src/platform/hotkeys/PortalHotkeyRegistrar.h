#pragma once

#include "platform/hotkeys/HotkeyRegistering.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <map>
#include <memory>

namespace kelvara {

// Global shortcuts through the desktop portal's org.freedesktop.portal.GlobalShortcuts (Wayland
// sessions whose desktop offers it): one portal session per shortcut, closed when its token goes.
// Activated and Deactivated are the press and the release. A chord it holds already is refused.
// The desktop may bind the shortcut to another trigger or ask the user; a registration waits a
// bounded time for its answer. Main thread.
class PortalHotkeyRegistrar : public QObject, public HotkeyRegistering {
    Q_OBJECT
public:
    // On the session bus when the portal offers the interface; none otherwise.
    static std::unique_ptr<PortalHotkeyRegistrar> createOnSessionBus();
    // bus: the connection the portal is reached on; none when it does not offer the interface.
    static std::unique_ptr<PortalHotkeyRegistrar> create(const QDBusConnection& bus, int responseTimeoutMs = 5000);
    ~PortalHotkeyRegistrar() override;

    HotkeyRegistration registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                      std::function<void()> keyUp = {}) override;

    // The XDG shortcut trigger text ("CTRL+ALT+p", "LOGO+SHIFT+d") of a chord.
    static QString triggerText(quint32 keysym, quint32 modifiers);

public slots:
    // The portal's Activated and Deactivated (QtDBus delivers only to public slots).
    void onShortcutSignal(const QDBusMessage& message);

private:
    PortalHotkeyRegistrar(const QDBusConnection& bus, int responseTimeoutMs);
    // Calls method, then waits for the Response of its request; none on error, refusal or time-out.
    std::optional<QVariantMap> request(const QString& method, const QVariantList& arguments, const QString& token);
    void closeSession(const QString& session);
    QString requestPath(const QString& token) const;

    struct Binding {
        quint32 keysym;
        quint32 modifiers;
        std::function<void()> keyDown;
        std::function<void()> keyUp;
    };
    class Token;
    QDBusConnection bus_;
    int responseTimeoutMs_;
    std::map<QString, Binding> bindings_; // by session handle
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int nextToken_ = 1;
};

} // namespace kelvara
