#pragma once

#include "platform/hotkeys/HotkeyRegistering.h"

#include <QAbstractNativeEventFilter>

#include <memory>

struct xcb_connection_t;

namespace kelvara {

// Global shortcuts on an X11 session: passive key grabs on the root window, made through Qt's own
// xcb connection so their events arrive through Qt's event loop (a native event filter). Each chord
// is also grabbed with Lock, NumLock and both; a chord another client holds is refused (BadAccess),
// and so is one this registrar holds already (the server would let the second grab replace the
// first, and releasing either would drop both). A chord pressed while one of our own windows grabs
// the keyboard (a popup) reaches that window instead, and is taken from there. Main thread.
class X11HotkeyRegistrar : public HotkeyRegistering, public QAbstractNativeEventFilter {
public:
    // On Qt's connection when the application runs on xcb; none otherwise.
    static std::unique_ptr<X11HotkeyRegistrar> createForApplication();
    explicit X11HotkeyRegistrar(xcb_connection_t* connection);
    ~X11HotkeyRegistrar() override;

    HotkeyRegistration registerHotkey(quint32 keysym, quint32 modifiers, std::function<void()> keyDown,
                                      std::function<void()> keyUp = {}) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Key repeats of held chords dropped so far (diagnostics).
    int ignoredRepeats() const;

private:
    struct State;
    class Token;
    std::shared_ptr<State> state_;
};

} // namespace kelvara
