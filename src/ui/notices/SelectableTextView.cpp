/*
 * Shows read-only plain text in a frameless, transparent QTextEdit that the mouse can select but
 * the keyboard never focuses. Layouts ask it for height-for-width. heightForWidth caps the
 * measured text height at maxLines line spacings, and the vertical scroll bar covers whatever lies
 * past that cap. textHeight lays the text out in a separate document set up like the shown one,
 * and remembers the last width it measured.
 */
#include "ui/notices/SelectableTextView.h"

#include <QFontMetrics>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace kelvara::ui {

namespace {

QTextOption wrapping()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// A maxLines below 1 is raised to 1, so heightForWidth always allows at least one line.
SelectableTextView::SelectableTextView(const QString& text, int maxLines, int preferredWidth, const QFont& font,
                                       const QColor& color, QWidget* parent)
    : QTextEdit(parent), maxLines_(std::max(1, maxLines)), preferredWidth_(preferredWidth)
{
    setFont(font);
    setReadOnly(true);
    setAcceptRichText(false);
    setFocusPolicy(Qt::NoFocus);
    // Its menu would copy past the clipboard's own outcome: the notice's Copy is the one copy.
    setContextMenuPolicy(Qt::NoContextMenu);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // This zero margin matches the measuring document in textHeight; if the margins differed, the
    // measured height would not match what the view lays out.
    document()->setDocumentMargin(0);
    setPlainText(text);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; color: %1; }"
                                 " QScrollBar:vertical { width: 6px; margin: 0; background: transparent; }"
                                 " QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 3px;"
                                 " min-height: 18px; }"
                                 " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(rgba(color)));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without height-for-width in the policy, layouts would not call heightForWidth and would keep
    // sizeHint's height at any width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SelectableTextView::sizeHint() const { return QSize(preferredWidth_, heightForWidth(preferredWidth_)); }

QSize SelectableTextView::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QStringLiteral("W…")), fm.height());
}

// With a line spacing of 18 and maxLines 12 the cap is 216: a text 90 px tall at this width gets
// 90, while one 400 px tall gets 216 and scrolls.
int SelectableTextView::heightForWidth(int width) const
{
    const int whole = textHeight(width);
    const int most = QFontMetrics(font()).lineSpacing() * maxLines_;
    return std::min(whole, most);
}

int SelectableTextView::textHeight(int width) const
{
    // A one-entry cache, mutable because the callers are const; only the last width is kept, so
    // alternating between two widths measures again each time.
    if (width == measuredWidth_)
        return measuredHeight_;
    // Measured on a copy laid out at that width: the shown document keeps the width it has.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    measure.setDefaultTextOption(wrapping());
    measure.setPlainText(toPlainText());
    // The frame is taken off both sides, and the result is floored at 1 so that a zero or negative
    // width still lays out.
    measure.setTextWidth(std::max(1, width - 2 * frameWidth()));
    measuredWidth_ = width;
    // The height is rounded up so a fractional last line is not cut off, and then the frame is
    // added back.
    measuredHeight_ = int(std::ceil(measure.size().height())) + 2 * frameWidth();
    return measuredHeight_;
}

} // namespace kelvara::ui
