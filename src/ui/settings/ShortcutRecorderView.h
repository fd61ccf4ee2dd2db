#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvara {
class ShortcutRecorderModel;
}

namespace kelvara::ui {

// The shortcut recorder: the shortcut chip, the record / cancel button, the hint or the reset
// button, and the refusal. While recording it watches the application's key events: key-downs
// other than modifiers are consumed, modifier keys pass through. Hiding the control ends the
// recording and stops the watch.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorderView(ShortcutRecorderModel& model, QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    // Whether the application's key events are being watched.
    bool isWatchingKeys() const { return watching_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void setWatching(bool watching);

    ShortcutRecorderModel& model_;
    QLabel* chip_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* error_ = nullptr;
    bool watching_ = false;
};

} // namespace kelvara::ui
