#pragma once

#include <QString>

namespace kelvara {

// The system clipboard's plain text. Main thread. The widget layer provides the real one; tests
// use a plain value.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The current plain text, empty when the clipboard holds none.
    virtual QString text() const = 0;
    // Clears the clipboard and puts text on it as plain text.
    virtual void setText(const QString& text) = 0;
    virtual void clear() = 0;
};

// A clipboard that is only a value (tests, and the process without a display).
class MemoryClipboard : public Clipboard {
public:
    QString text() const override { return text_; }
    void setText(const QString& text) override { text_ = text; }
    void clear() override { text_.clear(); }

private:
    QString text_;
};

} // namespace kelvara
