#pragma once


#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kelvara::ui {

// The Records tab's text styles, colours and controls, on top of the popover's own table: the
// styles it lacks are derived from the popover's sizes. Dark appearance, as the popover.
namespace RecordsStyle {

// The platform's text styles as pixel sizes.
enum class TextStyle { title3, headline, body, callout, subheadline, caption, caption2 };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
int pixelSize(TextStyle style);

QColor teal();
QColor card();
QColor orange();
QColor red();
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
// A colour at a fraction of its opacity (0.06 for 6 %).
QColor withOpacity(QColor color, double opacity);

// A label holding a symbol from the one symbol table, at the text style's size.
QLabel* symbolLabel(const QString& symbol, const QColor& color, TextStyle style, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& symbol, const QColor& color, TextStyle style);
// A label for text that comes from meetings or the system: plain text, never rich text.
QLabel* textLabel(const QString& text, TextStyle style, const QColor& color, bool wrap, QWidget* parent = nullptr,
                  QFont::Weight weight = QFont::Normal);

void setTextColor(QLabel* label, const QColor& color);

enum class ProgressKind { determinate, indeterminate };
// A thin teal bar: determinate ones are at most 120 points wide (values 0…1000), indeterminate
// ones a small busy bar.
QProgressBar* progressBar(QWidget* parent, ProgressKind kind);

enum class ButtonStyle { bordered, borderedProminent, plain, link };
// A small control; symbol (optional) leads the title.
QPushButton* button(const QString& title, ButtonStyle style, TextStyle text, QWidget* parent = nullptr,
                    const QString& symbol = QString(), const QColor& tint = QColor());

// The style sheet of a rounded box filled with color.
QString roundedBox(const QColor& color, int radius);

} // namespace RecordsStyle

} // namespace kelvara::ui
