#pragma once

#include "core/shell/Clipboard.h"

namespace kelvara::ui {

// The desktop clipboard through QGuiApplication::clipboard(). Main thread.
class QtClipboard : public Clipboard {
public:
    QString text() const override;
    void setText(const QString& text) override;
    void clear() override;
};

} // namespace kelvara::ui
