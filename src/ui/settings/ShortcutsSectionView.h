/*
 * Declares the Shortcuts section widget. It exposes its two recorder views, and the model's
 * changed signal drives refresh(). The status-line labels are created by addStatus and owned by
 * their cards.
 */
#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace kelvara {
class ShortcutsSectionModel;
}

namespace kelvara::ui {

class ShortcutRecorderView;

// The shortcuts section: the Speak and Listen cards, each with its recorder, status and reason.
class ShortcutsSectionView : public QWidget {
    Q_OBJECT
public:
    ShortcutsSectionView(ShortcutsSectionModel& model, QWidget* parent = nullptr);

    ShortcutRecorderView* speakRecorder() const { return speakRecorder_; }
    ShortcutRecorderView* listenRecorder() const { return listenRecorder_; }

private:
    // The three labels of one card's status: symbol, status text, and a reason that is shown only
    // when the model gives one.
    struct StatusLine {
        QLabel* symbol;
        QLabel* text;
        QLabel* reason;
    };
    StatusLine addStatus(QWidget* card, const QString& name);
    // Static, because it only updates the labels passed in through line.
    static void show(const StatusLine& line, bool active, const QString& status, const std::optional<QString>& reason);
    void refresh();

    ShortcutsSectionModel& model_;
    QLabel* speakTitle_ = nullptr;
    ShortcutRecorderView* speakRecorder_ = nullptr;
    ShortcutRecorderView* listenRecorder_ = nullptr;
    // Value-initialised to null pointers until the constructor fills them with addStatus.
    StatusLine speakStatus_{};
    StatusLine listenStatus_{};
};

} // namespace kelvara::ui
