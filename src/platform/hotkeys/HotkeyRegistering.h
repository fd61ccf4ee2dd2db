#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace kelvara {

// Modifier flags of a shortcut, in the values the stored shortcuts are compared with; each
// registrar maps them to its own masks (X11: Alt for option, Super for command).
namespace HotkeyModifierFlag {
constexpr quint32 shift = 0x20000;
constexpr quint32 control = 0x40000;
constexpr quint32 option = 0x80000;
constexpr quint32 command = 0x100000;
constexpr quint32 all = shift | control | option | command;
} // namespace HotkeyModifierFlag

// Holding the token keeps the shortcut registered; destroying it unregisters the shortcut.
class HotkeyRegistrationToken {
public:
    virtual ~HotkeyRegistrationToken() = default;
};

// Why a registration was refused.
enum class HotkeyRefusal {
    none,
    // No key for it in the keyboard layout, a modifier the server has no mask for, or no
    // registration facility in this session.
    unsupported,
    // The chord is held already: by another client, or by this registrar.
    inUse,
};
QString toString(HotkeyRefusal refusal);

struct HotkeyRegistration {
    std::unique_ptr<HotkeyRegistrationToken> token; // none when refused
    HotkeyRefusal refusal = HotkeyRefusal::none;
    // The desktop answers later: the token is held meanwhile and the answer comes to the handler.
    bool pending = false;
};

// What the desktop is told of a shortcut: an id of its own and what it does, for the user to read
// in the desktop's shortcut settings.
struct HotkeyPurpose {
    QString id;
    QString description;
};

// The desktop's answer to a pending registration.
struct HotkeyAnswer {
    bool bound = false;
    // The trigger the desktop bound, in its own words ("Ctrl+Alt+D"); empty when it gave none.
    QString trigger;
    // Not bound because the session turned out to have no shortcut service after all.
    bool noService = false;
};

// The system-wide shortcut facility.
class HotkeyRegistering {
public:
    virtual ~HotkeyRegistering() = default;
    // Registers keysym with the HotkeyModifierFlag bits; main thread. keyDown runs once per press
    // and keyUp (when given) once per release, on the main thread; key repeats are not delivered.
    // A refused registration holds nothing.
    virtual HotkeyRegistration registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                              std::function<void()> keyUp = {}) = 0;
    // registerHotkey with the shortcut's purpose. A registrar that asks the desktop returns a pending
    // registration at once, never waiting for the answer, and calls answered once, on the main
    // thread, unless the token is gone first. This default registers at once and never answers.
    virtual HotkeyRegistration registerShortcut(const HotkeyPurpose& purpose, quint32 keysym, quint32 modifiers,
                                                std::function<void()> keyDown, std::function<void()> keyUp,
                                                std::function<void(const HotkeyAnswer&)> answered)
    {
        Q_UNUSED(purpose);
        Q_UNUSED(answered);
        return registerHotkey(keysym, modifiers, std::move(keyDown), std::move(keyUp));
    }
    // False when this session has no shortcut facility at all (every registration is refused).
    virtual bool hasService() const { return true; }
};

// Holding the handle keeps the watch; destroying it stops the watch.
class ModifierWatchHandle {
public:
    virtual ~ModifierWatchHandle() = default;
};

// Reports the set of held modifiers (HotkeyModifierFlag bits) whenever it changes, system-wide.
class ModifierKeySource {
public:
    virtual ~ModifierKeySource() = default;
    // Main thread; changes arrive on the main thread. None when this session cannot watch.
    // onOtherKeyPressed (when given) hears that a key which is no modifier went down while some
    // modifier was held (a chord such as Ctrl+Alt+T), and never which key it was.
    virtual std::unique_ptr<ModifierWatchHandle> watch(std::function<void(quint32 flags)> onFlagsChanged,
                                                       std::function<void()> onOtherKeyPressed = {}) = 0;
};

} // namespace kelvara
