/*
 * Draws a row of rounded bars whose heights come from barHeight, given each bar's index, the
 * meter's height, a phase and the level read through the stored callback. While the widget is
 * shown and not frozen, a timer redraws it every 100 ms with a new random phase in [0, 1). freeze
 * pins the phase and stops that timer for good. The two factories differ only in which level of
 * the shared store they read.
 */
#include "ui/shell/LevelMeterWidget.h"

#include "core/capture/AudioLevelStore.h"
#include "core/shell/BarHeight.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace kelvara::ui {

namespace {
constexpr double barWidth = 3.5;
constexpr double barSpacing = 3;
} // namespace

LevelMeterWidget::LevelMeterWidget(std::function<float()> level, int barCount, int height, const QColor& color, QWidget* parent)
    : QWidget(parent), level_(std::move(level)), barCount_(std::max(0, barCount)), height_(height), color_(color)
{
    // The size is fixed once from sizeHint, so the bar count and height given here decide the
    // widget's footprint for its whole life.
    setFixedSize(sizeHint());
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = QRandomGenerator::global()->generateDouble();
        update();
    });
}

LevelMeterWidget* LevelMeterWidget::microphone(int barCount, int height, const QColor& color, QWidget* parent)
{
    return new LevelMeterWidget([] { return AudioLevelStore::shared().lastPowerLevel(); }, barCount, height, color, parent);
}

LevelMeterWidget* LevelMeterWidget::systemAudio(int barCount, int height, const QColor& color, QWidget* parent)
{
    return new LevelMeterWidget([] { return AudioLevelStore::shared().lastSystemPowerLevel(); }, barCount, height, color, parent);
}

void LevelMeterWidget::freeze(double phase)
{
    frozen_ = true;
    phase_ = phase;
    timer_.stop();
    update();
}

QSize LevelMeterWidget::sizeHint() const
{
    // Bars plus the gaps between them, rounded up: 6 bars give 6 × 3.5 + 5 × 3 = 36, and 4 bars
    // give 14 + 9 = 23. No bars gives 0.
    const double width = barCount_ > 0 ? barCount_ * barWidth + (barCount_ - 1) * barSpacing : 0;
    return QSize(int(std::ceil(width)), height_);
}

void LevelMeterWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no callback the bars are drawn from a level of -160 dB.
    const float level = level_ ? level_() : -160.0f;
    for (int i = 0; i < barCount_; ++i) {
        const double h = barHeight(i, height_, phase_, level);
        QColor c = color_;
        // Opacity rises with height, from 0.7 for a flat bar to 1.0 for a full-height one; a
        // half-height bar gets 0.85.
        c.setAlphaF(float(h / height_ * 0.3 + 0.7));
        QPainterPath bar;
        // Bar i starts at x = i × 6.5 and is centred vertically, so it grows up and down from the
        // middle.
        bar.addRoundedRect(QRectF(i * (barWidth + barSpacing), (height_ - h) / 2, barWidth, h), 2, 2);
        painter.fillPath(bar, c);
    }
}

void LevelMeterWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A frozen meter stays still when it is shown again.
    if (!frozen_)
        timer_.start();
}

void LevelMeterWidget::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace kelvara::ui
