#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QString>

#include <functional>

namespace kelvara {

// Posts a paste chord through XTest, over a connection of its own.
// Modifiers still held are released first, so the target sees only the chord. Posts nothing without
// accessibility trust, in a Wayland session (where XTest reaches only X clients) or without keys for
// the chord.
class XTestPastePerformer : public PastePerforming {
public:
    // display: an X display name; empty uses $DISPLAY.
    explicit XTestPastePerformer(std::function<bool()> trusted, QString display = {});
    ~XTestPastePerformer() override;
    bool performPaste(PasteChord chord) override;

private:
    std::function<bool()> trusted_;
    QString displayName_;
    void* display_ = nullptr;
};

} // namespace kelvara
