/*
 * Maps the Records tab's text styles to pixel sizes taken from ShellStyle, and builds the labels,
 * progress bars, buttons and style-sheet fragments the records views use. Fonts come from
 * NoticeStyle::font at those sizes. Colours come from ShellStyle, except tertiary text, which is a
 * fixed translucent white. Symbols are rendered to pixmaps from SymbolIcons at their style's pixel
 * size and the widget's device pixel ratio, so a symbol matches the text size of its style.
 */
#include "ui/records/RecordsStyle.h"

#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/ShellStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kelvara::ui::RecordsStyle {

int pixelSize(TextStyle style)
{
    using Shell = ShellStyle::TextStyle;
    // Five styles map one to one onto the shell's sizes. Two are derived: title3 is headline plus
    // 3 pixels and subheadline is callout less 1. A headline of 13 pixels, for example, gives a
    // title3 of 16.
    switch (style) {
    case TextStyle::title3: return ShellStyle::pixelSize(Shell::headline) + 3;
    case TextStyle::headline: return ShellStyle::pixelSize(Shell::headline);
    case TextStyle::body: return ShellStyle::pixelSize(Shell::body);
    case TextStyle::callout: return ShellStyle::pixelSize(Shell::callout);
    case TextStyle::subheadline: return ShellStyle::pixelSize(Shell::callout) - 1;
    case TextStyle::caption: return ShellStyle::pixelSize(Shell::caption);
    case TextStyle::caption2: return ShellStyle::pixelSize(Shell::caption2);
    }
    // Reached only for a value outside the enum, such as one cast from an integer; it falls back
    // to the body size.
    return ShellStyle::pixelSize(Shell::body);
}

QFont font(TextStyle style, QFont::Weight weight) { return NoticeStyle::font(pixelSize(style), weight); }

QColor teal() { return ShellStyle::color(ShellColor::brandTeal); }
QColor card() { return ShellStyle::cardBackground(); }
QColor orange() { return ShellStyle::color(ShellColor::orange); }
QColor red() { return ShellStyle::color(ShellColor::red); }
QColor primaryText() { return ShellStyle::color(ShellColor::primary); }
QColor secondaryText() { return ShellStyle::color(ShellColor::secondary); }
// A fixed white at alpha 90 of 255, independent of the shell palette, for the dark appearance.
QColor tertiaryText() { return QColor(255, 255, 255, 90); }

QColor withOpacity(QColor color, double opacity)
{
    // Scales the colour's existing alpha rather than replacing it: a colour already at alpha 0.5
    // with opacity 0.08 ends at 0.04.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void setSymbol(QLabel* label, const QString& symbol, const QColor& color, TextStyle style)
{
    // Plain text format keeps any later setText on this label from being read as rich text; the
    // pixmap replaces whatever the label showed.
    label->setTextFormat(Qt::PlainText);
    // The pixmap is rendered once, at the label's device pixel ratio at this moment.
    label->setPixmap(SymbolIcons::pixmap(symbol, color, pixelSize(style), label->devicePixelRatioF()));
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setSymbol(label, symbol, color, style);
    // Fixed policy keeps the label at its pixmap's size inside layouts.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QLabel* textLabel(const QString& text, TextStyle style, const QColor& color, bool wrap, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(parent);
    // The format is set before the text, so markup characters in meeting or system text show
    // literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font(style, weight));
    label->setWordWrap(wrap);
    setTextColor(label, color);
    // Wrapping labels get a Minimum vertical policy so they can grow taller as their text wraps,
    // instead of being held to one line.
    if (wrap)
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QProgressBar* progressBar(QWidget* parent, ProgressKind kind)
{
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // A range of 0 to 0 puts QProgressBar into its busy animation; such bars stay 60 pixels wide.
    if (kind == ProgressKind::indeterminate) {
        bar->setRange(0, 0);
        bar->setFixedWidth(60);
    } else {
        // Callers pass a fraction times 1000; RecordsView clamps its fraction and does exactly
        // that.
        bar->setRange(0, 1000);
        bar->setMaximumWidth(120);
    }
    // The radius of 3 is half the fixed 6-pixel height, which rounds both ends of the track and of
    // the teal chunk.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: rgba(255,255,255,30); border: none; border-radius: 3px; }"
                                      " QProgressBar::chunk { background-color: %1; border-radius: 3px; }")
                           .arg(teal().name()));
    return bar;
}

QString roundedBox(const QColor& color, int radius)
{
    // The first arg fills %1 with the colour as ShellStyle::rgba formats it, and the second fills
    // %2 with the radius.
    return QStringLiteral("background-color: %1; border-radius: %2px;").arg(ShellStyle::rgba(color)).arg(radius);
}

QPushButton* button(const QString& title, ButtonStyle style, TextStyle text, QWidget* parent, const QString& symbol, const QColor& tint)
{
    // QPushButton reads a single & as a mnemonic marker. Doubling it shows the character itself:
    // "Save & Export" is passed as "Save && Export" and displays one ampersand.
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    auto* b = new QPushButton(escaped, parent);
    // Prominent buttons get Medium weight; all other styles get Normal.
    b->setFont(font(text, style == ButtonStyle::borderedProminent ? QFont::Medium : QFont::Normal));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ShellStyle::ButtonKind kind = ShellStyle::ButtonKind::bordered;
    // The default foreground is the tint, or primary text when no valid tint is given; each case
    // below may override it.
    QColor foreground = tint.isValid() ? tint : primaryText();
    switch (style) {
    case ButtonStyle::bordered: break;
    case ButtonStyle::borderedProminent:
        kind = ShellStyle::ButtonKind::prominent;
        // Prominent buttons always draw white text; their tint, or teal, becomes the fill passed
        // at the setButtonLook call below.
        foreground = Qt::white;
        break;
    case ButtonStyle::plain:
        kind = ShellStyle::ButtonKind::plain;
        foreground = tint.isValid() ? tint : tertiaryText();
        break;
    case ButtonStyle::link:
        kind = ShellStyle::ButtonKind::link;
        foreground = tint.isValid() ? tint : ShellStyle::color(ShellColor::accent);
        break;
    }
    // Only the prominent look receives a fill colour (tint or teal); every other kind receives the
    // foreground colour chosen above.
    ShellStyle::setButtonLook(b, kind, style == ButtonStyle::borderedProminent ? (tint.isValid() ? tint : teal()) : foreground);
    if (!symbol.isEmpty()) {
        // The icon is drawn in the foreground colour at the text size, inside an icon box 2 pixels
        // larger than that size.
        b->setIcon(QIcon(SymbolIcons::pixmap(symbol, foreground, pixelSize(text), b->devicePixelRatioF())));
        b->setIconSize(QSize(pixelSize(text) + 2, pixelSize(text) + 2));
    }
    return b;
}

} // namespace kelvara::ui::RecordsStyle
