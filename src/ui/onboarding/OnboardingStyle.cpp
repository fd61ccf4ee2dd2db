/*
 * Shared building blocks for the onboarding steps: factories that configure ShellStyle labels and
 * buttons, plus three self-painted widgets. Spinner turns its arc on a timer that runs only while
 * it is shown. ProgressCapsule paints a fraction fixed at construction, and PulsingSymbol loops an
 * opacity animation when asked to.
 */
#include "ui/onboarding/OnboardingStyle.h"

#include "ui/notices/SymbolIcons.h"
#include "ui/shell/MarkdownLabel.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimerEvent>
#include <QVariantAnimation>

namespace kelvara::ui::OnboardingStyle {

namespace {
// Markdown joins single line breaks into spaces and shows no gap between paragraphs; our texts
// mean every break as a line break and an empty line as one.
QString hardBreaks(QString text)
{
    // The blank-line replacement must come first, because afterwards every newline has two spaces
    // before it and no bare double newline is left to find. For example, "a\n\nb\nc" becomes "a
    // \n&nbsp;  \nb\nc" here, then "a  \n&nbsp;  \nb  \nc" after the next line, whose lookbehind
    // skips newlines already preceded by two spaces.
    text.replace(QStringLiteral("\n\n"), QStringLiteral("  \n&nbsp;  \n"));
    text.replace(QRegularExpression(QStringLiteral("(?<!  )\n")), QStringLiteral("  \n"));
    return text;
}
} // namespace

QLabel* wrappedLabel(const QString& text, TextStyle style, ShellColor color, Qt::Alignment alignment, bool markdown,
                     QWidget* parent)
{
    QLabel* label = ShellStyle::label(QString(), style, color, QFont::Normal, parent);
    if (markdown) {
        setMarkdownText(label, hardBreaks(text));
    } else {
        label->setText(text);
    }
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

QLabel* symbolAt(const QString& name, ShellColor color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::pixmap(name, ShellStyle::color(color), size, label->devicePixelRatioF()));
    // The label box is two points larger than the glyph size in each direction.
    label->setFixedSize(size + 2, size + 2);
    return label;
}

QPushButton* largeProminentButton(const QString& title, QWidget* parent)
{
    QPushButton* button = ShellStyle::button(title, ShellStyle::ButtonKind::prominent, ShellColor::brandTeal,
                                             TextStyle::body, parent);
    button->setMinimumHeight(36);
    // Expanding horizontally so the button fills the width its layout gives it, at a fixed height.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    QLabel* label = ShellStyle::label(text, TextStyle::title2, ShellColor::primary, QFont::DemiBold, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

void addInset(QBoxLayout* layout, QWidget* widget, int inset)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(inset, 0, inset, 0);
    row->addWidget(widget);
    layout->addLayout(row);
}

Spinner::Spinner(int diameter, const QColor& color, QWidget* parent) : QWidget(parent), diameter_(diameter), color_(color)
{
    setFixedSize(diameter, diameter);
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Guarded so a repeated show event does not start a second timer.
    if (!timer_)
        timer_ = startTimer(50);
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (timer_)
        killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_)
        return QWidget::timerEvent(event);
    // 30 degrees every 50 ms, so a full turn takes 12 ticks, or 600 ms.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen width is an eighth of the diameter but at least 2: a diameter of 16 gives 2, and 20
    // gives 2.5. The box is inset by that width so the stroke stays inside the widget.
    const qreal width = qMax(2.0, diameter_ / 8.0);
    const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = color_;
    track.setAlphaF(0.2f);
    p.setPen(QPen(track, width));
    p.drawEllipse(box);
    p.setPen(QPen(color_, width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles counterclockwise in sixteenths of a degree, so the negated start moves
    // the 100-degree arc clockwise as angle_ grows.
    p.drawArc(box, -angle_ * 16, 100 * 16);
}

ProgressCapsule::ProgressCapsule(double fraction, QWidget* parent)
    : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0))
{
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressCapsule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(track, QColor(255, 255, 255, 31));
    const qreal filled = width() * fraction_;
    // A zero fraction paints only the track.
    if (filled <= 0)
        return;
    QPainterPath bar;
    // The horizontal corner radius is capped at half the filled width so a thin sliver stays a
    // valid rounded shape. For example, width 300 at fraction 0.01 fills 3 points with an x radius
    // of 1.5 instead of 4.
    bar.addRoundedRect(QRectF(0, 0, filled, height()), qMin(radius, filled / 2), radius);
    p.fillPath(bar, ShellStyle::color(ShellColor::brandTeal));
}

PulsingSymbol::PulsingSymbol(const QString& name, ShellColor color, int size, bool pulsing, QWidget* parent)
    : QLabel(parent)
{
    setPixmap(SymbolIcons::pixmap(name, ShellStyle::color(color), size, devicePixelRatioF()));
    setFixedSize(size + 2, size + 2);
    // Without pulsing, pulse_ stays null, which is what isPulsing() reports.
    if (!pulsing)
        return;
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(1.0);
    // Opacity goes from 1 to 0.45 at the halfway point and back to 1 over 1400 ms, repeated
    // forever by the loop count of -1.
    pulse_->setKeyValueAt(0.5, 0.45);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(1400);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    pulse_->start();
}

} // namespace kelvara::ui::OnboardingStyle
