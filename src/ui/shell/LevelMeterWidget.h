#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kelvara::ui {

// A small bar meter that shows sound arriving: barCount bars, height points tall, redrawn ten
// times a second with a fresh random phase from the latest level (dB) that level() reads.
class LevelMeterWidget : public QWidget {
    Q_OBJECT
public:
    LevelMeterWidget(std::function<float()> level, int barCount, int height, const QColor& color, QWidget* parent = nullptr);
    // The microphone's and the system audio's latest levels, from the shared level store.
    static LevelMeterWidget* microphone(int barCount, int height, const QColor& color, QWidget* parent = nullptr);
    static LevelMeterWidget* systemAudio(int barCount, int height, const QColor& color, QWidget* parent = nullptr);

    // Fixes the phase and stops the animation (renders).
    void freeze(double phase);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::function<float()> level_;
    int barCount_;
    int height_;
    QColor color_;
    double phase_ = 0;
    bool frozen_ = false;
    QTimer timer_;
};

} // namespace kelvara::ui
