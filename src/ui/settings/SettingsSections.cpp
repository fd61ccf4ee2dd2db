/*
 * Builds the settings sections as views over their sources: Recording, Meeting Detection, Consent
 * Notice, Transcription, Dictionary, Folders & Export and Feedback. Each view lays out its widgets
 * once in its constructor and forwards user edits to its model. Most connect the model's change
 * signal to rebind, which reads the model again and updates text, visibility and enabled state;
 * their constructors call rebind once so the first paint matches the model. Parts whose shape
 * changes (the transcription trailing control, the dictionary term rows and the folder rows) are
 * emptied with clearLayout and rebuilt.
 */
#include "ui/settings/SettingsSections.h"

#include "core/capture/MicrophoneManager.h"
#include "core/library/ExportFormat.h"
#include "core/settings/ConsentSectionModel.h"
#include "core/settings/DetectionSectionModel.h"
#include "core/settings/DictionarySectionModel.h"
#include "core/settings/FeedbackSectionModel.h"
#include "core/settings/FoldersSectionModel.h"
#include "core/settings/SpeechModelRow.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/settings/ElidedPathLink.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/shell/ShellStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace ShellStyle;

namespace {

// A word-wrapping, normal-weight label; without wrapping, long help texts would widen the section.
QLabel* wrapped(const QString& text, TextStyle style, ShellColor c, QWidget* parent = nullptr)
{
    QLabel* l = label(text, style, c, QFont::Normal, parent);
    l->setWordWrap(true);
    return l;
}

// A fixed size policy keeps the button at its text width instead of stretching across its row.
QPushButton* smallButton(const QString& title, ButtonKind kind, ShellColor tint, TextStyle style = TextStyle::callout)
{
    QPushButton* b = button(title, kind, tint, style);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// An icon-only button: with no visible title, the help text serves as both the tooltip and the
// accessible name read by screen readers.
QPushButton* symbolButton(const QString& name, ShellColor tint, TextStyle style, const QString& help)
{
    QPushButton* b = button(QString(), ButtonKind::plain, tint, style);
    b->setIcon(QIcon(SymbolIcons::pixmap(name, color(tint), pixelSize(style))));
    b->setToolTip(help);
    b->setAccessibleName(help);
    return b;
}

// A range of 0 to 0 puts QProgressBar into its busy mode, so this small 24 × 6 bar acts as an
// activity indicator with no value to set.
QWidget* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(24, 6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.15); border: none; border-radius: 3px; }"
                                      " QProgressBar::chunk { background: %1; border-radius: 3px; }")
                           .arg(rgba(color(ShellColor::brandTeal))));
    return bar;
}

QCheckBox* checkBox(const QString& title, TextStyle style, QWidget* parent = nullptr)
{
    auto* box = new QCheckBox(title, parent);
    box->setFont(font(style)); // its colours, on and off, come from the popover's sheet
    return box;
}

// Removes every item from layout. Layout items are deleted at once, but widgets are only hidden
// and left to deleteLater.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: the row may hold the button whose click is being handled.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

// --- Recording ---

RecordingSectionView::RecordingSectionView(MicrophoneManager& mics, QWidget* parent) : QWidget(parent), mics_(mics)
{
    // Headline, then a row of mic icon and picker (stretch 1, so it takes the spare width), then
    // the "Using:" line.
    auto* stack = columnLayout(this, 8);
    stack->addWidget(label(QStringLiteral("Recording"), TextStyle::headline));
    auto* row = rowLayout(nullptr, 8);
    row->addWidget(symbol(QStringLiteral("mic.fill"), ShellColor::brandTeal, TextStyle::callout));
    picker_ = new MicPickerWidget(mics_, this);
    row->addWidget(picker_, 1);
    stack->addLayout(row);
    using_ = label(QString(), TextStyle::callout, ShellColor::secondary);
    using_->setWordWrap(true);
    stack->addWidget(using_);
    // Both a new device list and a new selection can change which device is actually used, so both
    // refresh the line.
    connect(&mics_, &MicrophoneManager::availableDevicesChanged, this, &RecordingSectionView::rebind);
    connect(&mics_, &MicrophoneManager::selectedDeviceIDChanged, this, &RecordingSectionView::rebind);
    rebind();
}

void RecordingSectionView::rebind()
{
    // With no effective device, the "Using:" line is hidden and emptied instead of showing a bare
    // prefix.
    const auto device = mics_.effectiveDevice();
    using_->setVisible(device.has_value());
    using_->setText(device ? QStringLiteral("Using: ") + device->name : QString());
}

// --- Meeting detection ---

DetectionSectionView::DetectionSectionView(DetectionSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* stack = columnLayout(this, 8);
    stack->addWidget(label(QStringLiteral("Meeting Detection"), TextStyle::subheadline, ShellColor::primary, QFont::DemiBold));
    toggle_ = checkBox(QStringLiteral("Auto-detect meetings"), TextStyle::body, this);
    // rebind's setChecked also emits toggled; comparing with the model first keeps that echo from
    // writing the same value back.
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.autoRecordEnabled())
            model_.setAutoRecordEnabled(on);
    });
    stack->addWidget(toggle_);
    stack->addWidget(wrapped(QStringLiteral("Prompts to record when Zoom, Teams, or Meet starts using your microphone. Auto-stops when the "
                                            "meeting ends."),
                             TextStyle::callout, ShellColor::secondary));
    auto* row = rowLayout(nullptr, 8);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    label_ = wrapped(QString(), TextStyle::callout, ShellColor::primary);
    row->addWidget(label_, 1);
    button_ = smallButton(QString(), ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
    // What the button does depends on the model's current web-meetings row; the view only forwards
    // the press.
    connect(button_, &QPushButton::clicked, this, [this] { model_.pressWebMeetingsButton(); });
    row->addWidget(button_);
    stack->addLayout(row);
    caption_ = wrapped(QString(), TextStyle::caption, ShellColor::tertiary);
    stack->addWidget(caption_);
    connect(&model_, &DetectionSectionModel::changed, this, &DetectionSectionView::rebind);
    rebind();
}

void DetectionSectionView::rebind()
{
    toggle_->setChecked(model_.autoRecordEnabled());
    const WebMeetingsRow row = model_.webMeetingsRow();
    setSymbol(icon_, row.icon, row.iconColor, TextStyle::callout);
    label_->setText(row.label);
    caption_->setText(row.caption);
    // The button is hidden when the row has no button, though its title is still set from
    // buttonTitle.
    button_->setVisible(row.button != WebMeetingsRow::Button::none);
    button_->setText(WebMeetingsRow::buttonTitle(row.button));
}

// --- Consent notice ---

ConsentSectionView::ConsentSectionView(ConsentSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* stack = columnLayout(this, 8);
    stack->addWidget(label(QStringLiteral("Consent Notice"), TextStyle::subheadline, ShellColor::primary, QFont::DemiBold));
    stack->addWidget(wrapped(QStringLiteral("When you start recording, a consent notice is copied to your clipboard so you can quickly tell "
                                            "people you're transcribing the call."),
                             TextStyle::callout, ShellColor::secondary));
    field_ = textField(QStringLiteral("Your name"), TextStyle::callout, this);
    field_->setText(model_.displayName());
    // textEdited fires only on user edits, so the setText above does not write the name back to
    // the model.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setDisplayName(text); });
    stack->addWidget(field_);
    QFrame* card = tintedFrame(cardBackground(), 6, this);
    auto* inner = columnLayout(card, 0, 8);
    preview_ = wrapped(model_.preview(), TextStyle::caption, ShellColor::tertiary, card);
    inner->addWidget(preview_);
    stack->addWidget(card);
    // Only the preview follows the model; the name field shows the model's name once, at
    // construction.
    connect(&model_, &ConsentSectionModel::changed, this, [this] { preview_->setText(model_.preview()); });
}

// --- Transcription ---

TranscriptionSectionView::TranscriptionSectionView(SpeechModelSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* stack = columnLayout(this, 8);
    stack->addWidget(label(QStringLiteral("Transcription"), TextStyle::headline));
    auto* row = rowLayout(nullptr, 8);
    icon_ = new QLabel(this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(QStringLiteral("Speech model (PocketSphinx, US English)"), TextStyle::callout));
    status_ = wrapped(QString(), TextStyle::caption, ShellColor::secondary);
    texts->addWidget(status_);
    row->addLayout(texts, 1);
    // trailing_ holds the single control at the row's end, which rebind swaps according to the
    // model's row.
    trailing_ = new QWidget(this);
    auto* trailingRow = rowLayout(nullptr, 0);
    trailing_->setLayout(trailingRow);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    connect(&model_, &SpeechModelSectionModel::changed, this, &TranscriptionSectionView::rebind);
    rebind();
}

// Non-spontaneous shows come from the application showing the widget, not from the window system
// re-exposing it (for example after un-minimising), so rowAppeared is reported only for those.
void TranscriptionSectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        model_.rowAppeared();
}

void TranscriptionSectionView::rebind()
{
    using T = SpeechModelRow::Trailing;
    const SpeechModelRow row = model_.row();
    setSymbol(icon_, row.iconName, row.iconColor, TextStyle::body);
    status_->setText(row.statusText);
    QLayout* trailing = trailing_->layout();
    // The old control is removed on every rebind, even when the trailing kind is unchanged, so
    // only one control is ever present.
    clearLayout(trailing);
    switch (row.trailing) {
    // Download and Retry share one button that differs only in its title; both call
    // model_.retry().
    case T::downloadButton:
    case T::retryButton: {
        QPushButton* b = smallButton(row.trailing == T::retryButton ? QStringLiteral("Retry") : QStringLiteral("Download"),
                                     ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
        connect(b, &QPushButton::clicked, this, [this] { model_.retry(); });
        trailing->addWidget(b);
        break;
    }
    case T::spinner:
        trailing->addWidget(spinner(trailing_));
        break;
    case T::percent: {
        QLabel* percent = label(row.percentText, TextStyle::caption, ShellColor::secondary);
        // Monospaced digits, so the number does not jitter as it counts.
        QFont f = percent->font();
        f.setStyleHint(QFont::Monospace);
        // The family list prefers DejaVu Sans Mono and falls back to the label's current family
        // when it is not installed.
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), f.family()});
        percent->setFont(f);
        trailing->addWidget(percent);
        break;
    }
    case T::nothing:
        break;
    }
    // With nothing to show, the empty holder is hidden so it leaves no gap at the end of the row.
    trailing_->setVisible(row.trailing != T::nothing);
}

// --- Dictionary ---

DictionarySectionView::DictionarySectionView(DictionarySectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* stack = columnLayout(this, 4);
    // A checkable tool button acts as the disclosure. Toggling it stores the open state in the
    // model; rebind's setChecked emits toggled again only when the state really changes.
    disclosure_ = new QToolButton(this);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setText(QStringLiteral("Transcription Dictionary"));
    disclosure_->setFont(ShellStyle::font(TextStyle::subheadline, QFont::DemiBold));
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 0; }").arg(rgba(color(ShellColor::primary))));
    disclosure_->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("book.closed"), color(ShellColor::brandTeal),
                                                   pixelSize(TextStyle::subheadline))));
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) { model_.setVocabExpanded(open); });
    auto* labelRow = rowLayout(nullptr, 6);
    // The chevron is a separate label beside the button, and rebind swaps its pixmap between down
    // and right.
    chevron_ = new QLabel(this);
    labelRow->addWidget(chevron_);
    labelRow->addWidget(disclosure_);
    labelRow->addStretch();
    stack->addLayout(labelRow);

    content_ = new QWidget(this);
    auto* inner = columnLayout(content_, 8);
    inner->setContentsMargins(0, 4, 0, 0);
    inner->addWidget(wrapped(QStringLiteral("Add names, acronyms, and product terms so on-device transcription spells them correctly. Ships "
                                            "with common tech/business terms. Add your own jargon, remove anything you don't use."),
                             TextStyle::caption, ShellColor::secondary));
    auto* addRow = rowLayout(nullptr, 8);
    field_ = textField(QStringLiteral("Add a term…"), TextStyle::callout, content_);
    // textEdited keeps the model's draft term current; Return and the Add button both add that
    // draft.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setNewVocabTerm(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.addVocabTerm(); });
    addRow->addWidget(field_, 1);
    add_ = smallButton(QStringLiteral("Add"), ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
    connect(add_, &QPushButton::clicked, this, [this] { model_.addVocabTerm(); });
    addRow->addWidget(add_);
    inner->addLayout(addRow);
    notice_ = wrapped(QString(), TextStyle::caption, ShellColor::orange);
    inner->addWidget(notice_);

    auto* scroll = new QScrollArea(content_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Created without a parent: setWidget below reparents it into the scroll area's viewport, the
    // chain rebuildList follows back to the scroll area.
    listHolder_ = new QWidget;
    listHolder_->setObjectName(QStringLiteral("termList"));
    listHolder_->setStyleSheet(QStringLiteral("QWidget#termList { background: transparent; }"));
    columnLayout(listHolder_, 2);
    scroll->setWidget(listHolder_);
    // Caps the list at 180 px; rebuildList then sets a fixed height within this cap.
    scroll->setMaximumHeight(180);
    inner->addWidget(scroll);
    empty_ = label(QStringLiteral("No terms yet."), TextStyle::caption, ShellColor::tertiary);
    inner->addWidget(empty_);

    auto* footer = rowLayout(nullptr, 8);
    count_ = label(QString(), TextStyle::caption, ShellColor::tertiary);
    footer->addWidget(count_);
    footer->addStretch();
    QPushButton* reset = smallButton(QStringLiteral("Reset to defaults"), ButtonKind::plain, ShellColor::accent, TextStyle::caption);
    connect(reset, &QPushButton::clicked, this, [this] { model_.resetToDefaults(); });
    footer->addWidget(reset);
    inner->addLayout(footer);
    stack->addWidget(content_);

    connect(&model_, &DictionarySectionModel::changed, this, &DictionarySectionView::rebind);
    rebind();
}

void DictionarySectionView::rebind()
{
    const bool open = model_.vocabExpanded();
    disclosure_->setChecked(open);
    chevron_->setPixmap(SymbolIcons::pixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                            color(ShellColor::secondary), pixelSize(TextStyle::caption)));
    content_->setVisible(open);
    // The field is written only when it differs from the model, so typing (which already updated
    // the model) does not reset the text and cursor mid-edit.
    if (field_->text() != model_.newVocabTerm())
        field_->setText(model_.newVocabTerm());
    add_->setEnabled(model_.canAdd());
    notice_->setVisible(model_.notice().has_value());
    notice_->setText(model_.notice().value_or(QString()));
    count_->setText(model_.countText());
    // The rows are built when the group opens: a collapsed group costs nothing at the tab's opening.
    if (open && (!listBuilt_ || shownTerms_ != model_.vocabularyTerms()))
        rebuildList();
}

void DictionarySectionView::rebuildList()
{
    // The copy in shownTerms_ is what rebind compares against to decide whether the rows are
    // stale.
    shownTerms_ = model_.vocabularyTerms();
    listBuilt_ = true;
    QLayout* list = listHolder_->layout();
    clearLayout(list);
    for (const QString& term : shownTerms_) {
        auto* row = new QWidget(listHolder_);
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(0, 1, 4, 1);
        r->setSpacing(8);
        r->addWidget(label(term, TextStyle::callout), 1);
        QPushButton* remove = symbolButton(QStringLiteral("minus.circle.fill"), ShellColor::secondary, TextStyle::callout,
                                           QStringLiteral("Remove"));
        // Each remove button captures its term by value, so the click removes that text rather
        // than whatever now sits at that position.
        connect(remove, &QPushButton::clicked, this, [this, term] { model_.removeVocabTerm(term); });
        r->addWidget(remove);
        list->addWidget(row);
    }
    const int rows = int(shownTerms_.size());
    // Short lists take only the room they need, long ones scroll within 180 px.
    auto* scroll = listHolder_->parentWidget() ? qobject_cast<QScrollArea*>(listHolder_->parentWidget()->parentWidget()) : nullptr;
    if (scroll) {
        const int rowHeight = pixelSize(TextStyle::callout) + 12;
        // For example, with a callout size of 13 each row is 25 px: 4 terms give 100 px, and 8
        // terms give 200, capped at 180, so the list scrolls.
        scroll->setFixedHeight(std::min(180, rows * rowHeight));
        // With no terms, the scroll area is hidden and the "No terms yet." label is shown instead.
        scroll->setVisible(rows > 0);
    }
    empty_->setVisible(rows == 0);
}

// --- Folders and export ---

FoldersSectionView::FoldersSectionView(FoldersSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* stack = columnLayout(this, 8);
    auto* header = rowLayout(nullptr, 8);
    header->addWidget(label(QStringLiteral("Folders & Export"), TextStyle::headline));
    header->addStretch();
    addButton_ = smallButton(QStringLiteral("Add Folder"), ButtonKind::bordered, ShellColor::primary);
    // Add Folder and the add-folder card are shown in turn: rebind shows the button only while the
    // card is hidden.
    connect(addButton_, &QPushButton::clicked, this, [this] { model_.addFolder(); });
    header->addWidget(addButton_);
    stack->addLayout(header);

    card_ = new QFrame(this);
    setFrameBackground(card_, cardBackground(), 10, color(ShellColor::secondary, 0.15));
    auto* cardStack = columnLayout(card_, 10, 12);
    cardStack->addWidget(wrapped(QStringLiteral("Pick an existing folder on your computer. Transcripts assigned to it will be exported there."),
                                 TextStyle::callout, ShellColor::secondary, card_));
    cardError_ = wrapped(QString(), TextStyle::caption, ShellColor::red, card_);
    cardStack->addWidget(cardError_);
    auto* buttons = rowLayout(nullptr, 8);
    QPushButton* choose = smallButton(QStringLiteral("Choose Folder…"), ButtonKind::prominent, ShellColor::brandTeal);
    connect(choose, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    buttons->addWidget(choose);
    QPushButton* cancel = smallButton(QStringLiteral("Cancel"), ButtonKind::bordered, ShellColor::primary);
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelAddFolder(); });
    buttons->addWidget(cancel);
    buttons->addStretch();
    cardStack->addLayout(buttons);
    stack->addWidget(card_);

    list_ = new QWidget(this);
    listLayout_ = columnLayout(list_, 2);
    stack->addWidget(list_);
    empty_ = wrapped(QStringLiteral("No folders yet. Add one to auto-export transcripts."), TextStyle::callout, ShellColor::secondary);
    stack->addWidget(empty_);

    auto* formatRow = rowLayout(nullptr, 8);
    formatRow->addWidget(label(QStringLiteral("Export format"), TextStyle::callout));
    formatRow->addStretch();
    format_ = new QComboBox(this);
    format_->setFont(ShellStyle::font(TextStyle::callout));
    format_->setAccessibleName(QStringLiteral("Export format"));
    format_->setMaximumWidth(160);
    for (const ExportFormat f : allExportFormats())
        format_->addItem(displayName(f), rawValue(f));
    // activated fires only on user choice, not on rebind's setCurrentIndex, so rebind does not
    // echo the format back. The item data is the format's rawValue text.
    connect(format_, &QComboBox::activated, this, [this](int index) { model_.setDefaultExportFormat(format_->itemData(index).toString()); });
    formatRow->addWidget(format_);
    stack->addLayout(formatRow);
    stack->addWidget(label(QStringLiteral("Transcripts exported to folders use this format."), TextStyle::caption, ShellColor::tertiary));

    connect(&model_, &FoldersSectionModel::changed, this, &FoldersSectionView::rebind);
    rebind();
}

void FoldersSectionView::rebind()
{
    addButton_->setVisible(!model_.showAddFolder());
    card_->setVisible(model_.showAddFolder());
    cardError_->setVisible(!model_.folderValidationError().isEmpty());
    cardError_->setText(model_.folderValidationError());
    // Every folder row is rebuilt on each rebind. For each project, isConfirmingRemoval chooses
    // between its plain row and its removal confirmation.
    clearLayout(listLayout_);
    const auto& projects = model_.projects();
    for (int i = 0; i < int(projects.size()); ++i)
        listLayout_->addWidget(model_.isConfirmingRemoval(projects[i]) ? confirmationRow(i) : plainRow(i));
    // The list shows only when showsList holds and there are projects, and the empty text only
    // when showsList is false; showsList with no projects shows neither.
    list_->setVisible(model_.showsList() && !projects.empty());
    empty_->setVisible(!model_.showsList());
    // A stored text naming no format selects nothing.
    format_->setCurrentIndex(format_->findData(model_.defaultExportFormat()));
}

QWidget* FoldersSectionView::plainRow(int index)
{
    // The project is copied, and each lambda keeps its own copy, so a click acts on the project as
    // it was when the row was built.
    const Project project = model_.projects()[index];
    auto* row = new QWidget(list_);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(0, 3, 0, 3);
    r->setSpacing(8);
    r->addWidget(symbol(QStringLiteral("folder.fill"), ShellColor::brandTeal, TextStyle::callout), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(label(project.name, TextStyle::callout, ShellColor::primary, QFont::Medium));
    // Without a folder path, a grey "No export path" label takes the link's place.
    if (project.folderPath) {
        auto* link = new ElidedPathLink(*project.folderPath, ShellStyle::font(TextStyle::caption), color(ShellColor::accent), row);
        connect(link, &ElidedPathLink::clicked, this, [this, project] { model_.openFolder(project); });
        texts->addWidget(link);
    } else {
        texts->addWidget(label(QStringLiteral("No export path"), TextStyle::caption, ShellColor::tertiary));
    }
    r->addLayout(texts, 1);
    QPushButton* trash = symbolButton(QStringLiteral("trash"), ShellColor::red, TextStyle::caption, QStringLiteral("Delete folder"));
    connect(trash, &QPushButton::clicked, this, [this, project] { model_.askToRemove(project); });
    r->addWidget(trash);
    return row;
}

// Remove and Cancel carry no project: they act on the removal the model has pending, the one
// askToRemove started.
QWidget* FoldersSectionView::confirmationRow(int index)
{
    const Project project = model_.projects()[index];
    auto* frame = new QFrame(list_);
    setFrameBackground(frame, color(ShellColor::red, 0.06), 8, color(ShellColor::red, 0.15));
    auto* stack = columnLayout(frame, 8, 10);
    QLabel* title = label(FoldersSectionModel::removalTitle(project), TextStyle::callout, ShellColor::primary, QFont::DemiBold, frame);
    title->setWordWrap(true);
    stack->addWidget(title);
    stack->addWidget(wrapped(QStringLiteral("Transcripts in this folder will be moved to unfiled."), TextStyle::caption,
                             ShellColor::secondary, frame));
    auto* buttons = rowLayout(nullptr, 8);
    QPushButton* remove = smallButton(QStringLiteral("Remove"), ButtonKind::prominent, ShellColor::red);
    connect(remove, &QPushButton::clicked, this, [this] { model_.confirmRemoval(); });
    buttons->addWidget(remove);
    QPushButton* cancel = smallButton(QStringLiteral("Cancel"), ButtonKind::bordered, ShellColor::primary);
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelRemoval(); });
    buttons->addWidget(cancel);
    buttons->addStretch();
    stack->addLayout(buttons);
    return frame;
}

// --- Feedback ---

FeedbackSectionView::FeedbackSectionView(FeedbackSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* outer = columnLayout(this, 2);
    auto* form = new QVBoxLayout;
    form->setSpacing(8);
    form->addWidget(label(QStringLiteral("Feedback"), TextStyle::headline));
    caption_ = wrapped(QString(), TextStyle::caption, ShellColor::tertiary);
    form->addWidget(caption_);

    // fieldLook styles the enabled fields; offLook is applied through the :disabled selector when
    // there is no feedback service.
    const QString fieldLook = QStringLiteral("background-color: %1; color: %2; border: 1px solid transparent; border-radius: 6px; padding: 8px;")
                                  .arg(rgba(cardBackground()), rgba(color(ShellColor::primary)));
    // Without a feedback service the fields are off and look it.
    const QString offLook = QStringLiteral("color: %1; background-color: transparent; border: 1px dashed rgba(255,255,255,0.16);")
                                .arg(rgba(color(ShellColor::tertiary)));
    message_ = new QPlainTextEdit(this);
    message_->setPlaceholderText(QStringLiteral("What went wrong, or what could be better?"));
    message_->setFont(ShellStyle::font(TextStyle::callout));
    message_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 } QPlainTextEdit:disabled { %2 }").arg(fieldLook, offLook));
    const int line = QFontMetrics(message_->font()).lineSpacing();
    // Starts at three lines plus 20 px; with a line spacing of 16 that is 3 × 16 + 20 = 68 px.
    message_->setFixedHeight(3 * line + 20);
    connect(message_, &QPlainTextEdit::textChanged, this, [this, line] {
        // Grows from three to six lines, then scrolls.
        const int lines = std::clamp(int(message_->document()->size().height()), 3, 6);
        message_->setFixedHeight(lines * line + 20);
        // textChanged also fires when rebind calls setPlainText; comparing with the model first
        // keeps that echo from writing the same text back.
        if (message_->toPlainText() != model_.message())
            model_.setMessage(message_->toPlainText());
    });
    form->addWidget(message_);
    reply_ = new QLineEdit(this);
    reply_->setPlaceholderText(QStringLiteral("Email (optional, for a reply)"));
    reply_->setFont(ShellStyle::font(TextStyle::callout));
    reply_->setStyleSheet(QStringLiteral("QLineEdit { %1 } QLineEdit:disabled { %2 }").arg(fieldLook, offLook));
    connect(reply_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setReplyEmail(text); });
    form->addWidget(reply_);
    diagnostics_ = checkBox(QStringLiteral("Include diagnostics"), TextStyle::callout, this);
    diagnostics_->setChecked(model_.includeDiagnostics());
    connect(diagnostics_, &QCheckBox::toggled, this, [this](bool on) { model_.setIncludeDiagnostics(on); });
    form->addWidget(diagnostics_);
    form->addWidget(wrapped(QStringLiteral("App version, system version and technical logs only, never your meeting content."), TextStyle::caption,
                            ShellColor::tertiary));

    auto* sendRow = rowLayout(nullptr, 10);
    send_ = smallButton(QString(), ButtonKind::prominent, ShellColor::brandTeal);
    connect(send_, &QPushButton::clicked, this, [this] { model_.send(); });
    sendRow->addWidget(send_);
    spinner_ = spinner(this);
    sendRow->addWidget(spinner_);
    thanks_ = new QWidget(this);
    auto* thanks = rowLayout(nullptr, 4);
    thanks_->setLayout(thanks);
    thanks->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), ShellColor::green, TextStyle::callout));
    thanks->addWidget(label(QStringLiteral("Thanks, we read every report."), TextStyle::callout, ShellColor::green));
    sendRow->addWidget(thanks_);
    sendRow->addStretch();
    form->addSpacing(2);
    form->addLayout(sendRow);

    failure_ = new QWidget(this);
    auto* failure = columnLayout(failure_, 6);
    failureText_ = wrapped(QString(), TextStyle::caption, ShellColor::orange, failure_);
    failure->addWidget(failureText_);
    auto* copies = rowLayout(nullptr, 8);
    QPushButton* copyMessage = smallButton(QStringLiteral("Copy message"), ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
    connect(copyMessage, &QPushButton::clicked, this, [this] { model_.copyMessage(); });
    copies->addWidget(copyMessage);
    QPushButton* copyEmail = smallButton(QStringLiteral("Copy support email"), ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
    connect(copyEmail, &QPushButton::clicked, this, [this] { model_.copySupportEmail(); });
    copies->addWidget(copyEmail);
    copies->addStretch();
    failure->addLayout(copies);
    form->addWidget(failure_);
    outer->addLayout(form);

    // The version line is read once, here; rebind does not refresh it.
    version_ = label(model_.versionLine(), TextStyle::caption, ShellColor::tertiary);
    outer->addWidget(version_);
    connect(&model_, &FeedbackSectionModel::changed, this, &FeedbackSectionView::rebind);
    rebind();
}

void FeedbackSectionView::rebind()
{
    using S = FeedbackSectionModel::SendState;
    const S state = model_.sendState();
    caption_->setText(model_.isAvailable()
                          ? QStringLiteral("Report an issue or share feedback. It goes straight to us, no email app needed.")
                          : FeedbackSectionModel::unavailableText);
    // The message is replaced only when it differs, so typing does not reset the field and its
    // cursor.
    if (message_->toPlainText() != model_.message())
        message_->setPlainText(model_.message());
    const bool inputs = model_.inputsEnabled();
    message_->setEnabled(inputs);
    // The fields are made both disabled and read-only when inputs are off.
    message_->setReadOnly(!inputs);
    reply_->setEnabled(inputs);
    reply_->setReadOnly(!inputs);
    diagnostics_->setEnabled(inputs);
    const bool sending = state == S::sending;
    // While sending, the button reads "Sending…" with the outlined plane icon and the activity bar
    // is shown. Thanks appears only in the sent state, and the copy buttons only in the failed
    // state.
    send_->setText(sending ? QStringLiteral("Sending…") : QStringLiteral("Send"));
    send_->setIcon(QIcon(SymbolIcons::pixmap(sending ? QStringLiteral("paperplane") : QStringLiteral("paperplane.fill"), Qt::white,
                                             pixelSize(TextStyle::callout))));
    // Whether Send is enabled comes only from canSend, not from the send state read above.
    send_->setEnabled(model_.canSend());
    spinner_->setVisible(sending);
    thanks_->setVisible(state == S::sent);
    failure_->setVisible(state == S::failed);
    failureText_->setText(model_.failureText());
}

} // namespace kelvara::ui
