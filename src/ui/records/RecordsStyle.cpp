#include "ui/records/RecordsStyle.h"

#include "ui/notices/SymbolIcons.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>

namespace kelvara::ui::RecordsStyle {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize(style));
    f.setWeight(weight);
    return f;
}

QColor brand(const RgbColor& color) { return QColor(color.red8(), color.green8(), color.blue8()); }
QColor teal() { return brand(Brand::teal); }
QColor card() { return brand(Brand::card); }
QColor orange() { return QColor(255, 159, 10); }
QColor red() { return QColor(255, 69, 58); }
QColor primaryText() { return QColor(255, 255, 255, 217); }
QColor secondaryText() { return QColor(255, 255, 255, 140); }
QColor tertiaryText() { return QColor(255, 255, 255, 90); }

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void setSymbol(QLabel* label, const QString& symbol, const QColor& color, TextStyle style)
{
    label->setTextFormat(Qt::PlainText);
    label->setPixmap(SymbolIcons::pixmap(symbol, color, pixelSize(style), label->devicePixelRatioF()));
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setSymbol(label, symbol, color, style);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QLabel* textLabel(const QString& text, TextStyle style, const QColor& color, bool wrap, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font(style, weight));
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (wrap)
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

namespace {

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

QString roundedBox(const QColor& color, int radius)
{
    return QStringLiteral("background-color: %1; border-radius: %2px;").arg(rgba(color)).arg(radius);
}

QPushButton* button(const QString& title, ButtonStyle style, TextStyle text, QWidget* parent, const QString& symbol, const QColor& tint)
{
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    auto* b = new QPushButton(escaped, parent);
    b->setFont(font(text, style == ButtonStyle::borderedProminent ? QFont::Medium : QFont::Normal));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QColor background, hover, foreground;
    QString padding = QStringLiteral("2px 8px");
    switch (style) {
    case ButtonStyle::bordered:
        background = QColor(255, 255, 255, 38);
        hover = QColor(255, 255, 255, 56);
        foreground = tint.isValid() ? tint : primaryText();
        break;
    case ButtonStyle::borderedProminent:
        background = tint.isValid() ? tint : teal();
        hover = background.lighter(112);
        foreground = Qt::white;
        padding = QStringLiteral("3px 10px");
        break;
    case ButtonStyle::plain:
        background = Qt::transparent;
        hover = QColor(255, 255, 255, 20);
        foreground = tint.isValid() ? tint : tertiaryText();
        padding = QStringLiteral("0px 2px");
        break;
    case ButtonStyle::link:
        background = Qt::transparent;
        hover = Qt::transparent;
        foreground = tint.isValid() ? tint : QColor(10, 132, 255);
        padding = QStringLiteral("0px");
        break;
    }
    if (!symbol.isEmpty()) {
        b->setIcon(QIcon(SymbolIcons::pixmap(symbol, foreground, pixelSize(text), b->devicePixelRatioF())));
        b->setIconSize(QSize(pixelSize(text) + 2, pixelSize(text) + 2));
    }
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 5px;"
                                    " padding: %3; }"
                                    " QPushButton:hover { background-color: %4; }")
                         .arg(rgba(background), rgba(foreground), padding, rgba(hover)));
    return b;
}

} // namespace kelvara::ui::RecordsStyle
