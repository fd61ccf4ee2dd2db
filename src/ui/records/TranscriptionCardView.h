#pragma once

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvara {
class TranscriptionCardModel;
}

namespace kelvara::ui {

// The card above the records view: what happens to the meeting in focus, with a retry button for
// a failed or waiting meeting; hidden (with its divider) when there is nothing to say. Binds a
// TranscriptionCardModel; its host calls the model's appear().
class TranscriptionCardView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptionCardView(TranscriptionCardModel& model, QWidget* parent = nullptr);

    QLabel* bodyLabel() const { return body_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* retryButton() const { return retry_; }
    // False while the state is hidden.
    bool hasContent() const;

    // Re-reads the model.
    void refresh();
    // Gives back the room a card that went on its own keeps while the popover stays open.
    void releaseRoom();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    TranscriptionCardModel& model_;
    QWidget* card_;
    QWidget* divider_;
    QProgressBar* progress_;
    QLabel* body_;
    QPushButton* retry_;
    QString lastLogged_;
    bool keptRoom_ = false;
    std::optional<QUuid> readyFor_;
    std::optional<QUuid> keptFor_;
};

} // namespace kelvara::ui
