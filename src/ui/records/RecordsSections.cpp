/*
 * Builds the records view's sections (folder prompt, delete confirmation, search bar, meeting
 * picker, folder actions row and transcript header) into the view's slots. Their buttons and
 * fields are wired straight to RecordsModel actions. Every RecordsModel::changed signal runs
 * refresh(), which reads the model's state back and shows, hides and fills each slot. The picker
 * list is backed by PickerListModel, which exposes either recent meetings or search results by
 * row. PickerRowDelegate paints those rows by asking the list model for the meeting or result at
 * each row.
 */
#include "ui/records/RecordsSections.h"

#include "core/records/RecordsModel.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/records/RecordsStyle.h"
#include "ui/records/RecordsView.h"
#include "ui/shell/ShellStyle.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

namespace {

// Cap on the picker list's height in pixels. refreshPicker stops measuring rows once this is
// reached.
constexpr int pickerMaxHeight = 320;

QFrame* roundedFrame(QWidget* parent, const QString& name, const QColor& background, int radius)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    ShellStyle::setFrameBackground(frame, background, radius);
    return frame;
}

// Menu texts treat "&" as a shortcut marker; a folder's name is shown as typed.
QString menuText(const QString& text)
{
    // Works on a copy so the caller's string is untouched. For example, "R&D" becomes "R&&D",
    // which a menu shows as "R&D".
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A margin-free horizontal layout, so nested rows line up with their parent's content edges.
QHBoxLayout* row(QWidget* parent, int spacing)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A one-line plain-text label that shortens its text in the middle to the width it is given.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // Expanding lets the label take spare width in its row. The 40 px minimum keeps some text
        // visible when squeezed.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    void setFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        elide();
    }
    // Reports the width of the whole text, so layouts offer room for it unelided. Elision only
    // happens when less width is actually given.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // The elided text depends on the current width, so it is recomputed after every resize.
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }
    QString full_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Picker rows

PickerListModel::PickerListModel(RecordsModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

int PickerListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no index has children.
    if (parent.isValid())
        return 0;
    // Both counts are snapshots from the last sync(), not the live sizes of the model's vectors.
    return results_ ? int(shownResults_.size()) : shownCount_;
}

QVariant PickerListModel::data(const QModelIndex& index, int role) const
{
    // Only display and accessible text are provided. The look of each row comes entirely from
    // PickerRowDelegate.
    if (role != Qt::AccessibleTextRole && role != Qt::DisplayRole)
        return {};
    // meeting() is null in results mode, so result() decides there.
    if (const Meeting* m = meeting(index.row()))
        return m->title;
    if (const SearchResult* r = result(index.row()))
        return r->meetingTitle;
    return {};
}

void PickerListModel::sync(bool results)
{
    // In results mode the ids of the current search results are compared with those last shown. An
    // identical list in the same order returns without a reset, so the view keeps its scroll
    // position. A changed or reordered list resets.
    if (results) {
        std::vector<QUuid> ids;
        for (const SearchResult& r : model_.searchResults())
            ids.push_back(r.id);
        if (results_ && ids == shownResults_)
            return;
        beginResetModel();
        results_ = true;
        shownResults_ = std::move(ids);
        endResetModel();
        return;
    }
    // Meetings mode always resets and takes a fresh count of the recent meetings.
    beginResetModel();
    results_ = false;
    shownResults_.clear();
    shownCount_ = int(model_.recentMeetings().size());
    endResetModel();
}

const Meeting* PickerListModel::meeting(int row) const
{
    const auto& meetings = model_.recentMeetings();
    // Checked against both the synced count and the live vector, so a row stays in bounds even if
    // the vector shrank after the last sync.
    if (results_ || row < 0 || row >= shownCount_ || row >= int(meetings.size()))
        return nullptr;
    return &meetings[size_t(row)];
}

const SearchResult* PickerListModel::result(int row) const
{
    const auto& results = model_.searchResults();
    // The entry returned is the live search result at that row. It is not looked up by the stored
    // id.
    if (!results_ || row < 0 || row >= int(shownResults_.size()) || row >= int(results.size()))
        return nullptr;
    return &results[size_t(row)];
}

PickerRowDelegate::PickerRowDelegate(RecordsModel& model, PickerListModel& rows, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), rows_(rows)
{
}

QSize PickerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int callout = QFontMetrics(font(TextStyle::callout)).height();
    const int caption = QFontMetrics(font(TextStyle::caption)).height();
    // Height is 7 top padding + title + 3 gap + date + 7 bottom padding + 1 separator line. With a
    // 16 px callout and 13 px caption that gives 47. A waiting meeting adds 3 + a caption2 line; a
    // snippet adds 3 + two caption lines.
    int height = 7 + callout + 3 + caption + 7 + 1;
    if (const Meeting* m = rows_.meeting(index.row())) {
        if (m->status == MeetingStatus::needsModel)
            height += 3 + QFontMetrics(font(TextStyle::caption2)).height();
    } else if (const SearchResult* r = rows_.result(index.row())) {
        if (!r->snippet.isEmpty())
            height += 3 + 2 * caption;
    }
    return QSize(option.rect.width(), height);
}

void PickerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Meeting* m = rows_.meeting(index.row());
    const SearchResult* r = rows_.result(index.row());
    // Exactly one of the two is set for a valid row, since the list model serves meetings or
    // results, never both.
    if (!m && !r)
        return;
    // A search result is checked for selection by its meeting's id, not its own id.
    const QUuid id = m ? m->id : r->meetingId;
    const bool selected = model_.isSelected(id);
    painter->save();
    const QRect rect = option.rect;
    // The fill stops one pixel short so the separator drawn next stays visible.
    if (selected)
        painter->fillRect(rect.adjusted(0, 0, 0, -1), withOpacity(teal(), 0.08));
    painter->setPen(withOpacity(secondaryText(), 0.3));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());

    const int symbolSize = pixelSize(TextStyle::caption);
    // The checkmark sits 10 px in from the right edge. The text's right bound then moves left by
    // its width plus 8.
    int right = rect.right() - 10;
    if (selected) {
        // Rendered at the device's pixel ratio. Its logical size comes from deviceIndependentSize.
        const QPixmap check = SymbolIcons::pixmap(QStringLiteral("checkmark"), teal(), symbolSize, painter->device()->devicePixelRatioF());
        const QSize logical = check.deviceIndependentSize().toSize();
        // A meeting row centres the check vertically. A result row aligns it with the title line,
        // 7 + 2 below the top.
        const int y = m ? rect.center().y() - logical.height() / 2 : rect.top() + 7 + 2;
        painter->drawPixmap(right - logical.width(), y, check);
        right -= logical.width() + 8;
    }
    int y = rect.top() + 7;
    const int left = rect.left() + 10;
    // Each line is elided at the right and advances y by its height plus 3, matching the gaps
    // counted in sizeHint.
    auto drawLine = [&](const QString& text, const QFont& f, const QColor& color, int width) {
        const QFontMetrics fm(f);
        painter->setFont(f);
        painter->setPen(color);
        // Drawn as plain text: nothing in a title or snippet is markup.
        painter->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(text, Qt::ElideRight, width));
        y += fm.height() + 3;
    };
    // Title and date lines stop before the checkmark area.
    const int width = right - left;
    const QFont title = font(TextStyle::callout, selected ? QFont::DemiBold : QFont::Normal);
    drawLine(m ? m->title : r->meetingTitle, title, primaryText(), width);
    drawLine(RecordsModel::dateText(m ? m->startedAt : r->meetingDate), font(TextStyle::caption), secondaryText(), width);
    if (m && m->status == MeetingStatus::needsModel)
        drawLine(QStringLiteral("Waiting for speech model"), font(TextStyle::caption2), orange(), width);
    if (r && !r->snippet.isEmpty()) {
        const QFont f = font(TextStyle::caption);
        const QFontMetrics fm(f);
        painter->setFont(f);
        painter->setPen(tertiaryText());
        // At most two lines; the second one ends in an ellipsis when the snippet goes on.
        const QString text = RecordsModel::strippingHTMLTags(r->snippet).simplified();
        // QTextLayout finds where the first wrapped line ends at the available width. The rest of
        // the text becomes the second line.
        QTextLayout layout(text, f);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        // The snippet spans the full row width, including the space the checkmark column takes
        // from the lines above.
        first.setLineWidth(rect.right() - 10 - left);
        const int firstEnd = first.textStart() + first.textLength();
        layout.endLayout();
        painter->drawText(QRect(left, y, rect.right() - 10 - left, fm.height()), Qt::AlignLeft, text.left(firstEnd).trimmed());
        // The two snippet lines are stacked with no gap, as sizeHint assumes.
        y += fm.height();
        painter->drawText(QRect(left, y, rect.right() - 10 - left, fm.height()), Qt::AlignLeft,
                          fm.elidedText(text.mid(firstEnd).trimmed(), Qt::ElideRight, rect.right() - 10 - left));
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Sections

RecordsSections::RecordsSections(RecordsView& view, RecordsModel& model) : QObject(&view), view_(view), model_(model)
{
    // rows is created in buildPicker, so all builds must run before the sync and refresh below.
    buildFolderPrompt();
    buildDeleteCard();
    buildSearchBar();
    buildPicker();
    buildActionsRow();
    buildTranscriptHeader();
    connect(&model_, &RecordsModel::changed, this, &RecordsSections::refresh);
    // Only meetings mode is resynced here. Results mode resyncs in refreshPicker when the model
    // changes.
    connect(&model_, &RecordsModel::meetingsReloaded, this, [this] {
        if (!rows->showsResults())
            rows->sync(false);
    });
    // Fills the list and widgets once, before any model change arrives.
    rows->sync(false);
    refresh();
}

void RecordsSections::buildFolderPrompt()
{
    QWidget* slot = view_.slot(RecordsView::Slot::folderPrompt);
    auto* frame = new QFrame(slot);
    frame->setObjectName(QStringLiteral("folderPrompt"));
    // The object-name selector confines the background and border to this frame, so they do not
    // cascade to its child widgets.
    frame->setStyleSheet(QStringLiteral("QFrame#folderPrompt { background-color: %1; border: 1px solid %2; border-radius: 10px; }")
                             .arg(ShellStyle::rgba(withOpacity(teal(), 0.06)), ShellStyle::rgba(withOpacity(teal(), 0.15))));
    folderPrompt = frame;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* top = new QWidget(frame);
    auto* topRow = row(top, 10);
    auto* symbol = new QLabel(top);
    symbol->setTextFormat(Qt::PlainText);
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("folder.badge.plus"), teal(), 18, symbol->devicePixelRatioF()));
    topRow->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(top);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(3);
    textColumn->addWidget(textLabel(QStringLiteral("Where should we save your transcripts?"), TextStyle::callout, primaryText(), false,
                                    texts, QFont::DemiBold));
    auto* caption = textLabel(QStringLiteral("Pick a folder on your computer and every transcript lands there automatically, yours to "
                                             "search, back up, or point your own AI at. Add more folders anytime in Settings."),
                              TextStyle::caption, secondaryText(), true, texts);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textColumn->addWidget(caption);
    // A wrapped label may be offered more height than its lines need: keep the lines together.
    textColumn->addStretch(1);
    topRow->addWidget(texts, 1);
    // An icon-only button, so the accessible name supplies its label.
    closePrompt = button(QString(), ButtonStyle::plain, TextStyle::caption, top, QStringLiteral("xmark"), tertiaryText());
    closePrompt->setAccessibleName(QStringLiteral("Close"));
    topRow->addWidget(closePrompt, 0, Qt::AlignTop);
    column->addWidget(top);

    chooseFolder = button(QStringLiteral("Choose Folder\u2026"), ButtonStyle::borderedProminent, TextStyle::callout, frame,
                          QStringLiteral("folder"), teal());
    column->addWidget(chooseFolder, 0, Qt::AlignLeft);
    // refresh() replaces this text with the model's error text and shows the label only when
    // folder creation failed.
    folderPromptError = textLabel(QStringLiteral("Couldn't create the folder. Try again."), TextStyle::caption, orange(), true, frame);
    column->addWidget(folderPromptError);

    connect(closePrompt, &QPushButton::clicked, &model_, &RecordsModel::dismissFolderTip);
    connect(chooseFolder, &QPushButton::clicked, &model_, &RecordsModel::pickFolder);
    slot->layout()->addWidget(frame);
}

void RecordsSections::buildDeleteCard()
{
    QWidget* slot = view_.slot(RecordsView::Slot::deleteConfirmation);
    auto* frame = roundedFrame(slot, QStringLiteral("deleteCard"), withOpacity(red(), 0.08), 8);
    deleteCard = frame;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignHCenter);

    auto* top = new QWidget(frame);
    auto* topRow = row(top, 6);
    topRow->addStretch(1);
    topRow->addWidget(symbolLabel(QStringLiteral("trash.fill"), red(), TextStyle::callout, top));
    // An ElidedLabel so long meeting titles shorten in the middle. refreshDeleteCard casts
    // deleteTitle back to ElidedLabel, so it must stay this type.
    auto* title = new ElidedLabel(top);
    title->setFont(font(TextStyle::callout, QFont::Medium));
    setTextColor(title, primaryText());
    deleteTitle = title;
    topRow->addWidget(deleteTitle, 0);
    topRow->addStretch(1);
    column->addWidget(top);
    auto* note = textLabel(QStringLiteral("This cannot be undone."), TextStyle::caption, secondaryText(), false, frame);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);

    auto* buttons = new QWidget(frame);
    auto* buttonRow = row(buttons, 10);
    buttonRow->addStretch(1);
    deleteCancel = button(QStringLiteral("Cancel"), ButtonStyle::bordered, TextStyle::callout, buttons);
    deleteBusy = progressBar(buttons, ProgressKind::indeterminate);
    deleteConfirm = button(QStringLiteral("Delete"), ButtonStyle::borderedProminent, TextStyle::callout, buttons, QString(), red());
    keepFile = button(QStringLiteral("Keep Exported File"), ButtonStyle::bordered, TextStyle::callout, buttons);
    deleteFileToo = button(QStringLiteral("Delete File Too"), ButtonStyle::borderedProminent, TextStyle::callout, buttons, QString(), red());
    // All five controls share one centred row. refreshDeleteCard shows only the subset that fits
    // the card's state.
    for (QWidget* w : {static_cast<QWidget*>(deleteCancel), static_cast<QWidget*>(deleteBusy), static_cast<QWidget*>(deleteConfirm),
                       static_cast<QWidget*>(keepFile), static_cast<QWidget*>(deleteFileToo)})
        buttonRow->addWidget(w, 0, Qt::AlignVCenter);
    buttonRow->addStretch(1);
    column->addWidget(buttons);

    connect(deleteCancel, &QPushButton::clicked, &model_, &RecordsModel::cancelPendingDelete);
    // When an exported file was found, the first Delete asks about that file instead of deleting.
    // Otherwise it deletes the meeting and passes false for the file.
    connect(deleteConfirm, &QPushButton::clicked, this, [this] {
        if (model_.deleteCard() == RecordsModel::DeleteCard::readyFileFound)
            model_.askAboutExportedFile();
        else
            model_.performDelete(false);
    });
    // Both answers delete the meeting. The flag says whether the exported file goes too.
    connect(keepFile, &QPushButton::clicked, this, [this] { model_.performDelete(false); });
    connect(deleteFileToo, &QPushButton::clicked, this, [this] { model_.performDelete(true); });
    slot->layout()->addWidget(frame);
}

void RecordsSections::buildSearchBar()
{
    QWidget* slot = view_.slot(RecordsView::Slot::search);
    auto* frame = roundedFrame(slot, QStringLiteral("searchBar"), card(), 8);
    searchBar = frame;
    auto* bar = new QHBoxLayout(frame);
    bar->setContentsMargins(10, 7, 10, 7);
    bar->setSpacing(8);
    bar->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), tertiaryText(), TextStyle::callout, frame));
    searchField = new QLineEdit(frame);
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setPlaceholderText(QStringLiteral("Search records\u2026"));
    searchField->setFrame(false);
    searchField->setFont(font(TextStyle::callout));
    // A transparent background lets the rounded frame's card colour show through.
    searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(ShellStyle::rgba(primaryText())));
    bar->addWidget(searchField, 1);
    clearSearch = button(QString(), ButtonStyle::plain, TextStyle::callout, frame, QStringLiteral("xmark.circle.fill"), tertiaryText());
    clearSearch->setAccessibleName(QStringLiteral("Clear"));
    bar->addWidget(clearSearch);
    pickerButton = button(QString(), ButtonStyle::plain, TextStyle::caption, frame, QStringLiteral("chevron.down"), secondaryText());
    pickerButton->setAccessibleName(QStringLiteral("Meetings"));
    bar->addWidget(pickerButton);

    // Every keystroke reaches the model. refresh() writes the query back with signals blocked, so
    // no echo loop forms.
    connect(searchField, &QLineEdit::textChanged, &model_, &RecordsModel::setMeetingSearchQuery);
    connect(clearSearch, &QPushButton::clicked, &model_, &RecordsModel::clearSearch);
    connect(pickerButton, &QPushButton::clicked, &model_, &RecordsModel::toggleMeetingPicker);
    slot->layout()->addWidget(frame);
}

void RecordsSections::buildPicker()
{
    QWidget* slot = view_.slot(RecordsView::Slot::picker);
    auto* frame = new QFrame(slot);
    frame->setObjectName(QStringLiteral("meetingPicker"));
    frame->setStyleSheet(QStringLiteral("QFrame#meetingPicker { background-color: %1; border: 1px solid %2; border-radius: 10px; }")
                             .arg(ShellStyle::rgba(card()), ShellStyle::rgba(withOpacity(secondaryText(), 0.15))));
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    // Black at alpha 31 of 255.
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    frame->setGraphicsEffect(shadow);
    picker = frame;
    auto* column = new QVBoxLayout(frame);
    // The 1 px margin keeps children inside the frame's border.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    countLine = textLabel(QString(), TextStyle::caption, tertiaryText(), false, frame);
    countLine->setContentsMargins(10, 7, 10, 3);
    column->addWidget(countLine);
    noResults = textLabel(QString(), TextStyle::callout, secondaryText(), true, frame);
    noResults->setContentsMargins(10, 10, 10, 10);
    column->addWidget(noResults);

    list = new QListView(frame);
    list->setObjectName(QStringLiteral("pickerList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Selection is painted by the delegate from model_.isSelected, not tracked by the view.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are laid out a batch at a time, so thousands of meetings open at once.
    list->setLayoutMode(QListView::Batched);
    // Rows are laid out 100 at a time.
    list->setBatchSize(100);
    list->setMouseTracking(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The list model is owned by the list view. The delegate shares it to look up each row's
    // meeting or result.
    rows = new PickerListModel(model_, list);
    list->setModel(rows);
    list->setItemDelegate(new PickerRowDelegate(model_, *rows, list));
    column->addWidget(list);

    connect(list, &QListView::clicked, this, &RecordsSections::chooseRow);
    connect(list, &QListView::customContextMenuRequested, this, &RecordsSections::rowMenu);
    slot->layout()->addWidget(frame);
}

void RecordsSections::buildActionsRow()
{
    QWidget* slot = view_.slot(RecordsView::Slot::actionsRow);
    actionsRow = new QWidget(slot);
    actionsRow->setObjectName(QStringLiteral("actionsRow"));
    auto* layout = row(actionsRow, 8);
    auto* label = new QWidget(actionsRow);
    auto* labelRow = row(label, 4);
    labelRow->addWidget(symbolLabel(QStringLiteral("folder.fill"), teal(), TextStyle::callout, label));
    labelRow->addWidget(textLabel(QStringLiteral("Folder"), TextStyle::callout, teal(), false, label));
    layout->addWidget(label);

    folderMenu = new QToolButton(actionsRow);
    folderMenu->setObjectName(QStringLiteral("folderMenu"));
    // InstantPopup opens the menu on any click. refreshActionsRow refills it each time.
    folderMenu->setPopupMode(QToolButton::InstantPopup);
    folderMenu->setFont(font(TextStyle::callout));
    folderMenu->setMenu(new QMenu(folderMenu));
    layout->addWidget(folderMenu);

    missingFile = new QWidget(actionsRow);
    auto* missingRow = row(missingFile, 6);
    missingRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), orange(), TextStyle::caption, missingFile));
    auto* missingText = textLabel(QStringLiteral("Exported file missing"), TextStyle::caption, secondaryText(), false, missingFile);
    // A fixed width stops the warning text itself from being squeezed.
    missingText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    missingRow->addWidget(missingText);
    exportAgain = button(QStringLiteral("Export again"), ButtonStyle::link, TextStyle::caption, missingFile, QString(), teal());
    exportAgain->setToolTip(QStringLiteral("The exported file was moved or deleted outside Kelvara. Save a fresh copy to this folder."));
    missingRow->addWidget(exportAgain);
    layout->addWidget(missingFile);
    layout->addStretch(1);

    connect(exportAgain, &QPushButton::clicked, &model_, &RecordsModel::reExport);
    slot->layout()->addWidget(actionsRow);
}

void RecordsSections::buildTranscriptHeader()
{
    QWidget* slot = view_.slot(RecordsView::Slot::transcriptHeader);
    transcriptHeader = new QWidget(slot);
    transcriptHeader->setObjectName(QStringLiteral("transcriptHeader"));
    auto* layout = row(transcriptHeader, 6);
    auto* label = new QWidget(transcriptHeader);
    auto* labelRow = row(label, 4);
    labelRow->addWidget(symbolLabel(QStringLiteral("text.quote"), primaryText(), TextStyle::callout, label));
    labelRow->addWidget(textLabel(QStringLiteral("Transcript"), TextStyle::callout, primaryText(), false, label, QFont::DemiBold));
    layout->addWidget(label);
    layout->addStretch(1);
    copyButton = button(QStringLiteral("Copy"), ButtonStyle::bordered, TextStyle::caption, transcriptHeader, QStringLiteral("doc.on.doc"));
    layout->addWidget(copyButton);

    exportButton = new QToolButton(transcriptHeader);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setText(QStringLiteral("Export"));
    exportButton->setFont(font(TextStyle::caption));
    exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exportButton->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("square.and.arrow.up"), primaryText(), pixelSize(TextStyle::caption),
                                                    exportButton->devicePixelRatioF())));
    // MenuButtonPopup splits the button. The main part emits clicked for the default export, and
    // the arrow opens the format menu.
    exportButton->setPopupMode(QToolButton::MenuButtonPopup);
    exportButton->setAutoRaise(true);
    auto* menu = new QMenu(exportButton);
    const std::pair<const char*, RecordsModel::ExportChoice> formats[] = {
        {"Markdown (.md)", RecordsModel::ExportChoice::markdown},
        {"Obsidian (.md)", RecordsModel::ExportChoice::obsidian},
        {"JSON (.json)", RecordsModel::ExportChoice::json},
        {"Subtitles (.srt)", RecordsModel::ExportChoice::subtitles},
    };
    for (const auto& [title, choice] : formats) {
        // Copied into a plain variable so the lambda can capture it by value.
        const RecordsModel::ExportChoice c = choice;
        menu->addAction(QString::fromLatin1(title), this, [this, c] { model_.exportAs(c); });
    }
    exportButton->setMenu(menu);
    layout->addWidget(exportButton);

    deleteButton = button(QStringLiteral("Delete"), ButtonStyle::bordered, TextStyle::caption, transcriptHeader, QStringLiteral("trash"), red());
    layout->addWidget(deleteButton);

    connect(copyButton, &QPushButton::clicked, &model_, &RecordsModel::copyTranscript);
    connect(exportButton, &QToolButton::clicked, &model_, &RecordsModel::exportDefault);
    // Does nothing when no meeting is selected. refresh() also hides the button in that case.
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        if (const auto meeting = model_.selectedMeeting())
            model_.prepareDelete(*meeting);
    });
    slot->layout()->addWidget(transcriptHeader);
}

// ---------------------------------------------------------------------------------------------
// Refresh

void RecordsSections::refresh()
{
    view_.slot(RecordsView::Slot::folderPrompt)->setVisible(model_.showFolderTip());
    folderPromptError->setText(model_.folderPromptErrorText());
    folderPromptError->setVisible(model_.folderCreationFailed());

    refreshDeleteCard();

    // The text is written back only when it differs, so typing does not reset the cursor. The
    // blocker keeps textChanged from sending the query back to the model.
    if (searchField->text() != model_.meetingSearchQuery()) {
        const QSignalBlocker block(searchField);
        searchField->setText(model_.meetingSearchQuery());
    }
    clearSearch->setVisible(!model_.meetingSearchQuery().isEmpty());
    // The chevron pixmap is rebuilt only when the picker's open state flips.
    if (pickerChevronUp_ != model_.showMeetingPicker()) {
        pickerChevronUp_ = model_.showMeetingPicker();
        pickerButton->setIcon(QIcon(SymbolIcons::pixmap(pickerChevronUp_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                                        secondaryText(), pixelSize(TextStyle::caption), pickerButton->devicePixelRatioF())));
    }
    // The search and transcript header slots are always shown.
    view_.slot(RecordsView::Slot::search)->setVisible(true);
    refreshPicker();
    refreshActionsRow();

    view_.slot(RecordsView::Slot::transcriptHeader)->setVisible(true);
    const bool selected = model_.selectedMeeting().has_value();
    exportButton->setVisible(selected);
    deleteButton->setVisible(selected);
}

void RecordsSections::refreshDeleteCard()
{
    using Card = RecordsModel::DeleteCard;
    const Card card = model_.deleteCard();
    // The slot is hidden while the card is closed. None of its contents are updated then.
    view_.slot(RecordsView::Slot::deleteConfirmation)->setVisible(card != Card::closed);
    if (card == Card::closed)
        return;
    static_cast<ElidedLabel*>(deleteTitle)->setFullText(QStringLiteral("Delete \"%1\"?").arg(model_.meetingToDelete()->title));
    // Cancel stays visible but cannot be pressed while the meeting is being deleted.
    deleteCancel->setEnabled(!model_.isDeletingMeeting());
    // Checking and deleting show only the spinner. Both ready states show Delete. Asking about the
    // file shows Keep Exported File and Delete File Too.
    const bool busy = card == Card::checking || card == Card::deleting;
    deleteBusy->setVisible(busy);
    deleteConfirm->setVisible(card == Card::readyNoFile || card == Card::readyFileFound);
    keepFile->setVisible(card == Card::askingAboutFile);
    deleteFileToo->setVisible(card == Card::askingAboutFile);
}

void RecordsSections::refreshPicker()
{
    const bool open = model_.showMeetingPicker();
    view_.slot(RecordsView::Slot::picker)->setVisible(open);
    if (!open)
        return;
    using Content = RecordsModel::PickerContent;
    // One of three contents: the meetings list with its count line, search results without the
    // count, or the no-results text with the list hidden.
    const Content content = model_.pickerContent();
    countLine->setVisible(content == Content::meetings);
    noResults->setVisible(content == Content::noResults);
    list->setVisible(content != Content::noResults);
    if (content == Content::noResults) {
        noResults->setText(model_.noResultsText());
        return;
    }
    if (content == Content::meetings) {
        countLine->setText(RecordsModel::meetingCountLabel(int(model_.recentMeetings().size())));
        // Resyncs only when switching back from results or when the meeting count changed,
        // avoiding needless resets.
        if (rows->showsResults() || rows->rowCount() != int(model_.recentMeetings().size()))
            rows->sync(false);
    } else {
        // sync(true) itself skips the reset when the result ids are unchanged.
        rows->sync(true);
    }
    // As tall as its rows, at most 320 points; only the first rows are measured.
    int height = 0;
    QStyleOptionViewItem option;
    // Only the row width is set, the one geometry value sizeHint reads.
    option.rect = QRect(0, 0, list->viewport()->width(), 0);
    // With 47 px rows, six rows reach 282. The seventh brings it to 329, the loop stops, and the
    // height is capped at 320.
    for (int i = 0; i < rows->rowCount() && height < pickerMaxHeight; ++i)
        height += list->itemDelegate()->sizeHint(option, rows->index(i)).height();
    list->setFixedHeight(qMin(height, pickerMaxHeight));
    // Selection can change without a model reset, so the viewport is repainted explicitly.
    list->viewport()->update();
}

void RecordsSections::refreshActionsRow()
{
    const bool shown = model_.showsActionsRow();
    view_.slot(RecordsView::Slot::actionsRow)->setVisible(shown);
    if (!shown)
        return;
    const auto assigned = model_.assignedProject();
    // A long folder name gives way to the missing-file warning.
    const QString name = assigned ? assigned->name : QStringLiteral("Select folder");
    // Elision widths in pixels: 90 when the missing-file warning shares the row, otherwise 260.
    const int room = model_.showsMissingFileWarning() ? 90 : 260;
    // Elided first, then ampersands are escaped, so the width is measured on the text as shown and
    // any "&" displays literally.
    folderMenu->setText(menuText(folderMenu->fontMetrics().elidedText(name, Qt::ElideRight, room)));
    folderMenu->setToolTip(name);
    // The 16 px right padding leaves room for the menu indicator, which the second rule places at
    // the right centre.
    folderMenu->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 16px 2px 4px; }"
                                             " QToolButton::menu-indicator { subcontrol-position: right center; }")
                                  .arg(ShellStyle::rgba(assigned ? primaryText() : tertiaryText())));
    QMenu* menu = folderMenu->menu();
    // The menu is rebuilt on every refresh so it always lists the current projects. Each action
    // captures its project's id by value.
    menu->clear();
    for (const Project& project : model_.availableProjects()) {
        const QUuid id = project.id;
        menu->addAction(menuText(project.name), this, [this, id] { model_.assignSelectedMeeting(id); });
    }
    menu->addSeparator();
    // nullopt clears the selected meeting's folder assignment.
    menu->addAction(QStringLiteral("Remove from folder"), this, [this] { model_.assignSelectedMeeting(std::nullopt); });
    missingFile->setVisible(model_.showsMissingFileWarning());
}

void RecordsSections::chooseRow(const QModelIndex& index)
{
    if (const Meeting* m = rows->meeting(index.row())) {
        // A copy is passed so the model gets a value that stays valid even if the call changes the
        // list the pointer points into.
        const Meeting chosen = *m;
        model_.selectMeetingFromPicker(chosen);
    } else if (const SearchResult* r = rows->result(index.row())) {
        const SearchResult chosen = *r;
        model_.chooseSearchResult(chosen);
    }
}

void RecordsSections::rowMenu(const QPoint& at)
{
    // Only meeting rows get a menu. Result rows and clicks outside any row (row −1) make meeting()
    // return null.
    const Meeting* m = rows->meeting(list->indexAt(at).row());
    if (!m)
        return;
    const Meeting meeting = *m;
    QMenu menu;
    menu.addAction(QStringLiteral("Delete Meeting"), this, [this, meeting] { model_.prepareDelete(meeting); });
    // The point arrives in viewport coordinates and is mapped to global ones. exec blocks until
    // the menu closes.
    menu.exec(list->viewport()->mapToGlobal(at));
}

} // namespace kelvara::ui
