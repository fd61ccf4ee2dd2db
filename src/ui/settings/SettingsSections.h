/*
 * Declares the widgets for seven settings sections: recording, meeting detection, consent notice,
 * transcription, dictionary, folders and feedback. SettingsView builds each one over a sub-model
 * of SettingsViewModel, or over the MicrophoneManager for recording. Each view keeps its model as
 * a reference member, so the model must outlive the view, and a view can never be pointed at
 * another model. The public accessors return pointers to child widgets. Those widgets are members
 * of the view, and callers must not delete them.
 */
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kelvara {
class ConsentSectionModel;
class DetectionSectionModel;
class DictionarySectionModel;
class FeedbackSectionModel;
class FoldersSectionModel;
class MicrophoneManager;
class SpeechModelSectionModel;
} // namespace kelvara

namespace kelvara::ui {

class MicPickerWidget;

// Heading, the microphone picker and the "Using: " line.
class RecordingSectionView : public QWidget {
    Q_OBJECT
public:
    // Takes the microphone manager by reference. SettingsView builds this view only when the
    // application's services provide one.
    RecordingSectionView(MicrophoneManager& mics, QWidget* parent = nullptr);
    MicPickerWidget* picker() const { return picker_; }
    QLabel* usingLine() const { return using_; }

private:
    void rebind();
    // A reference member, so the manager must stay alive for as long as this view exists.
    MicrophoneManager& mics_;
    MicPickerWidget* picker_ = nullptr;
    QLabel* using_ = nullptr;
};

// The auto-detect switch and the web-meetings row.
class DetectionSectionView : public QWidget {
    Q_OBJECT
public:
    DetectionSectionView(DetectionSectionModel& model, QWidget* parent = nullptr);
    QCheckBox* autoDetect() const { return toggle_; }
    QPushButton* webMeetingsButton() const { return button_; }

private:
    void rebind();
    // The view holds this reference for its whole life, and the model must outlive it.
    DetectionSectionModel& model_;
    QCheckBox* toggle_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* button_ = nullptr;
};

// The name field and the notice's preview.
class ConsentSectionView : public QWidget {
    Q_OBJECT
public:
    ConsentSectionView(ConsentSectionModel& model, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return field_; }
    QLabel* preview() const { return preview_; }

private:
    // This view declares no rebind, unlike most of its siblings. Its only declared state is the
    // model reference and these two widget pointers.
    ConsentSectionModel& model_;
    QLineEdit* field_ = nullptr;
    QLabel* preview_ = nullptr;
};

// The heading and the speech-model row; the row's appearance checks the model.
class TranscriptionSectionView : public QWidget {
    Q_OBJECT
public:
    TranscriptionSectionView(SpeechModelSectionModel& model, QWidget* parent = nullptr);

protected:
    // Overridden so the view can act when it is shown, in addition to when it is built.
    void showEvent(QShowEvent* event) override;

private:
    void rebind();
    // A reference, so the speech-model section model must outlive this view.
    SpeechModelSectionModel& model_;
    QLabel* icon_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* trailing_ = nullptr;
};

// The collapsible dictionary: add field, term list, count and reset.
class DictionarySectionView : public QWidget {
    Q_OBJECT
public:
    DictionarySectionView(DictionarySectionModel& model, QWidget* parent = nullptr);
    QToolButton* disclosure() const { return disclosure_; }
    QLineEdit* termField() const { return field_; }
    QPushButton* addButton() const { return add_; }

private:
    void rebind();
    // Declared next to rebind. shownTerms_ and listBuilt_ are its likely bookkeeping, but only the
    // declarations are here.
    void rebuildList();
    DictionarySectionModel& model_;
    QToolButton* disclosure_ = nullptr;
    QLabel* chevron_ = nullptr;
    QWidget* content_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* listHolder_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* count_ = nullptr;
    // Starts empty. Its contents are managed by the class's unshown definitions.
    QStringList shownTerms_;
    // False until set by the class's own code. The default member initialiser makes a fresh view
    // start unbuilt.
    bool listBuilt_ = false;
};

// Folders with their paths, the add-folder card, the removal confirmation and the export format.
class FoldersSectionView : public QWidget {
    Q_OBJECT
public:
    FoldersSectionView(FoldersSectionModel& model, QWidget* parent = nullptr);
    QComboBox* formatPicker() const { return format_; }

private:
    void rebind();
    // Both row builders take an int index and return a new row widget for it.
    QWidget* plainRow(int index);
    QWidget* confirmationRow(int index);
    FoldersSectionModel& model_;
    QPushButton* addButton_ = nullptr;
    QFrame* card_ = nullptr;
    QLabel* cardError_ = nullptr;
    QWidget* list_ = nullptr;
    // Non-owning pointer to the folder list's layout. It stays null until the constructor sets it.
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QComboBox* format_ = nullptr;
};

// The feedback form with its send row, failure block and version line.
class FeedbackSectionView : public QWidget {
    Q_OBJECT
public:
    FeedbackSectionView(FeedbackSectionModel& model, QWidget* parent = nullptr);
    QPlainTextEdit* messageField() const { return message_; }
    QPushButton* sendButton() const { return send_; }

private:
    void rebind();
    // The feedback model is held by reference for the view's whole life.
    FeedbackSectionModel& model_;
    QLabel* caption_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    QLineEdit* reply_ = nullptr;
    QCheckBox* diagnostics_ = nullptr;
    QPushButton* send_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* thanks_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureText_ = nullptr;
    QLabel* version_ = nullptr;
};

} // namespace kelvara::ui
