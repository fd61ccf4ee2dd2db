/*
 * Registers global shortcuts on X11 as passive key grabs on the root window and runs their
 * handlers from a Qt native event filter. Each registration reads the keyboard and modifier maps
 * afresh, turns the keysym and flags into a keycode and a core modifier chord, and grabs once for
 * each mask grabMasks returns, undoing partial grabs on error. State is shared with tokens through
 * a weak pointer, so a token destroyed after the registrar does nothing. Detectable auto-repeat
 * and an AutoRepeatFilter cut a held key down to one keyDown and one keyUp.
 */
#include "platform/hotkeys/X11HotkeyRegistrar.h"

#include "platform/hotkeys/X11KeyRules.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcX11Hotkeys, "com.kelvara.hotkeys")

namespace kelvara {

namespace {
// xcb replies and errors are allocated with malloc and owned by the caller, so they are freed with
// std::free.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The core protocol's BadAccess, which a grab gets when another client already holds the same key
// and modifiers; it is reported as inUse.
constexpr quint8 kBadAccess = 10;
} // namespace

// masks is refreshed by each registerHotkey and read by the event filter to drop the lock and
// NumLock bits. Ids are never reused, so a token's id finds only its own grab.
struct X11HotkeyRegistrar::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    x11keys::ModifierMasks masks;
    struct Grab {
        int id;
        quint8 keycode;
        quint16 chord;
        std::vector<quint16> masks;
        std::function<void()> keyDown;
        std::function<void()> keyUp;
    };
    std::vector<Grab> grabs;
    x11keys::AutoRepeatFilter repeats;
    int nextId = 1;
    int ignoredRepeats = 0;

    // There is one ungrab for each mask that was grabbed, flushed at once because no reply is
    // awaited.
    void ungrab(const Grab& grab)
    {
        for (const quint16 mask : grab.masks)
            xcb_ungrab_key(connection, grab.keycode, root, mask);
        xcb_flush(connection);
    }
};

class X11HotkeyRegistrar::Token : public HotkeyRegistrationToken {
public:
    Token(std::weak_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
    ~Token() override
    {
        auto state = state_.lock();
        if (!state)
            return;
        // When no grab has this id, nothing is left to undo.
        auto it = std::find_if(state->grabs.begin(), state->grabs.end(), [&](const auto& g) { return g.id == id_; });
        if (it == state->grabs.end())
            return;
        state->ungrab(*it);
        // Clears any hold, so a key still down when the token goes leaves no entry in the repeat
        // filter.
        state->repeats.release(quint32(id_));
        state->grabs.erase(it);
    }

private:
    std::weak_ptr<State> state_;
    int id_;
};

std::unique_ptr<X11HotkeyRegistrar> X11HotkeyRegistrar::createForApplication()
{
    // Only a QGuiApplication running on the xcb platform offers the QX11Application interface; any
    // other setup gives none.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<X11HotkeyRegistrar>(x11->connection());
}

X11HotkeyRegistrar::X11HotkeyRegistrar(xcb_connection_t* connection) : state_(std::make_shared<State>())
{
    state_->connection = connection;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // The first screen's root window; every grab and ungrab is made on it.
    state_->root = xcb_setup_roots_iterator(setup).data->root;
    // A held key then repeats as presses alone, not as release-press pairs; only this flag changes.
    Reply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                    nullptr),
        &std::free);
    const quint32 detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The flag is requested only when the XKB extension is supported. Both the change mask and the
    // value name detectable auto-repeat, so only that flag is set.
    Reply<xcb_xkb_per_client_flags_reply_t> flags(
        xkb && xkb->supported ? xcb_xkb_per_client_flags_reply(
                                    connection,
                                    xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0),
                                    nullptr)
                              : nullptr,
        &std::free);
    // Without the flag, the server reports each repeat of a held key as a release followed by a
    // press.
    if (!flags || !(flags->value & detectable))
        qCWarning(lcX11Hotkeys) << "The X server has no detectable auto-repeat: a held shortcut may repeat";
    // A QCoreApplication must already exist; from here on, events reach nativeEventFilter.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotkeyRegistrar::~X11HotkeyRegistrar()
{
    // The application may already be gone at shutdown, so the filter is removed only while it
    // exists.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const auto& grab : state_->grabs)
        state_->ungrab(grab);
    state_->grabs.clear();
}

HotkeyRegistration X11HotkeyRegistrar::registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                                      std::function<void()> keyUp)
{
    xcb_connection_t* c = state_->connection;
    // The maps are read afresh: the layout may have changed since the last registration.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Asks for every keycode from min to max; for example, 8 through 255 is 248 keycodes, which
    // fits the 8-bit count.
    Reply<xcb_get_keyboard_mapping_reply_t> keyboard(
        xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, quint8(setup->max_keycode - setup->min_keycode + 1)), nullptr),
        &std::free);
    Reply<xcb_get_modifier_mapping_reply_t> modmap(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr),
                                                   &std::free);
    if (!keyboard || !modmap)
        return {nullptr, HotkeyRefusal::unsupported};

    const auto* syms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const std::vector<quint32> mapping(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keyboard.get()));
    const int width = keyboard->keysyms_per_keycode;
    auto keysymOf = [&](xcb_keycode_t code) -> quint32 {
        // Reads column 0 of the keycode's row, the keysym without modifiers. For example,
        // min_keycode 8, width 4 and code 10 give index 8. A code outside the reply gives 0.
        const size_t index = size_t(code - setup->min_keycode) * size_t(width);
        return code >= setup->min_keycode && index < mapping.size() ? mapping[index] : 0;
    };
    // The 8 rows of the core modifier map, Shift, Lock, Control and Mod1 to Mod5 in that order,
    // each listing the keysyms of its keycodes; zero keycodes are empty slots and are skipped.
    std::array<std::vector<quint32>, 8> rows;
    const auto* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
    for (int row = 0; row < 8; ++row) {
        for (int k = 0; k < modmap->keycodes_per_modifier; ++k) {
            const xcb_keycode_t code = codes[row * modmap->keycodes_per_modifier + k];
            if (code)
                rows[size_t(row)].push_back(keysymOf(code));
        }
    }
    // Updated even when the registration below is refused.
    state_->masks = x11keys::modifierMasksFromMap(rows);

    const auto keycode = x11keys::keycodeForKeysym(keysym, setup->min_keycode, width, mapping);
    const auto chord = x11keys::grabModifiers(modifiers, state_->masks);
    if (!keycode || !chord) {
        qCWarning(lcX11Hotkeys) << "No key or modifier mask for keysym" << Qt::hex << keysym << "modifiers" << modifiers;
        return {nullptr, HotkeyRefusal::unsupported};
    }
    // The comparison comes after translation, so two keysyms on the same keycode with the same
    // chord count as one chord.
    for (const auto& grab : state_->grabs) {
        if (grab.keycode == *keycode && grab.chord == *chord)
            return {nullptr, HotkeyRefusal::inUse};
    }

    const auto masks = x11keys::grabMasks(*chord, state_->masks);
    std::vector<quint16> done;
    for (const quint16 mask : masks) {
        // A checked grab waits for the server's answer for each mask, so a refusal is known before
        // returning.
        const auto cookie = xcb_grab_key_checked(c, 1, state_->root, mask, *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie), &std::free);
        if (error) {
            // Undoes the masks already grabbed, so a refused registration holds nothing.
            for (const quint16 grabbed : done)
                xcb_ungrab_key(c, *keycode, state_->root, grabbed);
            xcb_flush(c);
            qCWarning(lcX11Hotkeys) << "Key grab refused by the X server, error" << error->error_code;
            return {nullptr, error->error_code == kBadAccess ? HotkeyRefusal::inUse : HotkeyRefusal::unsupported};
        }
        done.push_back(mask);
    }
    const int id = state_->nextId++;
    state_->grabs.push_back({id, *keycode, *chord, masks, std::move(keyDown), std::move(keyUp)});
    return {std::make_unique<Token>(state_, id), HotkeyRefusal::none};
}

int X11HotkeyRegistrar::ignoredRepeats() const { return state_->ignoredRepeats; }

bool X11HotkeyRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit only marks events sent with SendEvent, so it is masked off.
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Off the root window a chord comes only while one of our own windows holds an active keyboard
    // grab (a popup such as the popover, or a menu): the server then gives it to the grab and not
    // to our passive grab, so it is taken here before the window sees it.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const quint16 ignored = state_->masks.lock | state_->masks.numLock;
    // Keeps only the 8 core modifier bits, dropping the button bits, and ignores lock and NumLock.
    // For example, with NumLock on Mod2, a Control chord (0x4) pressed with NumLock on gives state
    // 0x14, which reduces to 0x4 and matches.
    const quint16 state = quint16(key->state & 0xff & ~ignored);
    // A handler may release its own grab: work on a copy of the match.
    std::function<void()> handler;
    bool ours = false;
    for (const auto& grab : state_->grabs) {
        if (grab.keycode != key->detail)
            continue;
        if (type == XCB_KEY_PRESS) {
            if (grab.chord != state)
                continue;
            ours = true;
            // press answers false for a repeat of a key that is still held; the repeat is counted
            // instead of run.
            if (state_->repeats.press(quint32(grab.id)))
                handler = grab.keyDown;
            else
                ++state_->ignoredRepeats;
        } else {
            // The modifiers may be gone by the time the key comes up: the hold decides.
            if (!state_->repeats.release(quint32(grab.id)))
                continue;
            ours = true;
            handler = grab.keyUp;
        }
        // Only the first matching grab is handled.
        break;
    }
    if (handler)
        handler();
    // Returning true swallows the event, so Qt never delivers a matched key to the focused window.
    return ours;
}

} // namespace kelvara
