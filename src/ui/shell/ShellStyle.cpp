/*
 * Maps the shell's text styles and colour roles to fonts and colours, and builds the dark widgets
 * and style sheets the popover's views share. pixelSize and color are the base tables, and every
 * factory here reads sizes and colours through them. Style sheets take colours as strings made by
 * rgba() and images as PNG files written once by sheetImage. Widgets that get their own sheet are
 * matched through an object name, so the sheet reaches only them. Button titles have '&' doubled
 * when made, and controlName undoes that when a control is named in a log.
 */
#include "ui/shell/ShellStyle.h"

#include "core/notices/Brand.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SymbolIcons.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::ui::ShellStyle {

// Body and headline share 14 px, and callout and subheadline share 13 px; font() tells headline
// apart by weight. A value outside the enum falls out of the switch and gets 13.
int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::caption2: return 11;
    case TextStyle::caption: return 12;
    case TextStyle::callout: return 13;
    case TextStyle::body: return 14;
    case TextStyle::headline: return 14;
    case TextStyle::subheadline: return 13;
    case TextStyle::title2: return 19;
    }
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight)
{
    // Only a headline asked for at Normal becomes DemiBold, so it stands apart from body at the
    // same 14 px. Any other weight the caller gives is kept as given.
    if (style == TextStyle::headline && weight == QFont::Normal)
        weight = QFont::DemiBold;
    return NoticeStyle::font(pixelSize(style), weight);
}

// Primary, secondary and tertiary are white at falling alpha (230, 140 and 90 of 255), for text on
// the dark window. Accent and blue give the same system blue.
QColor color(ShellColor c)
{
    switch (c) {
    case ShellColor::primary: return QColor(255, 255, 255, 230);
    case ShellColor::secondary: return QColor(255, 255, 255, 140);
    case ShellColor::accent: return NoticeStyle::color(NoticeColor::systemBlue);
    case ShellColor::red: return NoticeStyle::color(NoticeColor::systemRed);
    case ShellColor::orange: return NoticeStyle::color(NoticeColor::systemOrange);
    case ShellColor::green: return NoticeStyle::color(NoticeColor::systemGreen);
    case ShellColor::blue: return NoticeStyle::color(NoticeColor::systemBlue);
    case ShellColor::brandTeal: return NoticeStyle::color(Brand::teal);
    case ShellColor::tertiary: return QColor(255, 255, 255, 90);
    }
    return Qt::white;
}

// The opacity replaces the colour's own alpha instead of scaling it. color(primary, 0.5) has alpha
// 0.5, not 230/255 × 0.5. rgba(c, opacity) is the one that multiplies.
QColor color(ShellColor c, double opacity)
{
    QColor result = color(c);
    result.setAlphaF(float(opacity));
    return result;
}

QColor windowBackground() { return QColor(30, 30, 32); }

// The palette covers what the style sheet leaves unset, such as placeholder text and highlight.
// Base and Button are a step lighter than Window, so fields and buttons stand out from the
// background.
QPalette popoverPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, windowBackground());
    dark.setColor(QPalette::WindowText, color(ShellColor::primary));
    dark.setColor(QPalette::Base, QColor(44, 44, 46));
    dark.setColor(QPalette::Text, color(ShellColor::primary));
    dark.setColor(QPalette::Button, QColor(58, 58, 60));
    dark.setColor(QPalette::ButtonText, color(ShellColor::primary));
    dark.setColor(QPalette::PlaceholderText, color(ShellColor::secondary));
    dark.setColor(QPalette::Highlight, color(ShellColor::accent));
    return dark;
}
QColor cardBackground() { return NoticeStyle::color(Brand::card); }

namespace {
// Style sheets take images only by file name: the few glyphs they need are drawn once per run.
QString sheetImage(const QString& symbol, const QColor& tint, int size)
{
    // The directory is static, so it is made on the first call and kept for the rest of the run. A
    // file is named by symbol and ARGB hex without '#', e.g. "checkmark-ffffffff.png", so each
    // symbol and tint pair is drawn once. The size is not part of the name, so the first size
    // drawn for a pair is the one every later call gets.
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/%1-%2.png").arg(symbol, tint.name(QColor::HexArgb).mid(1));
    if (dir.isValid() && !QFile::exists(path))
        SymbolIcons::pixmap(symbol, tint, size, 2.0).save(path);
    // Style sheet url() values take forward slashes, whatever the platform's separator.
    return QDir::fromNativeSeparators(path);
}
} // namespace

QString popoverStyleSheet()
{
    const QString primary = rgba(color(ShellColor::primary));
    const QString tertiary = rgba(color(ShellColor::tertiary));
    const QString teal = rgba(color(ShellColor::brandTeal));
    const QString selected = rgba(color(ShellColor::brandTeal, 0.35));
    const QString field = QStringLiteral("rgba(255,255,255,0.07)");
    const QString line = QStringLiteral("rgba(255,255,255,0.16)");
    const QString hover = QStringLiteral("rgba(255,255,255,0.12)");
    const QString card = rgba(cardBackground());
    const QString chevron = sheetImage(QStringLiteral("chevron.down"), color(ShellColor::secondary), 10);
    const QString check = sheetImage(QStringLiteral("checkmark"), Qt::white, 10);
    // The first arg() fills %1 to %9. The second fills the lowest markers still left, %10, %11 and
    // %12, in its own argument order, so the two calls must keep matching the markers. %5 is the
    // brighter line colour, used for hover and for check box borders.
    return QStringLiteral(
               "QWidget#popover { background-color: %1; }"
               " QComboBox { background-color: %2; color: %3; border: 1px solid %4; border-radius: 6px; padding: 3px 22px 3px 8px;"
               " combobox-popup: 0; }"
               " QComboBox:hover, QComboBox:on { border-color: %5; }"
               " QComboBox:disabled { color: %6; }"
               " QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none; }"
               " QComboBox::down-arrow { image: url(%7); width: 10px; height: 10px; }"
               " QComboBox QAbstractItemView { background-color: %8; color: %3; border: 1px solid %4; outline: 0;"
               " selection-background-color: %9; selection-color: %3; padding: 2px; }"
               " QComboBox QAbstractItemView::item { padding: 3px 8px; border: none; border-radius: 4px; }"
               " QComboBox QAbstractItemView::item:selected { background-color: %9; }"
               " QComboBoxPrivateContainer { background-color: %8; border: 1px solid %4; }"
               " QCheckBox { color: %3; spacing: 6px; }"
               " QCheckBox:disabled { color: %6; }"
               " QCheckBox::indicator { width: 14px; height: 14px; border-radius: 4px; border: 1px solid %5; background-color: %2; }"
               " QCheckBox::indicator:hover { border-color: %10; }"
               " QCheckBox::indicator:checked { background-color: %10; border-color: %10; image: url(%11); }"
               " QCheckBox::indicator:disabled { border-color: %4; background-color: transparent; }"
               " QCheckBox::indicator:checked:disabled { background-color: %9; border-color: transparent; }"
               " QMenu { background-color: %8; color: %3; border: 1px solid %4; padding: 4px; }"
               " QMenu::item { padding: 4px 18px 4px 10px; border-radius: 4px; }"
               " QMenu::item:selected { background-color: %9; }"
               " QMenu::item:disabled { color: %6; }"
               " QMenu::separator { height: 1px; background-color: %4; margin: 4px 6px; }"
               " QToolButton#exportButton { color: %3; background-color: transparent; border: 1px solid %4; border-radius: 5px;"
               " padding: 2px 20px 2px 6px; }"
               " QToolButton#exportButton:hover, QToolButton#exportButton:open, QToolButton#exportButton:pressed"
               " { background-color: %12; color: %3; }"
               " QToolButton#exportButton::menu-button { border: none; border-left: 1px solid %4; width: 16px; }"
               " QToolButton#exportButton::menu-arrow { image: url(%7); width: 9px; height: 9px; }"
               " QPlainTextEdit, QTextEdit { selection-background-color: %9; }"
               " QPlainTextEdit:disabled, QLineEdit:disabled { color: %6; background-color: transparent; border: 1px dashed %4; }"
               " QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
               " QScrollBar::handle:vertical { background-color: rgba(255,255,255,0.22); border-radius: 2px; min-height: 24px; }"
               " QScrollBar::handle:vertical:hover { background-color: rgba(255,255,255,0.35); }"
               " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"
               " QToolTip { background-color: %8; color: %3; border: 1px solid %4; }")
        .arg(rgba(windowBackground()), field, primary, line, QStringLiteral("rgba(255,255,255,0.30)"), tertiary, chevron, card, selected)
        .arg(teal, check, hover);
}

void applyPopoverLook(QWidget* top)
{
    // The palette goes on first; the sheet then overrides the controls it names, and the palette
    // still serves everything the sheet leaves out.
    top->setPalette(popoverPalette());
    top->setStyleSheet(popoverStyleSheet());
}

QString rgba(const QColor& c, double opacity)
{
    // Alpha is the colour's own alpha times opacity, written with three decimals. Primary (alpha
    // 230) at 1.0 gives "rgba(255,255,255,0.902)", and white at 0.3 gives
    // "rgba(255,255,255,0.300)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF() * opacity, 0, 'f', 3);
}

QLabel* label(const QString& text, TextStyle style, ShellColor c, QFont::Weight weight, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // The format is set before the text, so a '<' in the text is shown as written and never read
    // as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(style, weight));
    // Only WindowText changes; the rest of the label's palette is kept, including what it
    // inherited from the popover.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color(c));
    l->setPalette(p);
    return l;
}

QLabel* symbol(const QString& name, ShellColor c, TextStyle style, QWidget* parent)
{
    auto* l = new QLabel(parent);
    setSymbol(l, name, c, style);
    return l;
}

void setSymbol(QLabel* l, const QString& name, ShellColor c, TextStyle style)
{
    // The pixmap is drawn at the label's pixel ratio at the time of the call. It is not redrawn
    // here when that ratio later changes.
    const qreal dpr = l->devicePixelRatioF();
    l->setPixmap(SymbolIcons::pixmap(name, color(c), pixelSize(style), dpr));
    // The box is the glyph size plus 2 px, e.g. caption 12 px gives a 14 × 14 label.
    l->setFixedSize(pixelSize(style) + 2, pixelSize(style) + 2);
}

QFrame* tintedFrame(const QColor& background, int radius, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    setFrameBackground(frame, background, radius);
    return frame;
}

void setFrameBackground(QFrame* frame, const QColor& background, int radius, const QColor& outline)
{
    // The counter is shared by every frame, so generated names run "tinted1", "tinted2" and so on
    // and never repeat in a run. The selector QFrame#name then styles this frame and not the
    // frames inside it. A frame that already has a name keeps it.
    static int counter = 0;
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("tinted%1").arg(++counter));
    QString sheet = QStringLiteral("QFrame#%1 { background-color: %2; border-radius: %3px;")
                        .arg(frame->objectName(), rgba(background))
                        .arg(radius);
    // The default outline is an invalid QColor, so no border is written. The rule's closing brace
    // is added only after this optional part.
    if (outline.isValid())
        sheet += QStringLiteral(" border: 1px solid %1;").arg(rgba(outline));
    frame->setStyleSheet(sheet + QStringLiteral(" }"));
}

void setButtonLook(QPushButton* b, ButtonKind kind, const QColor& tint)
{
    // Text takes the tint for every kind but prominent, which fills the background with the tint
    // and writes white on it.
    QColor background, hover, text = tint;
    switch (kind) {
    case ButtonKind::prominent:
        background = tint;
        // lighter(112) makes the hover colour 12% brighter than the fill.
        hover = tint.lighter(112);
        text = Qt::white;
        break;
    case ButtonKind::bordered:
        background = QColor(255, 255, 255, 38);
        hover = QColor(255, 255, 255, 56);
        break;
    case ButtonKind::plain:
    case ButtonKind::link:
        background = Qt::transparent;
        hover = QColor(255, 255, 255, 20);
        break;
    }
    // Plain and link buttons get almost no padding, so they sit like text; the filled kinds get 4
    // × 10 px.
    const QString padding = kind == ButtonKind::plain || kind == ButtonKind::link ? QStringLiteral("2px 2px") : QStringLiteral("4px 10px");
    // Markers: %1 fill, %2 text, %3 hover, %4 padding, %5 disabled text (white at 0.3), %6
    // disabled fill. A prominent button's fill drops to 0.35 of its alpha when disabled; the other
    // kinds keep theirs.
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 5px; padding: %4; }"
                                    " QPushButton:hover { background-color: %3; }"
                                    " QPushButton:disabled { color: %5; background-color: %6; }")
                         .arg(rgba(background), rgba(text), rgba(hover), padding, rgba(QColor(255, 255, 255), 0.3),
                              rgba(background, kind == ButtonKind::prominent ? 0.35 : 1.0)));
}

QPushButton* button(const QString& title, ButtonKind kind, ShellColor tint, TextStyle style, QWidget* parent)
{
    QString escaped = title;
    // '&' is doubled so Qt shows it as written instead of taking the next letter as a shortcut,
    // e.g. "Save & Close" becomes "Save && Close". controlName turns it back.
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    auto* b = new QPushButton(escaped, parent);
    b->setFont(font(style, kind == ButtonKind::prominent ? QFont::Medium : QFont::Normal));
    b->setCursor(Qt::PointingHandCursor);
    // With NoFocus, a click leaves keyboard focus where it was, for example in a text field.
    b->setFocusPolicy(Qt::NoFocus);
    setButtonLook(b, kind, color(tint));
    return b;
}

QLineEdit* textField(const QString& placeholder, TextStyle style, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(font(style));
    // The field keeps one fixed fill and border; on focus only the border changes, to the accent
    // colour.
    field->setStyleSheet(QStringLiteral("QLineEdit { background-color: rgba(255,255,255,0.07); color: %1;"
                                        " border: 1px solid rgba(255,255,255,0.18); border-radius: 5px; padding: 4px 6px; }"
                                        " QLineEdit:focus { border-color: %2; }")
                             .arg(rgba(color(ShellColor::primary)), rgba(color(ShellColor::accent))));
    return field;
}

QHBoxLayout* rowLayout(QWidget* owner, int spacing, int margin)
{
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* columnLayout(QWidget* owner, int spacing, int margin)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // The sheet has no selector, so it applies to this line, which has no children.
    line->setStyleSheet(QStringLiteral("background-color: rgba(255,255,255,0.12);"));
    return line;
}

QString controlName(const QWidget* control)
{
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    // A button is named by its text when it has one; every other control starts from its
    // accessible name. Whichever name is picked has "&&" made "&", e.g. "Save && Close" logs as
    // "Save & Close".
    QString name = button && !button->text().isEmpty() ? button->text() : control->accessibleName();
    if (name.isEmpty())
        name = control->objectName();
    return name.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

} // namespace kelvara::ui::ShellStyle
