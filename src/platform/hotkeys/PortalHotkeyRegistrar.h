#pragma once

#include "core/common/Clock.h"
#include "platform/hotkeys/HotkeyRegistering.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <map>
#include <memory>

namespace kelvara {

// Global shortcuts through the desktop portal's org.freedesktop.portal.GlobalShortcuts (Wayland
// sessions whose desktop offers it): one portal session per shortcut, closed when its token goes.
// Activated and Deactivated are the press and the release. A chord it holds already is refused.
// Registration never waits: the desktop may take long to answer (it may ask the user first), so
// every registration is pending until its answer, which names the trigger the desktop bound. An
// answer that does not come within the bound counts as a refusal. Main thread.
class PortalHotkeyRegistrar : public QObject, public HotkeyRegistering {
    Q_OBJECT
public:
    // On the session bus when the portal offers the interface; none otherwise.
    static std::unique_ptr<PortalHotkeyRegistrar> createOnSessionBus();
    // bus: the connection the portal is reached on; none when no portal runs or can be started on
    // it (asked of the bus, never of the portal). A portal without GlobalShortcuts shows when the
    // first registration is refused as unknown: from then on the registrar has no service.
    // answerTimeoutMs: how long a registration waits for the desktop, on clock.
    static std::unique_ptr<PortalHotkeyRegistrar> create(const QDBusConnection& bus, Clock& clock = Clock::system(),
                                                         qint64 answerTimeoutMs = 120000);
    ~PortalHotkeyRegistrar() override;

    // A registration without a purpose: the id "shortcut" and the description "Kelvara".
    HotkeyRegistration registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                      std::function<void()> keyUp = {}) override;
    HotkeyRegistration registerShortcut(const HotkeyPurpose& purpose, quint32 keysym, quint32 modifiers,
                                        std::function<void()> keyDown, std::function<void()> keyUp,
                                        std::function<void(const HotkeyAnswer&)> answered) override;
    bool hasService() const override { return !noService_; }

    // The XDG shortcut trigger text ("CTRL+ALT+p", "LOGO+SHIFT+d") of a chord.
    static QString triggerText(quint32 keysym, quint32 modifiers);

public slots:
    // The portal's Activated and Deactivated (QtDBus delivers only to public slots).
    void onShortcutSignal(const QDBusMessage& message);

private:
    PortalHotkeyRegistrar(const QDBusConnection& bus, Clock& clock, qint64 answerTimeoutMs);

    struct Binding {
        QString id;
        QString description;
        quint32 keysym = 0;
        quint32 modifiers = 0;
        std::function<void()> keyDown;
        std::function<void()> keyUp;
        std::function<void(const HotkeyAnswer&)> answered; // set until the answer
        QString tokenBase;
        QString session; // empty until the portal made it
        bool finished = false;
        bool bound = false;
        TimerId deadline = 0;
    };
    class Token;

    // Calls method and hands the Response of its request to onResponse (code, results); a call
    // that fails hands code 2 and no results, or kNoService when the portal lacks the interface.
    void request(const QString& method, const QVariantList& arguments, const QString& handleToken,
                 std::function<void(uint, const QVariantMap&)> onResponse);
    void sessionCreated(int key, uint code, const QVariantMap& results);
    void shortcutsBound(int key, uint code, const QVariantMap& results);
    // Ends a pending registration with answer; a refused one closes its session.
    void finish(int key, const HotkeyAnswer& answer);
    void release(int key);
    void closeSession(const QString& session);
    QString requestPath(const QString& token) const;

    QDBusConnection bus_;
    Clock& clock_;
    qint64 answerTimeoutMs_;
    std::map<int, Binding> bindings_; // by registration
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int nextKey_ = 1;
    bool noService_ = false;
};

} // namespace kelvara
