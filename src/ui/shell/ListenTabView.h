#pragma once

#include <QTimer>
#include <QWidget>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;

namespace kelvara {
class AppState;
class ListenTabModel;
class MicrophoneManager;
} // namespace kelvara

namespace kelvara::ui {

class LevelMeterWidget;

// The Listen tab: binds ListenTabModel and the shared AppState fields to widgets.
class ListenTabView : public QWidget {
    Q_OBJECT
public:
    ListenTabView(ListenTabModel& model, AppState& state, QWidget* parent = nullptr);

    // For renders: the meters hold still at phase.
    void freezeMeters(double phase);
    QPushButton* recordButton() const { return recordButton_; }
    QLineEdit* titleField() const { return titleField_; }

    // Re-reads everything the tab shows.
    void refresh();
    // Puts the microphone picker under the line naming the microphone in use; that line follows
    // the manager from then on.
    void setMicrophones(MicrophoneManager& mics);
    QWidget* micPicker() const { return micPicker_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildFolderPicker();
    void holdButtonsInPlace();

    ListenTabModel& model_;
    AppState& state_;
    QWidget* micBanner_ = nullptr;
    QFrame* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QFrame* toastRow_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QWidget* deviceRow_ = nullptr;
    QWidget* micPicker_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QFrame* indicator_ = nullptr;
    QWidget* pausedRow_ = nullptr;
    QLabel* pausedText_ = nullptr;
    QWidget* metersRow_ = nullptr;
    LevelMeterWidget* meMeter_ = nullptr;
    LevelMeterWidget* themMeter_ = nullptr;
    QLabel* timerLabel_ = nullptr;
    QComboBox* folderPicker_ = nullptr;
    QFrame* consentRow_ = nullptr;
    QPushButton* consentButton_ = nullptr;
    QFrame* namePrompt_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* saveNameButton_ = nullptr;
    QHBoxLayout* buttonsRow_ = nullptr;
    QSpacerItem* buttonsStrut_ = nullptr; // holds the row at the taller button's height
    QPushButton* recordButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QLabel* pauseShortcut_ = nullptr;
    QTimer clockTimer_;
};

} // namespace kelvara::ui
