#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <map>
#include <memory>

struct wl_callback;
struct wl_data_device;
struct wl_data_device_manager;
struct wl_data_offer;
struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;

namespace kelvara {

// The keyboard focus and the selection as the Wayland compositor tells them to this process, on
// Qt's own connection: a keyboard and a data device of its own beside Qt's (the compositor sends
// both to every one of a client's devices), so that it hears the compositor itself, not Qt's
// reading of it. Qt dispatches their events on the main thread. Lives until the process ends.
class WaylandSelectionWatch : public SelectionWatching {
public:
    // Starts on the application's Wayland connection; null when the application runs on none.
    static std::unique_ptr<WaylandSelectionWatch> start();
    ~WaylandSelectionWatch() override;
    WaylandSelectionWatch(const WaylandSelectionWatch&) = delete;
    WaylandSelectionWatch& operator=(const WaylandSelectionWatch&) = delete;

    // Known once the compositor has answered the keyboard's creation.
    std::optional<bool> keyboardFocused() const override;
    void roundTrip(std::function<void()> done) override;
    void onSelection(std::function<void(const QStringList& types)> heard) override;

private:
    explicit WaylandSelectionWatch(wl_display* display);
    struct Listeners;
    friend struct Listeners;

    void bindWhenBoth();
    void flush();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_data_device_manager* manager_ = nullptr;
    wl_data_device* device_ = nullptr;
    // Each offer the compositor made and the types it offers, until it is done with.
    std::map<wl_data_offer*, QStringList> offers_;
    // The announced selection's offer, kept until another replaces it: destroying the offer that a
    // source last made can cancel that source (weston).
    wl_data_offer* selection_ = nullptr;
    // A drag's offer over one of our surfaces, dropped when the drag leaves.
    wl_data_offer* dragOffer_ = nullptr;
    bool keyboardKnown_ = false;
    bool focused_ = false;
    std::map<wl_callback*, std::function<void()>> roundTrips_;
    std::function<void(const QStringList&)> heard_;
};

} // namespace kelvara
