#pragma once

#include <QTextEdit>

namespace kelvara::ui {

// Plain text shown whole (never rich text), wrapped at word boundaries and selectable with the
// mouse; past maxLines lines it scrolls. It asks for a given width, and for the height its text
// takes at the width it gets. It never takes the keyboard focus, and offers no menu of its own.
class SelectableTextView : public QTextEdit {
    Q_OBJECT
public:
    SelectableTextView(const QString& text, int maxLines, int preferredWidth, const QFont& font, const QColor& color,
                       QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    // The height of the whole text at width, unbounded.
    int textHeight(int width) const;

    int maxLines_;
    int preferredWidth_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

} // namespace kelvara::ui
