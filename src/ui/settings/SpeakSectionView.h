#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kelvara {
class SpeakSectionModel;
}

namespace kelvara::ui {

class SegmentedPicker;

// The Speak section: the switch, the mode and clean-up pickers, and the clean-up caption with its
// settings link.
class SpeakSectionView : public QWidget {
    Q_OBJECT
public:
    SpeakSectionView(SpeakSectionModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    SpeakSectionModel& model_;
    QCheckBox* enabled_ = nullptr;
    SegmentedPicker* mode_ = nullptr;
    SegmentedPicker* cleanup_ = nullptr;
    QWidget* captionRow_ = nullptr;
    QLabel* modeCaption_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* openSettings_ = nullptr;
};

} // namespace kelvara::ui
