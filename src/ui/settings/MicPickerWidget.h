#pragma once

#include <QWidget>

class QComboBox;
class QPushButton;

namespace kelvara {
class MicrophoneManager;
}

namespace kelvara::ui {

// The microphone chooser of the Recording section and the Listen tab: "System Default" and every
// listed input device (item data: the device id; none for the default), and a button that lists
// the devices again. Follows the manager; choosing writes the manager's selection.
class MicPickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit MicPickerWidget(MicrophoneManager& mics, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QPushButton* refreshButton() const { return refresh_; }

private:
    void rebuild();

    MicrophoneManager& mics_;
    QComboBox* picker_ = nullptr;
    QPushButton* refresh_ = nullptr;
};

} // namespace kelvara::ui
