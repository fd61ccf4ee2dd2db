/*
 * Builds the records view as one vertical stack of sections, in the order the constructor numbers
 * them, and keeps each section in step with RecordsModel: every changed() signal runs refresh(),
 * which shows, hides and fills the sections from the model. Six hidden, empty slots are placed in
 * the stack for RecordsSections, which is created only after all of them exist. A second mechanism
 * scrolls the enclosing scroll area to a newly shown toast or transcript. requestReveal records a
 * single target and queueReveal posts one deferred reveal(). Scroll-range changes, shows and the
 * target's own move or resize events queue the reveal again until the target is in view, the user
 * scrolls, or the target goes away.
 */
#include "ui/records/RecordsView.h"

#include "core/records/RecordsModel.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/records/FileReveal.h"
#include "ui/records/RecordsSections.h"
#include "ui/records/RecordsStyle.h"
#include "ui/records/TranscriptView.h"
#include "ui/shell/ShellStyle.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcRecordsView, "com.kelvara.NotesView")

namespace kelvara::ui {

using namespace RecordsStyle;

namespace {

// A row that reports the pointer entering and leaving it.
class HoverRow : public QFrame {
public:
    // The callback receives true on enter and false on leave, each time after the base handler has
    // run.
    HoverRow(std::function<void(bool)> onHover, QWidget* parent) : QFrame(parent), onHover_(std::move(onHover)) {}

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QFrame::enterEvent(event);
        onHover_(true);
    }
    void leaveEvent(QEvent* event) override
    {
        QFrame::leaveEvent(event);
        onHover_(false);
    }

private:
    std::function<void(bool)> onHover_;
};

// The title field: while it is not being edited, a title wider than the field ends in an ellipsis
// rather than being cut through a letter; the whole title stays its text and is its tooltip. Focus
// that merely arrives with the window (the popover opening) is not editing; a click, Tab or a key
// is, and then the field shows the whole text as a line edit does.
class TitleField : public QLineEdit {
public:
    explicit TitleField(QWidget* parent) : QLineEdit(parent)
    {
        // Every text change, including one made by setText from the model, recomputes elision and
        // the tooltip.
        connect(this, &QLineEdit::textChanged, this, [this] { updateElision(); });
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // While editing, or when the text fits, normal line-edit painting applies, with cursor and
        // selection.
        if (editing_ || !elided()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOptionFrame option;
        initStyleOption(&option);
        // In elided mode only the panel is drawn by the style; the text is then drawn by hand,
        // with no cursor or selection.
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::Text));
        const QRect room = textRoom();
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        updateElision();
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        const Qt::FocusReason reason = event->reason();
        // Only user-driven focus reasons start editing; focus from window activation or any other
        // reason leaves the field in elided mode.
        if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason)
            setEditing(true);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        // Any loss of focus returns the field to elided display.
        setEditing(false);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Editing is set before the base handler runs, so the press is handled on the full,
        // unelided text.
        setEditing(true);
        QLineEdit::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Any key starts editing, even when focus came only from the window opening.
        setEditing(true);
        QLineEdit::keyPressEvent(event);
    }

private:
    // Where a line edit draws its text: its contents less the two points it keeps at each side.
    QRect textRoom() const
    {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        // Matching the line edit's own inset makes the elision width equal to where QLineEdit
        // would place the text.
        return contents.adjusted(2, 0, -2, 0);
    }
    // Recomputed on every call from the current text, font and geometry; nothing is cached.
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > textRoom().width(); }
    void setEditing(bool editing)
    {
        // Nothing changes, so no repaint is needed.
        if (editing_ == editing)
            return;
        editing_ = editing;
        update();
    }
    void updateElision()
    {
        // The tooltip carries the whole title only while it is elided; an empty string clears it.
        // Comparing first avoids resetting an identical tooltip.
        const QString tip = elided() ? text() : QString();
        if (toolTip() != tip)
            setToolTip(tip);
        // Repaints unconditionally, because the elided rendering can change even when the tooltip
        // does not.
        update();
    }

    bool editing_ = false;
};

QFrame* box(QWidget* parent, const QString& name, const QColor& background, int radius)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // ShellStyle applies the background and corner radius; the object name makes the frame
    // findable by name.
    ShellStyle::setFrameBackground(frame, background, radius);
    return frame;
}

// An empty place for a section built elsewhere.
QWidget* emptySlot(QWidget* parent, const char* name)
{
    // Hidden from the start, so an unfilled slot takes no height or spacing in the stack.
    auto* slot = new QWidget(parent);
    slot->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    slot->hide();
    return slot;
}

} // namespace

RecordsView::RecordsView(RecordsModel& model, QWidget* parent)
    : QWidget(parent), model_(model), reveal_(std::make_unique<FileReveal>())
{
    setObjectName(QStringLiteral("RecordsView"));
    // The 12-point spacing between sections is also the vertical margin reveal() asks for.
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(12);

    // Stores the slot in slots_ at its enum index and returns it, so it can be added to the stack
    // in the same expression.
    auto makeSlot = [this](Slot which, const char* name) {
        slots_[int(which)] = emptySlot(this, name);
        return slots_[int(which)];
    };

    // The order of the addWidget calls below is the top-to-bottom order of the sections.
    stack_->addWidget(makeSlot(Slot::folderPrompt, "folderPromptSlot"));         // 1
    stack_->addWidget(makeSlot(Slot::deleteConfirmation, "deleteConfirmSlot"));  // 2
    buildDeleteBanner();                                                          // 3
    buildSpeechModelCard();                                                       // 4
    buildHeader();                                                                // 5
    // Position 5 is shared: refresh() shows exactly one of the header and the empty state.
    buildEmptyState();                                                            // 5, when empty
    stack_->addWidget(makeSlot(Slot::actionsRow, "actionsRowSlot"));              // 6
    buildStatusLine();                                                            // 7
    buildTranscript();                                                            // 8
    buildPrivacyWarning();                                                        // 9
    buildToast();                                                                 // 10
    // This must stay the last item, because refresh() sets the stretch at index count() - 1.
    stack_->addStretch(1); // the height left, when no transcript takes it

    // Every model change rebinds the whole view through refresh().
    connect(&model_, &RecordsModel::changed, this, &RecordsView::refresh);
    connect(&model_, &RecordsModel::transcriptRowsChanged, this, [this] {
        // Transcript rows reach the transcript only on this signal and once below; refresh() never
        // sets them.
        transcript_->setRows(model_.transcriptRows());
        // The rows by speaker, for scripted runs; never their text.
        int me = 0, them = 0;
        for (const auto& row : model_.transcriptRows()) {
            me += row.kind == TranscriptTimeline::Kind::me;
            them += row.kind == TranscriptTimeline::Kind::them;
        }
        qCDebug(lcRecordsView, "transcript shown: %d rows, %d Me, %d Them", int(model_.transcriptRows().size()), me, them);
    });
    // Seeds the transcript with the rows the model already holds.
    transcript_->setRows(model_.transcriptRows());
    // Created after every fixed section and slot exists, and before the first refresh.
    sections_ = new RecordsSections(*this, model_);
    // The first refresh sets every section's visibility before the view is first shown.
    refresh();
}

RecordsView::~RecordsView() = default;

// The six slots are assigned during construction, before RecordsSections is created.
QWidget* RecordsView::slot(Slot which) const { return slots_[int(which)]; }

// ---------------------------------------------------------------------------------------------
// Building

void RecordsView::buildDeleteBanner()
{
    // Orange at 8 % opacity with a radius of 6.
    deleteBanner_ = box(this, QStringLiteral("deleteFeedback"), withOpacity(orange(), 0.08), 6);
    auto* row = new QHBoxLayout(deleteBanner_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), orange(), TextStyle::callout, deleteBanner_), 0, Qt::AlignTop);
    deleteText_ = textLabel(QString(), TextStyle::caption, orange(), true, deleteBanner_);
    row->addWidget(deleteText_, 1, Qt::AlignTop);
    // An icon-only button; its accessible name gives it a label for assistive technology.
    auto* close = button(QString(), ButtonStyle::plain, TextStyle::caption, deleteBanner_, QStringLiteral("xmark"), tertiaryText());
    close->setAccessibleName(QStringLiteral("Close"));
    row->addWidget(close, 0, Qt::AlignTop);
    // Clears the message in the model; refresh() hides the banner whenever deleteFeedback() is
    // empty.
    connect(close, &QPushButton::clicked, this, [this] { model_.setDeleteFeedback(std::nullopt); });
    stack_->addWidget(deleteBanner_);
}

void RecordsView::buildSpeechModelCard()
{
    modelCard_ = box(this, QStringLiteral("speechModelCard"), withOpacity(teal(), 0.06), 8);
    auto* rows = new QVBoxLayout(modelCard_);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(6);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(symbolLabel(QStringLiteral("arrow.down.circle"), teal(), TextStyle::callout, modelCard_));
    title->addWidget(textLabel(QStringLiteral("Waiting for the speech model"), TextStyle::callout, primaryText(), false, modelCard_, QFont::Medium));
    title->addStretch(1);
    rows->addLayout(title);
    rows->addWidget(textLabel(QStringLiteral("This recording is saved and will be transcribed automatically once the model is installed."),
                              TextStyle::caption, secondaryText(), true, modelCard_));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    // Both bars exist side by side; refreshSpeechModelCard shows the busy one while checking or
    // downloading and the determinate one only for a download with a fraction.
    modelBusy_ = progressBar(modelCard_, ProgressKind::indeterminate);
    modelProgress_ = progressBar(modelCard_, ProgressKind::determinate);
    // Pins the bar to the 120-point maximum that progressBar allows, so it never shrinks.
    modelProgress_->setFixedWidth(120);
    modelProgressText_ = textLabel(QString(), TextStyle::caption, secondaryText(), false, modelCard_);
    downloadButton_ = button(QStringLiteral("Download Model"), ButtonStyle::bordered, TextStyle::caption, modelCard_);
    transcribeNow_ = button(QStringLiteral("Transcribe Now"), ButtonStyle::bordered, TextStyle::caption, modelCard_);
    controls->addWidget(modelBusy_, 0, Qt::AlignVCenter);
    controls->addWidget(modelProgress_, 0, Qt::AlignVCenter);
    controls->addWidget(modelProgressText_, 0, Qt::AlignVCenter);
    controls->addWidget(downloadButton_, 0, Qt::AlignVCenter);
    controls->addWidget(transcribeNow_, 0, Qt::AlignVCenter);
    controls->addStretch(1);
    rows->addLayout(controls);
    connect(downloadButton_, &QPushButton::clicked, this, [this] { model_.downloadModel(); });
    // Transcribe Now calls the same retryTranscription as the status line's retry button.
    connect(transcribeNow_, &QPushButton::clicked, this, [this] { model_.retryTranscription(); });

    modelFailure_ = textLabel(QString(), TextStyle::caption, orange(), true, modelCard_);
    rows->addWidget(modelFailure_);
    stack_->addWidget(modelCard_);
}

void RecordsView::buildHeader()
{
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(header_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The search and picker slots sit inside the header, so they hide whenever the header hides.
    for (auto [which, name] : {std::pair{Slot::search, "searchSlot"}, std::pair{Slot::picker, "pickerSlot"}}) {
        slots_[int(which)] = emptySlot(header_, name);
        column->addWidget(slots_[int(which)]);
    }

    // Hover goes to the model; refreshTitleRow then reads titleHovered() for the row's background
    // and the pencil's colour.
    titleRow_ = new HoverRow([this](bool hovered) { model_.setTitleHovered(hovered); }, header_);
    titleRow_->setObjectName(QStringLiteral("titleRow"));
    titleRow_->setToolTip(QStringLiteral("Rename"));
    auto* row = new QHBoxLayout(titleRow_);
    // The text starts at the header's edge, in line with the date and the sections below.
    row->setContentsMargins(0, 3, 6, 3);
    row->setSpacing(6);
    titleEdit_ = new TitleField(titleRow_);
    titleEdit_->setObjectName(QStringLiteral("titleField"));
    titleEdit_->setPlaceholderText(QStringLiteral("Title"));
    titleEdit_->setAccessibleName(QStringLiteral("Title"));
    titleEdit_->setFrame(false);
    titleEdit_->setFont(RecordsStyle::font(TextStyle::title3, QFont::DemiBold));
    // HexArgb keeps the colour's alpha in the style sheet.
    titleEdit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; padding: 0; }")
                                  .arg(primaryText().name(QColor::HexArgb)));
    row->addWidget(titleEdit_, 1);
    titleSymbol_ = new QLabel(titleRow_);
    titleSymbol_->setTextFormat(Qt::PlainText);
    titleSymbol_->setObjectName(QStringLiteral("titleSymbol"));
    // A fixed size keeps the field's width steady as the symbol changes or turns transparent.
    titleSymbol_->setFixedSize(pixelSize(TextStyle::callout) + 2, pixelSize(TextStyle::callout) + 2);
    row->addWidget(titleSymbol_, 0, Qt::AlignVCenter);
    // textEdited fires only for user edits, not for setText in refreshTitleRow, so model updates
    // are not echoed back into the model.
    connect(titleEdit_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setEditingTitle(text); });
    column->addWidget(titleRow_);

    dateLabel_ = textLabel(QString(), TextStyle::callout, secondaryText(), false, header_);
    dateLabel_->setObjectName(QStringLiteral("date"));
    column->addWidget(dateLabel_);
    stack_->addWidget(header_);
}

void RecordsView::buildEmptyState()
{
    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(10);
    auto* symbol = new QLabel(emptyState_);
    symbol->setTextFormat(Qt::PlainText);
    // A 28-pixel symbol rendered at the view's device pixel ratio as it is while the view is being
    // built.
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("waveform.circle"), tertiaryText(), 28, devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* text = textLabel(QStringLiteral("No records yet. Start listening to make your first one."), TextStyle::subheadline,
                           secondaryText(), true, emptyState_);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    auto* go = button(QStringLiteral("Go to Listen"), ButtonStyle::borderedProminent, TextStyle::callout, emptyState_,
                      QStringLiteral("record.circle"), teal());
    go->setObjectName(QStringLiteral("goToListen"));
    connect(go, &QPushButton::clicked, this, [this] { model_.goToListen(); });
    column->addWidget(go, 0, Qt::AlignHCenter);
    stack_->addWidget(emptyState_);
}

void RecordsView::buildStatusLine()
{
    statusLine_ = new QWidget(this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    auto* row = new QHBoxLayout(statusLine_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    audioGroup_ = new QWidget(statusLine_);
    auto* audio = new QHBoxLayout(audioGroup_);
    audio->setContentsMargins(0, 0, 0, 0);
    audio->setSpacing(5);
    audioSymbol_ = new QLabel(audioGroup_);
    audioSymbol_->setTextFormat(Qt::PlainText);
    audioText_ = textLabel(QString(), TextStyle::caption, tertiaryText(), false, audioGroup_);
    // Shown only when the model's status line asks for a retry button.
    statusRetry_ = button(QStringLiteral("Retry Transcription"), ButtonStyle::bordered, TextStyle::caption, audioGroup_);
    statusRetry_->setObjectName(QStringLiteral("retryTranscription"));
    connect(statusRetry_, &QPushButton::clicked, this, [this] { model_.retryTranscription(); });
    audio->addWidget(audioSymbol_, 0, Qt::AlignVCenter);
    audio->addWidget(audioText_, 0, Qt::AlignVCenter);
    audio->addWidget(statusRetry_, 0, Qt::AlignVCenter);
    row->addWidget(audioGroup_);

    durationGroup_ = new QWidget(statusLine_);
    auto* duration = new QHBoxLayout(durationGroup_);
    duration->setContentsMargins(0, 0, 0, 0);
    duration->setSpacing(5);
    duration->addWidget(symbolLabel(QStringLiteral("clock.fill"), teal(), TextStyle::caption, durationGroup_), 0, Qt::AlignVCenter);
    durationText_ = textLabel(QString(), TextStyle::caption, tertiaryText(), false, durationGroup_);
    duration->addWidget(durationText_, 0, Qt::AlignVCenter);
    row->addWidget(durationGroup_);
    row->addStretch(1);
    stack_->addWidget(statusLine_);
}

void RecordsView::buildTranscript()
{
    transcriptSection_ = new QWidget(this);
    transcriptSection_->setObjectName(QStringLiteral("transcriptSection"));
    auto* column = new QVBoxLayout(transcriptSection_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(ShellStyle::divider(transcriptSection_));
    // The transcript header slot lives inside the transcript section, so it hides whenever the
    // transcript hides.
    slots_[int(Slot::transcriptHeader)] = emptySlot(transcriptSection_, "transcriptHeaderSlot");
    column->addWidget(slots_[int(Slot::transcriptHeader)]);

    auto* card = box(transcriptSection_, QStringLiteral("transcriptCard"), RecordsStyle::card(), 8);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(8, 8, 8, 8);
    transcript_ = new TranscriptView(card);
    inner->addWidget(transcript_);
    // The card takes the section's spare height, and the section takes the stack's spare height
    // once the final stretch is set to 0.
    column->addWidget(card, 1);
    stack_->addWidget(transcriptSection_, 1);
    // Lets eventFilter queue a reveal again when this section, as the current target, moves,
    // resizes or shows.
    transcriptSection_->installEventFilter(this);
}

void RecordsView::buildPrivacyWarning()
{
    privacyWarning_ = box(this, QStringLiteral("privacyWarning"), withOpacity(orange(), 0.06), 6);
    auto* row = new QHBoxLayout(privacyWarning_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), orange(), TextStyle::caption, privacyWarning_), 0, Qt::AlignTop);
    row->addWidget(textLabel(QStringLiteral("This transcript may contain speech from other participants. Consider privacy laws before sharing."),
                             TextStyle::caption, secondaryText(), true, privacyWarning_),
                   1);
    auto* close = button(QString(), ButtonStyle::plain, TextStyle::caption, privacyWarning_, QStringLiteral("xmark"), tertiaryText());
    close->setAccessibleName(QStringLiteral("Close"));
    // Hides the privacy warning through the model; refresh() reads showExportWarning() for its
    // visibility.
    connect(close, &QPushButton::clicked, this, [this] { model_.setShowExportWarning(false); });
    row->addWidget(close, 0, Qt::AlignTop);
    stack_->addWidget(privacyWarning_);
}

void RecordsView::buildToast()
{
    toast_ = box(this, QStringLiteral("toast"), withOpacity(teal(), 0.06), 6);
    auto* row = new QHBoxLayout(toast_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    toastSymbol_ = new QLabel(toast_);
    toastSymbol_->setTextFormat(Qt::PlainText);
    row->addWidget(toastSymbol_, 0, Qt::AlignVCenter);
    toastMessage_ = textLabel(QString(), TextStyle::caption, secondaryText(), true, toast_);
    toastMessage_->setObjectName(QStringLiteral("toastMessage"));
    row->addWidget(toastMessage_, 1, Qt::AlignVCenter);
    toastReveal_ = button(QStringLiteral("Reveal in File Manager"), ButtonStyle::link, TextStyle::caption, toast_);
    toastReveal_->setObjectName(QStringLiteral("reveal"));
    connect(toastReveal_, &QPushButton::clicked, this, [this] {
        // Both checks are made at click time, because the toast may have changed or gone since it
        // was shown.
        if (model_.toast() && model_.toast()->revealURL)
            reveal_->reveal(*model_.toast()->revealURL);
    });
    row->addWidget(toastReveal_, 0, Qt::AlignVCenter);
    auto* close = button(QString(), ButtonStyle::plain, TextStyle::caption, toast_, QStringLiteral("xmark"), tertiaryText());
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, [this] { model_.closeToast(); });
    row->addWidget(close, 0, Qt::AlignVCenter);
    stack_->addWidget(toast_);
    // As with the transcript section, the toast's moves, resizes and shows queue a reveal again
    // while it is the target.
    toast_->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Binding

void RecordsView::refresh()
{
    // The text is set only when there is feedback; while hidden, the banner keeps its last text.
    deleteBanner_->setVisible(model_.deleteFeedback().has_value());
    if (model_.deleteFeedback())
        deleteText_->setText(*model_.deleteFeedback());

    modelCard_->setVisible(model_.showsSpeechModelCard());
    // isVisibleTo(this) follows the line above even while the view itself is hidden, so the card
    // is filled only when it would be shown.
    if (modelCard_->isVisibleTo(this))
        refreshSpeechModelCard();

    // Exactly one of the header and the empty state is visible.
    header_->setVisible(model_.showsHeader());
    emptyState_->setVisible(!model_.showsHeader());
    // Called in every case; it handles a hidden header itself.
    refreshTitleRow();

    refreshStatusLine();
    transcriptSection_->setVisible(model_.showsTranscript());
    // A transcript that arrives (after a stop, when its transcription ends) may start below the
    // popover's edge with only its first row or two in view: show it, once per meeting.
    const auto selected = model_.selectedMeeting();
    // transcriptRevealedFor_ holds the last meeting whose transcript was scrolled to. Selecting
    // another meeting that shows a transcript reveals again, while later refreshes of the same
    // meeting do not.
    if (model_.showsTranscript() && selected && transcriptRevealedFor_ != selected->id) {
        transcriptRevealedFor_ = selected->id;
        // A toast already waiting to be revealed keeps priority. The meeting is still marked as
        // handled, so its transcript is not revealed later.
        if (revealTarget_ != toast_)
            requestReveal(transcriptSection_);
    }
    // With a transcript, the final stretch drops to 0 and the transcript section (stretch 1) takes
    // the spare height; without one, the stretch keeps the sections packed at the top.
    stack_->setStretch(stack_->count() - 1, model_.showsTranscript() ? 0 : 1);
    privacyWarning_->setVisible(model_.showExportWarning());
    // Runs last, because it may replace or clear revealTarget_ after the transcript request above.
    refreshToast();
}

void RecordsView::refreshTitleRow()
{
    const bool show = model_.showsHeader() && model_.showsTitleRow();
    titleRow_->setVisible(show);
    const auto date = model_.selectedMeetingDateText();
    // The date appears only with a shown row and a date; its text is updated whenever a date
    // exists, even while hidden.
    dateLabel_->setVisible(show && date);
    if (date)
        dateLabel_->setText(*date);
    // On the first refresh with the row shown, the flag is set before calling the model, so the
    // refresh that comes back finds it set and fills the row. The flag prevents an endless loop of
    // appear notifications.
    if (show && !titleRowShown_) {
        titleRowShown_ = true;
        model_.titleRowAppeared(); // emits changed(), which comes back here with the row shown
        return;
    }
    // Hiding the row resets the flag, so the next time it appears the model is told again.
    titleRowShown_ = show;
    if (!show)
        return;
    // The text is replaced only when it differs, and the cursor is restored, clamped to the new
    // length: a cursor at 7 with a new four-character title ends at 4.
    if (titleEdit_->text() != model_.editingTitle()) {
        const int cursor = titleEdit_->cursorPosition();
        titleEdit_->setText(model_.editingTitle());
        titleEdit_->setCursorPosition(std::min<int>(cursor, int(model_.editingTitle().size())));
    }
    // The card colour appears on hover and transparent otherwise, both with a radius of 6.
    ShellStyle::setFrameBackground(titleRow_, model_.titleHovered() ? card() : QColor(Qt::transparent), 6);
    switch (model_.titleSymbol()) {
    case RecordsModel::TitleSymbol::saved:
        setSymbol(titleSymbol_, QStringLiteral("checkmark.circle.fill"), teal(), TextStyle::callout);
        titleSymbol_->setAccessibleName(QStringLiteral("Saved"));
        break;
    case RecordsModel::TitleSymbol::dirty:
        setSymbol(titleSymbol_, QStringLiteral("pencil.circle.fill"), orange(), TextStyle::callout);
        titleSymbol_->setAccessibleName(QStringLiteral("Not saved yet"));
        break;
    case RecordsModel::TitleSymbol::hoverPencil:
        // Transparent, not removed, so the field keeps its width; hidden from accessibility.
        setSymbol(titleSymbol_, QStringLiteral("pencil"), model_.titleHovered() ? teal() : QColor(Qt::transparent), TextStyle::callout);
        titleSymbol_->setAccessibleName(QString());
        break;
    }
}

void RecordsView::refreshSpeechModelCard()
{
    using Progress = SpeechModelCard::Progress;
    const SpeechModelCard card = model_.speechModelCard();
    modelBusy_->setVisible(card.progress == Progress::checking || card.progress == Progress::downloading);
    modelProgress_->setVisible(card.progress == Progress::downloadingFraction);
    // The fraction is clamped to 0…1 and scaled to the bar's 0…1000 range, truncating: 0.4256
    // gives 425 and 1.3 gives 1000.
    modelProgress_->setValue(int(qBound(0.0, card.fraction, 1.0) * 1000));
    // Progress text shows in every state except the one offering the download button.
    modelProgressText_->setVisible(card.progress != Progress::downloadButton);
    modelProgressText_->setText(card.progressText);
    downloadButton_->setVisible(card.progress == Progress::downloadButton);
    transcribeNow_->setVisible(card.transcribeNow);
    modelFailure_->setVisible(card.failureMessage.has_value());
    // The text is cleared when there is no failure, so a later failure never shows a stale
    // message.
    modelFailure_->setText(card.failureMessage.value_or(QString()));
}

void RecordsView::refreshStatusLine()
{
    using Audio = MeetingStatusLine::Audio;
    const MeetingStatusLine line = model_.statusLine();
    statusLine_->setVisible(line.shown);
    // While the line is hidden, its children keep their previous state.
    if (!line.shown)
        return;
    audioGroup_->setVisible(line.audio != Audio::none);
    // With Audio::none the group is hidden and its symbol and text are left as they were.
    if (line.audio == Audio::preserved) {
        setSymbol(audioSymbol_, QStringLiteral("waveform.circle.fill"), orange(), TextStyle::caption);
        audioText_->setText(QStringLiteral("Audio preserved"));
    } else if (line.audio == Audio::cleared) {
        setSymbol(audioSymbol_, QStringLiteral("lock.shield.fill"), teal(), TextStyle::caption);
        audioText_->setText(QStringLiteral("Audio cleared. Your transcript is kept."));
    }
    statusRetry_->setVisible(line.retryButton);
    durationGroup_->setVisible(line.duration.has_value());
    // The duration text is emptied when there is no duration.
    durationText_->setText(line.duration.value_or(QString()));
}

void RecordsView::refreshToast()
{
    const auto& toast = model_.toast();
    toast_->setVisible(toast.has_value());
    if (!toast) {
        // With the toast gone, a pending reveal of it is dropped; a transcript target is kept.
        if (revealTarget_ == toast_)
            revealTarget_ = nullptr;
        return;
    }
    // A new generation means a new toast, even one with the same message, and it is scrolled to
    // once. Refreshes of the same generation do not scroll again.
    if (model_.toastGeneration() != revealedToastGeneration_) {
        revealedToastGeneration_ = model_.toastGeneration();
        requestReveal(toast_);
    }
    const bool error = toast->style == NotesToast::Style::error;
    // The background is red for errors and teal otherwise, at 6 % opacity, in either case.
    ShellStyle::setFrameBackground(toast_, withOpacity(error ? red() : teal(), 0.06), 6);
    setSymbol(toastSymbol_, error ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
              error ? red() : teal(), TextStyle::caption);
    toastMessage_->setText(toast->message);
    setTextColor(toastMessage_, error ? red() : secondaryText());
    toastReveal_->setVisible(toast->revealURL.has_value());
}

// ---------------------------------------------------------------------------------------------
// Bringing a new toast or transcript into view

QScrollArea* RecordsView::page()
{
    // Cached after the first successful search, so the connections below are made only once.
    if (page_)
        return page_;
    // Walks up the ancestors to the nearest scroll area whose content widget contains this view;
    // if none is found, the search repeats on the next call.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(this)) {
            page_ = area;
            // The page's height changes as the rest is laid out: follow it.
            connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { queueReveal(); });
            // Scrolled by hand: the user has chosen what to look at.
            connect(area->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { revealTarget_ = nullptr; });
            break;
        }
    }
    return page_;
}

void RecordsView::requestReveal(QWidget* target)
{
    // Only one target exists at a time; a new request replaces the previous one.
    revealTarget_ = target;
    queueReveal();
}

void RecordsView::queueReveal()
{
    // revealQueued_ merges any number of requests made before the timer fires into a single
    // reveal().
    if (!revealTarget_ || revealQueued_)
        return;
    revealQueued_ = true;
    // Queued: the target has its place only once the layouts have run.
    QTimer::singleShot(0, this, [this] { reveal(); });
}

void RecordsView::reveal()
{
    // Cleared first, so requests made during or after this reveal can queue again.
    revealQueued_ = false;
    // A hidden popover (a save panel in front) asks again when it shows.
    if (!revealTarget_ || !revealTarget_->isVisible())
        return;
    QScrollArea* area = page();
    // With no scroll area there is nothing to scroll, so the target is dropped.
    if (!area) {
        revealTarget_ = nullptr;
        return;
    }
    // The layouts still pending decide where the target ends up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!revealTarget_ || !revealTarget_->isVisible())
        return;
    // No horizontal margin; the vertical margin is the 12-point section spacing.
    area->ensureWidgetVisible(revealTarget_, 0, stack_->spacing());
    // The target's rectangle in viewport coordinates.
    const QRect shown(revealTarget_->mapTo(area->viewport(), QPoint(0, 0)), revealTarget_->size());
    // Shown: later changes of the page (a picker opening, a card going) are the user's to follow.
    if (area->viewport()->rect().contains(shown) || shown.top() <= 0)
        revealTarget_ = nullptr;
}

void RecordsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Retries a reveal that was skipped while the view was hidden.
    queueReveal();
}

bool RecordsView::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only for the current target; events of the toast or transcript section are ignored
    // otherwise. The event is never consumed.
    if (watched == revealTarget_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        queueReveal();
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvara::ui
