#pragma once

#include "core/shell/ShellColor.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kelvara::ui {

// The popover's look: text styles, colours and the few building blocks its views share. The
// popover is always dark, whatever the desktop theme.
namespace ShellStyle {

enum class TextStyle { caption2, caption, callout, body, headline, subheadline, title2 };

// The one table from text styles to font sizes (pixels), at the popover's large type size.
int pixelSize(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QColor color(ShellColor color);
// The colour at an opacity (0…1), for tinted backgrounds.
QColor color(ShellColor color, double opacity);
QColor windowBackground();
// The popover's dark palette for its widgets (fields, buttons, placeholders).
QPalette popoverPalette();
// The controls' look on the dark popover (pickers, check boxes, menus, text fields, scroll bars),
// one sheet for the whole window so no control falls back to a light desktop look.
QString popoverStyleSheet();
// The palette and the sheet on a popover's top widget (the popover itself, or a render's host).
void applyPopoverLook(QWidget* top);
QColor cardBackground();
// "rgba(r,g,b,a)" for style sheets, with alpha in 0…1 opacity.
QString rgba(const QColor& color, double opacity = 1.0);

// A plain-text label (meeting text is never read as markup).
QLabel* label(const QString& text, TextStyle style, ShellColor color = ShellColor::primary,
              QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// A symbol drawn through SymbolIcons at the text style's size.
QLabel* symbol(const QString& name, ShellColor color, TextStyle style, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& name, ShellColor color, TextStyle style);
// A tinted background with rounded corners; its children keep their own look.
QFrame* tintedFrame(const QColor& background, int radius, QWidget* parent = nullptr);
void setFrameBackground(QFrame* frame, const QColor& background, int radius, const QColor& outline = {});

enum class ButtonKind { prominent, bordered, plain, link };
QPushButton* button(const QString& title, ButtonKind kind, ShellColor tint, TextStyle style, QWidget* parent = nullptr);
void setButtonLook(QPushButton* button, ButtonKind kind, const QColor& tint);
// A bordered one-line text field in the popover's look.
QLineEdit* textField(const QString& placeholder, TextStyle style, QWidget* parent = nullptr);
// Box layouts with the given spacing and equal margins, set on owner (none: for nesting).
QHBoxLayout* rowLayout(QWidget* owner, int spacing, int margin = 0);
QVBoxLayout* columnLayout(QWidget* owner, int spacing, int margin = 0);
// What a user would call a control in a log: its title as shown ("&&" as "&"), else its
// accessible name, else its object name.
QString controlName(const QWidget* control);

// A thin horizontal line.
QFrame* divider(QWidget* parent = nullptr);

} // namespace ShellStyle

} // namespace kelvara::ui
