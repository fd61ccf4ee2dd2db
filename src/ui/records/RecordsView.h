#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kelvara {
class RecordsModel;
}

namespace kelvara::ui {

class FileReveal;
class RecordsSections;
class TranscriptView;

// The records view: the sections of the Records tab stacked top to bottom, 12 points apart, each
// shown only while the model says so. Binds a RecordsModel; its host calls the model's appear().
class RecordsView : public QWidget {
    Q_OBJECT
public:
    // Places for the sections built elsewhere; each starts empty and hidden.
    enum class Slot { folderPrompt, deleteConfirmation, search, picker, actionsRow, transcriptHeader };

    explicit RecordsView(RecordsModel& model, QWidget* parent = nullptr);
    ~RecordsView() override;

    // The slot's container: add widgets to its layout and show it.
    QWidget* slot(Slot which) const;
    // The sections that fill the slots.
    RecordsSections* sections() const { return sections_; }

    QWidget* deleteFeedbackBanner() const { return deleteBanner_; }
    QWidget* speechModelCard() const { return modelCard_; }
    QWidget* header() const { return header_; }
    QWidget* emptyState() const { return emptyState_; }
    QFrame* titleRow() const { return titleRow_; }
    QLineEdit* titleField() const { return titleEdit_; }
    QLabel* dateLabel() const { return dateLabel_; }
    QWidget* statusLine() const { return statusLine_; }
    QPushButton* retryButton() const { return statusRetry_; }
    QWidget* transcriptSection() const { return transcriptSection_; }
    TranscriptView* transcript() const { return transcript_; }
    QWidget* privacyWarning() const { return privacyWarning_; }
    QFrame* toast() const { return toast_; }
    QLabel* toastMessage() const { return toastMessage_; }
    QPushButton* revealButton() const { return toastReveal_; }

    // Re-reads the model.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildDeleteBanner();
    void buildSpeechModelCard();
    void buildHeader();
    void buildEmptyState();
    void buildStatusLine();
    void buildTranscript();
    void buildPrivacyWarning();
    void buildToast();
    void refreshTitleRow();
    void refreshSpeechModelCard();
    void refreshStatusLine();
    void refreshToast();
    // The page may be taller than the popover. A new toast (its last block) and a meeting's
    // transcript when it first shows are scrolled into view once laid out (also when the popover
    // opens again after a save panel); once shown, or once the user scrolls by hand, the page is
    // left alone.
    void requestReveal(QWidget* target);
    void queueReveal();
    void reveal();
    QScrollArea* page();

    RecordsModel& model_;
    std::unique_ptr<FileReveal> reveal_;
    QVBoxLayout* stack_;
    QWidget* slots_[6] = {};
    RecordsSections* sections_ = nullptr;

    QWidget* deleteBanner_ = nullptr;
    QLabel* deleteText_ = nullptr;

    QWidget* modelCard_ = nullptr;
    QProgressBar* modelBusy_ = nullptr;
    QProgressBar* modelProgress_ = nullptr;
    QLabel* modelProgressText_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPushButton* transcribeNow_ = nullptr;
    QLabel* modelFailure_ = nullptr;

    QWidget* header_ = nullptr;
    QFrame* titleRow_ = nullptr;
    QLineEdit* titleEdit_ = nullptr;
    QLabel* titleSymbol_ = nullptr;
    QLabel* dateLabel_ = nullptr;
    bool titleRowShown_ = false;

    QWidget* emptyState_ = nullptr;

    QWidget* statusLine_ = nullptr;
    QWidget* audioGroup_ = nullptr;
    QLabel* audioSymbol_ = nullptr;
    QLabel* audioText_ = nullptr;
    QPushButton* statusRetry_ = nullptr;
    QWidget* durationGroup_ = nullptr;
    QLabel* durationText_ = nullptr;

    QWidget* transcriptSection_ = nullptr;
    TranscriptView* transcript_ = nullptr;

    QWidget* privacyWarning_ = nullptr;

    QFrame* toast_ = nullptr;
    QLabel* toastSymbol_ = nullptr;
    QLabel* toastMessage_ = nullptr;
    QPushButton* toastReveal_ = nullptr;
    int revealedToastGeneration_ = 0;
    std::optional<QUuid> transcriptRevealedFor_;
    QPointer<QWidget> revealTarget_;
    bool revealQueued_ = false;
    QPointer<QScrollArea> page_;
};

} // namespace kelvara::ui
