#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace kelvara::ui {

// A plain-text label (never rich text) that wraps at word boundaries and shows at most maxLines
// lines, the last one ending in "…" when the text does not fit. Its preferred width is the text on
// one line per paragraph, so a panel sized to fit shows it unwrapped. A screen reader reads it
// whole, as static text.
class LimitedTextLabel : public QWidget {
    Q_OBJECT
public:
    // maxLines 0 means no limit.
    LimitedTextLabel(const QString& text, int maxLines, const QFont& font, const QColor& color,
                     QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int maxLines() const { return maxLines_; }
    void setMaxLines(int maxLines);
    // The lines as drawn at the label's current width.
    QStringList visibleLines() const { return layoutLines(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString text_;
    int maxLines_;
    QColor color_;
};

} // namespace kelvara::ui
