#pragma once

#include <QWidget>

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

private:
    TranscriptionCardModel& model_;
    QWidget* card_;
    QWidget* divider_;
    QProgressBar* progress_;
    QLabel* body_;
    QPushButton* retry_;
    QString lastLogged_;
};

} // namespace kelvara::ui
