#pragma once

#include "platform/hotkeys/HotkeyRegistering.h"

#include <QtGlobal>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace kelvara {

// A registrar that tests script: it keeps the registered chords, refuses the ones it is told to (and
// any it holds already), and presses and releases them on request.
class FakeHotkeyRegistrar : public HotkeyRegistering {
public:
    FakeHotkeyRegistrar();
    ~FakeHotkeyRegistrar() override;

    HotkeyRegistration registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                      std::function<void()> keyUp = {}) override;
    // Keeps the purpose; while answersLater, a registration it accepts is pending until answer().
    HotkeyRegistration registerShortcut(const HotkeyPurpose& purpose, quint32 keysym, quint32 modifiers,
                                        std::function<void()> keyDown, std::function<void()> keyUp,
                                        std::function<void(const HotkeyAnswer&)> answered) override;
    bool hasService() const override { return hasService_; }

    // As a desktop portal: registrations are answered later, by answer().
    void setAnswersLater(bool later) { answersLater_ = later; }
    void setHasService(bool hasService) { hasService_ = hasService; }
    // Answers the pending registration with this id whose token is still held; false when none.
    bool answer(const QString& id, const HotkeyAnswer& answer);
    // The purposes of every registerShortcut call, in order.
    const std::vector<HotkeyPurpose>& purposes() const { return purposes_; }

    // Future registrations of this chord are refused with refusal.
    void refuse(quint32 keysym, quint32 modifiers, HotkeyRefusal refusal);
    // Every future registration is refused (no facility in this session).
    void refuseAll(HotkeyRefusal refusal);

    // Runs the chord's handlers as the facility would; false when it is not registered.
    bool press(quint32 keysym, quint32 modifiers);
    bool release(quint32 keysym, quint32 modifiers);

    struct Registered {
        quint32 keysym;
        quint32 modifiers;
        bool hasKeyUp;
    };
    // The chords held now, in registration order.
    std::vector<Registered> registered() const;
    // Every registerHotkey call, refused ones included.
    int registrationCalls() const { return calls_; }

private:
    struct Entry;
    class Token;
    bool trigger(quint32 keysym, quint32 modifiers, bool down);
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_;
    std::vector<std::pair<std::pair<quint32, quint32>, HotkeyRefusal>> refusals_;
    HotkeyRefusal refuseAll_ = HotkeyRefusal::none;
    int calls_ = 0;
    bool answersLater_ = false;
    bool hasService_ = true;
    std::vector<HotkeyPurpose> purposes_;
};

// A modifier watcher that tests drive with setFlags and pressOtherKey.
class FakeModifierKeySource : public ModifierKeySource {
public:
    std::unique_ptr<ModifierWatchHandle> watch(std::function<void(quint32 flags)> onFlagsChanged,
                                               std::function<void()> onOtherKeyPressed = {}) override;

    void setAvailable(bool available) { available_ = available; }
    // Reports flags to every watch, as a change of the held modifiers.
    void setFlags(quint32 flags);
    // Reports a key that is no modifier going down, as it would be while flags are held.
    void pressOtherKey();
    int activeWatches() const;

private:
    class Handle;
    struct Watch {
        std::function<void(quint32)> onFlagsChanged;
        std::function<void()> onOtherKeyPressed;
    };
    bool available_ = true;
    std::shared_ptr<std::vector<std::shared_ptr<Watch>>> watches_ = std::make_shared<std::vector<std::shared_ptr<Watch>>>();
};

} // namespace kelvara
