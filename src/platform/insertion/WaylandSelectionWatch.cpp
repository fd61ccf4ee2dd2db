/*
 * Watches the Wayland keyboard focus and clipboard selection by binding its own seat, keyboard and
 * data device on the display Qt already uses. Registry globals supply the seat and the data device
 * manager in either order, and the data device is made once both exist. Data offers are kept in
 * offers_ with the MIME types announced for them until a later selection or drag replaces them,
 * and each selection event hands its types to the onSelection callback. roundTrip pairs a sync
 * callback with a closure that runs when the compositor answers. All listener callbacks reach the
 * watch through the data pointer given when each listener was added.
 */
#include "platform/insertion/WaylandSelectionWatch.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcSelectionWatch, "com.kelvara.Clipboard")

namespace kelvara {

namespace {
// The versions whose events the listeners below know.
constexpr uint32_t seatVersion = 1;
// Binding no higher than these versions keeps the compositor from sending events that the listener
// tables below have no entries for.
constexpr uint32_t dataDeviceVersion = 3;
} // namespace

// The C callbacks for every Wayland object the watch owns; each one receives the watch as its data
// pointer and changes its private state through the friend declaration.
struct WaylandSelectionWatch::Listeners {
    static WaylandSelectionWatch* self(void* data) { return static_cast<WaylandSelectionWatch*>(data); }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
    {
        WaylandSelectionWatch* watch = self(data);
        // The first seat is the one Qt copies through.
        if (!watch->seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
            // The bound version is the lower of the compositor's and ours: with a compositor at
            // seat version 7, the seat is bound at 1.
            watch->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, seatVersion)));
            wl_seat_add_listener(watch->seat_, &seatListener, watch);
        } else if (!watch->manager_ && std::strcmp(interface, wl_data_device_manager_interface.name) == 0) {
            watch->manager_ = static_cast<wl_data_device_manager*>(
                wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, dataDeviceVersion)));
        }
        // Runs after every global, because the seat and the manager can arrive in either order; it
        // does nothing until both are bound.
        watch->bindWhenBoth();
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    static void capabilities(void* data, wl_seat* seat, uint32_t capabilities)
    {
        WaylandSelectionWatch* watch = self(data);
        // A seat may announce its capabilities more than once, so a keyboard that already exists
        // is not made again, and a seat without a keyboard leaves focus unknown.
        if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) || watch->keyboard_)
            return;
        watch->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(watch->keyboard_, &keyboardListener, watch);
        // A surface of ours that has the focus already is entered before this answer comes.
        watch->roundTrip([watch] { watch->keyboardKnown_ = true; });
    }
    static void seatName(void*, wl_seat*, const char*) {}

    // The keymap is never read, but the received descriptor is still closed so that each keymap
    // event does not leave one open.
    static void keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
    static void enter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { self(data)->focused_ = true; }
    static void leave(void* data, wl_keyboard*, uint32_t, wl_surface*) { self(data)->focused_ = false; }
    static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    static void dataOffer(void* data, wl_data_device*, wl_data_offer* offer)
    {
        // Creates an empty type list for the new offer; offered() appends only to offers that are
        // already recorded and ignores any others.
        self(data)->offers_[offer];
        wl_data_offer_add_listener(offer, &dataOfferListener, data);
    }
    static void offered(void* data, wl_data_offer* offer, const char* type)
    {
        if (const auto it = self(data)->offers_.find(offer); it != self(data)->offers_.end())
            it->second << QString::fromUtf8(type);
    }
    static void sourceActions(void*, wl_data_offer*, uint32_t) {}
    static void action(void*, wl_data_offer*, uint32_t) {}

    // A null offer, such as the empty result of an exchange when there was no earlier drag or
    // selection, is ignored.
    static void forget(WaylandSelectionWatch* watch, wl_data_offer* offer)
    {
        if (!offer)
            return;
        watch->offers_.erase(offer);
        wl_data_offer_destroy(offer);
    }
    static void dragEnter(void* data, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer)
    {
        // The new drag offer replaces the previous one, and the previous one is destroyed at once.
        forget(self(data), std::exchange(self(data)->dragOffer_, offer));
    }
    static void dragLeave(void* data, wl_data_device*) { forget(self(data), std::exchange(self(data)->dragOffer_, nullptr)); }
    static void motion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void*, wl_data_device*) {}
    static void selection(void* data, wl_data_device*, wl_data_offer* offer)
    {
        WaylandSelectionWatch* watch = self(data);
        // The types are read before any forget call; a null offer means the clipboard is empty and
        // gives an empty list.
        const QStringList types = offer ? watch->offers_[offer] : QStringList();
        // When the same offer is announced again, it is kept: forgetting it here would destroy the
        // selection that was just reported.
        if (watch->selection_ != offer)
            forget(watch, std::exchange(watch->selection_, offer));
        // The callback runs on every selection event, including an empty one.
        if (watch->heard_)
            watch->heard_(types);
    }

    static void done(void* data, wl_callback* callback, uint32_t)
    {
        WaylandSelectionWatch* watch = self(data);
        const auto it = watch->roundTrips_.find(callback);
        // The closure is moved out and its entry erased before it runs, so a closure that calls
        // roundTrip again adds its new entry to a map that is no longer being used here.
        std::function<void()> then = it != watch->roundTrips_.end() ? std::move(it->second) : nullptr;
        if (it != watch->roundTrips_.end())
            watch->roundTrips_.erase(it);
        wl_callback_destroy(callback);
        if (then)
            then();
    }

    // Each table lists its handlers in the protocol's event order, and libwayland calls them by
    // their position.
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static constexpr wl_seat_listener seatListener{capabilities, seatName};
    static constexpr wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};
    static constexpr wl_data_device_listener dataDeviceListener{dataOffer, dragEnter, dragLeave, motion, drop, selection};
    static constexpr wl_data_offer_listener dataOfferListener{offered, sourceActions, action};
    static constexpr wl_callback_listener callbackListener{done};
};

std::unique_ptr<WaylandSelectionWatch> WaylandSelectionWatch::start()
{
    // A QCoreApplication without a GUI has no platform, so only a GUI application on a platform
    // named "wayland…" goes on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display) {
        qCWarning(lcSelectionWatch) << "No Wayland connection to watch the clipboard on";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<WaylandSelectionWatch>(new WaylandSelectionWatch(display));
}

WaylandSelectionWatch::WaylandSelectionWatch(wl_display* display) : display_(display)
{
    // The registry's globals arrive only when Qt dispatches events, and the flush sends the
    // request without waiting for that dispatch.
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listeners::registryListener, this);
    flush();
}

// Child objects are destroyed before their parents (callbacks and offers, then device, manager,
// keyboard, seat, registry), and the final flush sends the destroy requests at once.
WaylandSelectionWatch::~WaylandSelectionWatch()
{
    for (const auto& [callback, then] : roundTrips_)
        wl_callback_destroy(callback);
    // The selection and drag offers are among these entries, because dataOffer recorded them, so
    // they need no separate destroy.
    for (const auto& [offer, types] : offers_)
        wl_data_offer_destroy(offer);
    // release, available from data device version 2, also tells the compositor to drop its side; a
    // device bound at version 1 can only be destroyed locally.
    if (device_ && wl_data_device_get_version(device_) >= WL_DATA_DEVICE_RELEASE_SINCE_VERSION)
        wl_data_device_release(device_);
    else if (device_)
        wl_data_device_destroy(device_);
    if (manager_)
        wl_data_device_manager_destroy(manager_);
    if (keyboard_)
        wl_keyboard_destroy(keyboard_);
    if (seat_)
        wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    flush();
}

void WaylandSelectionWatch::bindWhenBoth()
{
    if (device_ || !seat_ || !manager_)
        return;
    device_ = wl_data_device_manager_get_data_device(manager_, seat_);
    wl_data_device_add_listener(device_, &Listeners::dataDeviceListener, this);
    flush();
}

void WaylandSelectionWatch::flush()
{
    // Qt flushes before its event loop sleeps; a request of ours need not wait for that.
    wl_display_flush(display_);
}

// Returns nullopt until the sync started in capabilities() has answered, and also when the seat
// never offered a keyboard.
std::optional<bool> WaylandSelectionWatch::keyboardFocused() const
{
    return keyboardKnown_ ? std::optional<bool>(focused_) : std::nullopt;
}

// The compositor answers a sync only after it has handled every earlier request, so done runs
// after the events those requests caused.
void WaylandSelectionWatch::roundTrip(std::function<void()> done)
{
    wl_callback* callback = wl_display_sync(display_);
    roundTrips_.emplace(callback, std::move(done));
    wl_callback_add_listener(callback, &Listeners::callbackListener, this);
    flush();
}

// A later call replaces the earlier callback; before any call, selections are tracked without
// being reported.
void WaylandSelectionWatch::onSelection(std::function<void(const QStringList& types)> heard) { heard_ = std::move(heard); }

} // namespace kelvara
