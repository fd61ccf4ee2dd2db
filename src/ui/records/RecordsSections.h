#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QStyledItemDelegate>

#include <QUuid>

#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace kelvara {
class RecordsModel;
struct Meeting;
struct SearchResult;
} // namespace kelvara

namespace kelvara::ui {

class RecordsView;

// The drop-down's rows: every loaded meeting, or the search results. Rows are drawn by
// PickerRowDelegate straight from the records model, so a long list costs nothing until shown.
class PickerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PickerListModel(RecordsModel& model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    bool showsResults() const { return results_; }
    // Takes the model's current list when it differs from the shown one.
    void sync(bool results);
    const Meeting* meeting(int row) const;
    const SearchResult* result(int row) const;

private:
    RecordsModel& model_;
    bool results_ = false;
    int shownCount_ = 0;
    std::vector<QUuid> shownResults_;
};

class PickerRowDelegate : public QStyledItemDelegate {
public:
    PickerRowDelegate(RecordsModel& model, PickerListModel& rows, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    RecordsModel& model_;
    PickerListModel& rows_;
};

// The sections of the records view that live in its slots: the folder prompt, the delete
// confirmation card, the search bar, the meeting picker, the actions row and the transcript
// header. Widgets only bind to the model.
class RecordsSections : public QObject {
    Q_OBJECT
public:
    RecordsSections(RecordsView& view, RecordsModel& model);

    void refresh();

    // Folder prompt.
    QWidget* folderPrompt = nullptr;
    QPushButton* chooseFolder = nullptr;
    QPushButton* closePrompt = nullptr;
    QLabel* folderPromptError = nullptr;
    // Delete confirmation.
    QWidget* deleteCard = nullptr;
    QLabel* deleteTitle = nullptr;
    QPushButton* deleteCancel = nullptr;
    QProgressBar* deleteBusy = nullptr;
    QPushButton* deleteConfirm = nullptr;
    QPushButton* keepFile = nullptr;
    QPushButton* deleteFileToo = nullptr;
    // Search bar.
    QWidget* searchBar = nullptr;
    QLineEdit* searchField = nullptr;
    QPushButton* clearSearch = nullptr;
    QPushButton* pickerButton = nullptr;
    // Picker.
    QWidget* picker = nullptr;
    QLabel* countLine = nullptr;
    QLabel* noResults = nullptr;
    QListView* list = nullptr;
    PickerListModel* rows = nullptr;
    // Actions row.
    QWidget* actionsRow = nullptr;
    QToolButton* folderMenu = nullptr;
    QWidget* missingFile = nullptr;
    QPushButton* exportAgain = nullptr;
    // Transcript header.
    QWidget* transcriptHeader = nullptr;
    QPushButton* copyButton = nullptr;
    QToolButton* exportButton = nullptr;
    QPushButton* deleteButton = nullptr;

private:
    void buildFolderPrompt();
    void buildDeleteCard();
    void buildSearchBar();
    void buildPicker();
    void buildActionsRow();
    void buildTranscriptHeader();
    void refreshDeleteCard();
    void refreshPicker();
    void refreshActionsRow();
    void chooseRow(const QModelIndex& index);
    void rowMenu(const QPoint& at);

    RecordsView& view_;
    RecordsModel& model_;
    bool pickerChevronUp_ = false;
};

} // namespace kelvara::ui
