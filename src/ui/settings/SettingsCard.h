#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QVBoxLayout;

namespace kelvara::ui {

// The settings sections' card: content stacked 8 points apart inside a 12-point margin, on the
// brand card colour with a faint outline and rounded corners, as wide as the section.
class SettingsCard : public QFrame {
public:
    explicit SettingsCard(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return content_; }

private:
    QVBoxLayout* content_;
};

// A segmented picker: one checkable segment per title, exactly one checked.
class SegmentedPicker : public QWidget {
public:
    SegmentedPicker(const QStringList& titles, int maximumWidth, QWidget* parent = nullptr);
    // Shows index as the current segment without reporting it as picked.
    void setCurrentIndex(int index);
    int currentIndex() const;
    // Runs with the new index whenever a segment becomes the checked one other than through
    // setCurrentIndex: a click, a key, or an assistive tool's toggle action.
    void onPicked(std::function<void(int)> handler);

private:
    QButtonGroup* group_;
};

// A labelled switch in the settings' look.
QCheckBox* settingsToggle(const QString& title, QWidget* parent = nullptr);

} // namespace kelvara::ui
