#pragma once

#include "core/notices/Brand.h"
#include "core/notices/NoticeColor.h"

#include <QColor>
#include <QFont>

class QPushButton;

namespace kelvara::ui {

// Colours and fonts of the floating panels. The panels keep the dark translucent look of a
// heads-up panel whatever the desktop theme, so their colours are the dark-appearance ones.
namespace NoticeStyle {

QColor color(NoticeColor color);
QColor color(const RgbColor& color);

// The system font at a pixel size (the panels' sizes are in logical pixels) and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

QColor materialBackground();
QColor primaryText();
QColor secondaryText();
// The system red that tints "Stop" and the orange of the countdown symbol.
QColor red();
QColor orange();

enum class ButtonStyle {
    prominent, // filled with the tint, white title
    bordered,  // a light bezel; the tint colours the title
    plain,     // the tinted title alone, like a link
};

// The panels' buttons: small controls, system font 11 medium, never taking focus. The title is
// shown as it stands ("&" is not a mnemonic).
QPushButton* makeButton(const QString& title, ButtonStyle style, const QColor& tint, QWidget* parent = nullptr);

} // namespace NoticeStyle

} // namespace kelvara::ui
