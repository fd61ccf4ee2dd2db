#include "platform/hotkeys/FakeHotkeyRegistrar.h"

#include <algorithm>

namespace kelvara {

struct FakeHotkeyRegistrar::Entry {
    quint32 keysym;
    quint32 modifiers;
    std::function<void()> keyDown;
    std::function<void()> keyUp;
    QString id;
    std::function<void(const HotkeyAnswer&)> answered; // set while the answer is due
};

class FakeHotkeyRegistrar::Token : public HotkeyRegistrationToken {
public:
    Token(std::weak_ptr<std::vector<std::shared_ptr<Entry>>> entries, std::shared_ptr<Entry> entry)
        : entries_(std::move(entries)), entry_(std::move(entry))
    {
    }
    ~Token() override
    {
        if (auto entries = entries_.lock())
            entries->erase(std::remove(entries->begin(), entries->end(), entry_), entries->end());
    }

private:
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> entries_;
    std::shared_ptr<Entry> entry_;
};

FakeHotkeyRegistrar::FakeHotkeyRegistrar() : entries_(std::make_shared<std::vector<std::shared_ptr<Entry>>>()) {}

FakeHotkeyRegistrar::~FakeHotkeyRegistrar() = default;

HotkeyRegistration FakeHotkeyRegistrar::registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                                       std::function<void()> keyUp)
{
    ++calls_;
    if (refuseAll_ != HotkeyRefusal::none)
        return {nullptr, refuseAll_};
    for (const auto& [chord, refusal] : refusals_) {
        if (chord == std::make_pair(keysym, modifiers))
            return {nullptr, refusal};
    }
    // Like an X server, where one client's second grab of a chord would replace its first.
    for (const auto& entry : *entries_) {
        if (entry->keysym == keysym && entry->modifiers == modifiers)
            return {nullptr, HotkeyRefusal::inUse};
    }
    auto entry = std::make_shared<Entry>(Entry{keysym, modifiers, std::move(keyDown), std::move(keyUp), QString(), nullptr});
    entries_->push_back(entry);
    return {std::make_unique<Token>(entries_, entry), HotkeyRefusal::none};
}

HotkeyRegistration FakeHotkeyRegistrar::registerShortcut(const HotkeyPurpose& purpose, quint32 keysym, quint32 modifiers,
                                                         std::function<void()> keyDown, std::function<void()> keyUp,
                                                         std::function<void(const HotkeyAnswer&)> answered)
{
    purposes_.push_back(purpose);
    HotkeyRegistration registration = registerHotkey(keysym, modifiers, std::move(keyDown), std::move(keyUp));
    if (registration.token) {
        entries_->back()->id = purpose.id;
        if (answersLater_) {
            entries_->back()->answered = std::move(answered);
            registration.pending = true;
        }
    }
    return registration;
}

bool FakeHotkeyRegistrar::answer(const QString& id, const HotkeyAnswer& answer)
{
    for (const auto& entry : *entries_) {
        if (entry->id == id && entry->answered) {
            const auto answered = std::move(entry->answered);
            entry->answered = nullptr;
            answered(answer);
            return true;
        }
    }
    return false;
}

void FakeHotkeyRegistrar::refuse(quint32 keysym, quint32 modifiers, HotkeyRefusal refusal)
{
    refusals_.push_back({{keysym, modifiers}, refusal});
}

void FakeHotkeyRegistrar::refuseAll(HotkeyRefusal refusal) { refuseAll_ = refusal; }

bool FakeHotkeyRegistrar::press(quint32 keysym, quint32 modifiers) { return trigger(keysym, modifiers, true); }

bool FakeHotkeyRegistrar::release(quint32 keysym, quint32 modifiers) { return trigger(keysym, modifiers, false); }

bool FakeHotkeyRegistrar::trigger(quint32 keysym, quint32 modifiers, bool down)
{
    // A handler may release its own registration: run over a copy.
    for (const auto& entry : std::vector<std::shared_ptr<Entry>>(*entries_)) {
        if (entry->keysym == keysym && entry->modifiers == modifiers) {
            const auto& handler = down ? entry->keyDown : entry->keyUp;
            if (handler)
                handler();
            return true;
        }
    }
    return false;
}

std::vector<FakeHotkeyRegistrar::Registered> FakeHotkeyRegistrar::registered() const
{
    std::vector<Registered> result;
    for (const auto& entry : *entries_)
        result.push_back({entry->keysym, entry->modifiers, bool(entry->keyUp)});
    return result;
}

class FakeModifierKeySource::Handle : public ModifierWatchHandle {
public:
    Handle(std::weak_ptr<std::vector<std::shared_ptr<Watch>>> watches, std::shared_ptr<Watch> watch)
        : watches_(std::move(watches)), watch_(std::move(watch))
    {
    }
    ~Handle() override
    {
        if (auto watches = watches_.lock())
            watches->erase(std::remove(watches->begin(), watches->end(), watch_), watches->end());
    }

private:
    std::weak_ptr<std::vector<std::shared_ptr<Watch>>> watches_;
    std::shared_ptr<Watch> watch_;
};

std::unique_ptr<ModifierWatchHandle> FakeModifierKeySource::watch(std::function<void(quint32 flags)> onFlagsChanged,
                                                                  std::function<void()> onOtherKeyPressed)
{
    if (!available_)
        return nullptr;
    auto entry = std::make_shared<Watch>(Watch{std::move(onFlagsChanged), std::move(onOtherKeyPressed)});
    watches_->push_back(entry);
    return std::make_unique<Handle>(watches_, entry);
}

void FakeModifierKeySource::setFlags(quint32 flags)
{
    for (const auto& watch : std::vector<std::shared_ptr<Watch>>(*watches_))
        watch->onFlagsChanged(flags);
}

void FakeModifierKeySource::pressOtherKey()
{
    for (const auto& watch : std::vector<std::shared_ptr<Watch>>(*watches_)) {
        if (watch->onOtherKeyPressed)
            watch->onOtherKeyPressed();
    }
}

int FakeModifierKeySource::activeWatches() const { return int(watches_->size()); }

} // namespace kelvara
