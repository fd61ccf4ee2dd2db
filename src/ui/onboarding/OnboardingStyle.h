#pragma once

#include "ui/shell/ShellStyle.h"

#include <QLabel>
#include <QWidget>

class QPushButton;
class QVariantAnimation;

namespace kelvara::ui::OnboardingStyle {

using ShellStyle::TextStyle;

// A wrapping label; plain text unless markdown is asked for (our own "**…**" constants only).
QLabel* wrappedLabel(const QString& text, TextStyle style, ShellColor color, Qt::Alignment alignment,
                     bool markdown = false, QWidget* parent = nullptr);
// A symbol drawn at a point size (44 for step symbols).
QLabel* symbolAt(const QString& name, ShellColor color, int size, QWidget* parent = nullptr);
// The large full-width prominent button in brand teal.
QPushButton* largeProminentButton(const QString& title, QWidget* parent = nullptr);
// A step's heading: the second title size, semibold.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// Adds widget to a vertical layout with the given inset from each side.
void addInset(class QBoxLayout* layout, QWidget* widget, int inset);

// A round spinner: an arc that turns while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    Spinner(int diameter, const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QColor color_;
    int angle_ = 0;
    int timer_ = 0;
    void timerEvent(QTimerEvent* event) override;
};

// A capsule track with a teal capsule over a share of it (clamped to 0…1).
class ProgressCapsule : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCapsule(double fraction, QWidget* parent = nullptr);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
};

// A symbol that can pulse (its opacity breathing) without end.
class PulsingSymbol : public QLabel {
    Q_OBJECT
public:
    PulsingSymbol(const QString& name, ShellColor color, int size, bool pulsing, QWidget* parent = nullptr);
    bool isPulsing() const { return pulse_ != nullptr; }

private:
    QVariantAnimation* pulse_ = nullptr;
};

} // namespace kelvara::ui::OnboardingStyle
