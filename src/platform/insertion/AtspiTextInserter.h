#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <functional>

namespace kelvara {

// Inserts text through AT-SPI into the object that last reported focus, while it still has focus,
// is editable and (when the front window's process is known) belongs to that process; else into the
// focused editable object of the front process, or without one of the active window. Every call to
// the target is bounded (500 ms). AT-SPI events are dispatched by the GLib main context, which
// Qt's event loop runs. Create and use on the main thread.
class AtspiTextInserter : public AccessibilityTextInserting {
public:
    // trusted: the accessibility trust check; frontPid: the front window's process, 0 when unknown.
    AtspiTextInserter(std::function<bool()> trusted, std::function<qint64()> frontPid);
    ~AtspiTextInserter() override;

    // Starts following focus; false when the accessibility bus cannot be reached. Called by insert()
    // too, but focus changes before the first call are only seen when started early.
    bool start();
    AccessibilityInsertion insert(const QString& text) override;
    // By the role of the object that last reported focus, while it still has the focus.
    bool focusIsTerminal() override;
    // Whether an object has reported focus since start().
    bool hasFocusTarget() const;

private:
    struct Private;
    Private* d_;
};

} // namespace kelvara
