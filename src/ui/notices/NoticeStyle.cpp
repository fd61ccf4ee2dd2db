/*
 * Maps each NoticeColor to a fixed RGB value, builds fonts from the system general font at a pixel
 * size, and makes the panels' buttons, styling them through style sheets with colours derived from
 * one tint.
 */
#include "ui/notices/NoticeStyle.h"

#include <QFontDatabase>
#include <QPushButton>

namespace kelvara::ui::NoticeStyle {

QColor color(NoticeColor color)
{
    // Each named colour is a fixed RGB value; brandTeal goes through the RgbColor overload
    // instead.
    switch (color) {
    case NoticeColor::systemOrange: return QColor(255, 159, 10);
    case NoticeColor::systemRed: return QColor(255, 69, 58);
    case NoticeColor::systemGreen: return QColor(48, 209, 88);
    case NoticeColor::systemBlue: return QColor(10, 132, 255);
    case NoticeColor::systemYellow: return QColor(255, 214, 10);
    case NoticeColor::systemPurple: return QColor(191, 90, 242);
    case NoticeColor::systemTeal: return QColor(106, 196, 220);
    case NoticeColor::systemGray: return QColor(152, 152, 157);
    case NoticeColor::brandTeal: return NoticeStyle::color(Brand::teal);
    }
    // A value outside the enum falls back to the orange.
    return QColor(255, 159, 10);
}

// The components are fractions from 0 to 1; alpha stays opaque.
QColor color(const RgbColor& color) { return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue)); }

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A pixel size, not a point size, keeps the panels' sizes in logical pixels.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Alpha 236 of 255 leaves the background slightly translucent.
QColor materialBackground() { return QColor(38, 38, 40, 236); }
QColor primaryText() { return QColor(255, 255, 255, 217); }
QColor secondaryText() { return QColor(255, 255, 255, 140); }
QColor red() { return color(NoticeColor::systemRed); }
QColor orange() { return color(NoticeColor::systemOrange); }

QPushButton* makeButton(const QString& title, ButtonStyle style, const QColor& tint, QWidget* parent)
{
    QString escaped = title;
    // Doubling "&" keeps it from marking a mnemonic: "A & B" becomes "A && B" and shows as "A &
    // B".
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    auto* button = new QPushButton(escaped, parent);
    button->setFont(font(11, QFont::Medium));
    // No focus, so a click does not take the keyboard from another window.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    const auto rgba = [](const QColor& c) {
        // Writes the colour as integer components from 0 to 255, including alpha.
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    // Plain returns early: transparent, with no side padding, the title turning lighter (130) on
    // hover and darker (120) when pressed.
    if (style == ButtonStyle::plain) {
        // Its title lines up with the texts above it.
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                             " padding: 3px 0px; min-height: 14px; }"
                                             " QPushButton:hover { color: %2; }"
                                             " QPushButton:pressed { color: %3; }")
                                  .arg(rgba(tint), rgba(tint.lighter(130)), rgba(tint.darker(120))));
        return button;
    }
    QColor background, hover, pressed, text;
    // Prominent fills with the tint, lighter (112) on hover; bordered lays white at low alpha (38,
    // 56 on hover, 26 pressed) over the panel and tints the title instead.
    if (style == ButtonStyle::prominent) {
        background = tint;
        hover = tint.lighter(112);
        pressed = tint.darker(115);
        text = Qt::white;
    } else {
        background = QColor(255, 255, 255, 38);
        hover = QColor(255, 255, 255, 56);
        pressed = QColor(255, 255, 255, 26);
        text = tint;
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                         " border-radius: 5px; padding: 3px 9px; min-height: 14px; }"
                                         " QPushButton:hover { background-color: %3; }"
                                         " QPushButton:pressed { background-color: %4; }")
                              .arg(rgba(background), rgba(text), rgba(hover), rgba(pressed)));
    return button;
}

} // namespace kelvara::ui::NoticeStyle
