/*
 * Draws plain text wrapped to the widget's width, capped at maxLines_, with the last kept line
 * ending in an ellipsis. layoutLines is the one place that breaks the text into lines, and
 * sizeHint, heightForWidth, paintEvent and visibleLines all go through it, so the drawn lines and
 * the reported height agree. The first label built installs an accessibility factory for the whole
 * process, which answers for this class with a static-text interface named after the whole text.
 */
#include "ui/notices/LimitedTextLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelvara::ui {

namespace {

// A screen reader reads the label as static text, whole, however many lines of it are drawn.
class LimitedTextLabelAccessible : public QAccessibleWidget {
public:
    explicit LimitedTextLabelAccessible(LimitedTextLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        // Only the Name falls back to the whole text_, not the elided lines, and only when no
        // accessibleName was set; every other text kind goes to the base class.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const LimitedTextLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    // The factory is asked about every object, so it returns null for any other class and leaves
    // those to other factories; the widget check guards the static cast.
    if (className == QLatin1String(LimitedTextLabel::staticMetaObject.className()) && object && object->isWidgetType())
        return new LimitedTextLabelAccessible(static_cast<LimitedTextLabel*>(object));
    return nullptr;
}

} // namespace

LimitedTextLabel::LimitedTextLabel(const QString& text, int maxLines, const QFont& font, const QColor& color,
                                   QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(0, maxLines)), color_(color)
{
    // A function-local static runs the install once per process, on the first construction, not
    // once per label.
    static const bool accessible = [] {
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    Q_UNUSED(accessible);
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets a layout ask for the height at the width it grants, so wrapped lines
    // get room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LimitedTextLabel::setText(const QString& text)
{
    // Equal text returns early: no relayout, no repaint and no NameChanged event.
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
    // The countdown's line changes each second: a screen reader reads it anew.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void LimitedTextLabel::setMaxLines(int maxLines)
{
    // A negative limit is clamped to 0, which means no limit.
    maxLines_ = std::max(0, maxLines);
    updateGeometry();
    update();
}

QSize LimitedTextLabel::sizeHint() const
{
    // Fractional advances: a width rounded down makes the line wrap at its own hint.
    const QFontMetricsF fm(font());
    // Each paragraph is measured alone and the widest sets the width, e.g. "ab\ncdef" gives the
    // advance of "cdef", rounded up.
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& paragraph : paragraphs)
        width = std::max(width, int(std::ceil(fm.horizontalAdvance(paragraph))));
    // Empty text gives width 0, so the height is asked at width 1, which still yields one line.
    return QSize(width, heightForWidth(std::max(width, 1)));
}

QSize LimitedTextLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // Room for one "W" and the ellipsis on a single line.
    return QSize(fm.horizontalAdvance(QStringLiteral("W…")), fm.height());
}

int LimitedTextLabel::heightForWidth(int width) const
{
    const QFontMetrics fm(font());
    // At least one line, even for empty text; 3 lines give height + 2 × lineSpacing.
    const int lines = std::max<int>(1, int(layoutLines(width).size()));
    return fm.height() + (lines - 1) * fm.lineSpacing();
}

QStringList LimitedTextLabel::layoutLines(int width) const
{
    QStringList lines;
    // A width of zero or less, or empty text, yields no lines.
    if (width <= 0 || text_.isEmpty())
        return lines;
    const QFontMetrics fm(font());
    struct Span {
        int paragraph;
        int start;
        int length;
    };
    std::vector<Span> spans;
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    for (int i = 0; i < paragraphs.size(); ++i) {
        QTextLayout layout(paragraphs[i], font());
        QTextOption option;
        // A word wider than the width is broken mid-word rather than overflowing.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Each span is an offset and length into its paragraph; the text is cut out only for
            // the lines actually kept.
            spans.push_back({i, line.textStart(), line.textLength()});
        }
        layout.endLayout();
        // An empty paragraph adds a zero-length span, so a blank line between paragraphs counts
        // toward the limit.
        if (paragraphs[i].isEmpty())
            spans.push_back({i, 0, 0});
    }
    // With maxLines_ 2 and 5 spans, cut is true, two lines are shown and the second is elided.
    const bool cut = maxLines_ > 0 && int(spans.size()) > maxLines_;
    const int shown = cut ? maxLines_ : int(spans.size());
    for (int i = 0; i < shown; ++i) {
        const Span& s = spans[size_t(i)];
        QString text = paragraphs[s.paragraph].mid(s.start, s.length);
        if (i == shown - 1 && cut) {
            // The last line takes the rest of the text and ends in an ellipsis.
            QStringList rest{paragraphs[s.paragraph].mid(s.start)};
            // Later paragraphs are joined with spaces, so the elided last line runs on past the
            // paragraph breaks.
            for (int p = s.paragraph + 1; p < paragraphs.size(); ++p)
                rest << paragraphs[p];
            text = fm.elidedText(rest.join(QLatin1Char(' ')), Qt::ElideRight, width);
        }
        // Wrapping leaves the break's space at the end of a line; it is dropped.
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        lines << text;
    }
    return lines;
}

void LimitedTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    const QFontMetrics fm(font());
    // The first baseline sits at the ascent and each next one a lineSpacing lower, matching
    // heightForWidth.
    int y = fm.ascent();
    for (const QString& line : layoutLines(width())) {
        painter.drawText(QPoint(0, y), line);
        y += fm.lineSpacing();
    }
}

} // namespace kelvara::ui
