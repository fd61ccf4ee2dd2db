/*
 * Builds the Listen tab once, in the constructor, as one column of rows. From then on the tab only
 * shows, hides and relabels those rows in refresh, which re-reads ListenTabModel and AppState.
 * refresh runs on the model's changed signal, on a meeting-title change, on each show, and on the
 * microphone manager's signals once one is set. Typed title and name text goes straight into
 * AppState, and the buttons call model actions. holdButtonsInPlace keeps the record button from
 * jumping: it gives the consent reminder and the recording indicator one shared minimum height,
 * and a strut holds the button row's height.
 */
#include "ui/shell/ListenTabView.h"

#include "core/capture/MicrophoneManager.h"

#include "core/shell/AppState.h"
#include "core/shell/ListenTabModel.h"
#include "ui/shell/LevelMeterWidget.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/shell/ShellStyle.h"
#include "ui/shell/SmallViews.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara::ui {

using namespace ShellStyle;


ListenTabView::ListenTabView(ListenTabModel& model, AppState& state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state)
{
    auto* column = new QVBoxLayout(this);
    // No margins of its own: the tab sits flush in whatever holds it.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // 1. Status banners.
    micBanner_ = makePermissionBanner(QStringLiteral("mic.slash"), QStringLiteral("Microphone access required."),
                                      QStringLiteral("Open Settings"), [this] { model_.openMicrophoneSettings(); }, this);
    // Shown only while the model reports the microphone is not usable; see refresh.
    column->addWidget(micBanner_);

    // 2. Microphone and title.
    deviceRow_ = new QWidget(this);
    {
        // The whole row is hidden by refresh when the model has no input device name.
        auto* r = rowLayout(deviceRow_, 4);
        r->addWidget(symbol(QStringLiteral("mic.fill"), ShellColor::secondary, TextStyle::caption));
        deviceLabel_ = label(QString(), TextStyle::caption, ShellColor::secondary);
        r->addWidget(deviceLabel_, 1);
    }
    column->addWidget(deviceRow_);
    titleField_ = textField(QStringLiteral("Title (optional)"), TextStyle::body, this);
    // textEdited fires only for the user's typing and not for setText, so refresh copying the
    // title back in does not write it to AppState again.
    connect(titleField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setMeetingTitle(text); });
    column->addWidget(titleField_);

    // 3. Recording indicator.
    indicator_ = tintedFrame(cardBackground(), 6, this);
    {
        // Both the paused row and the meters row live in this one frame; refresh shows at most one
        // of them.
        auto* stack = new QVBoxLayout(indicator_);
        stack->setContentsMargins(8, 8, 8, 8);
        pausedRow_ = new QWidget(indicator_);
        pausedRow_->setFixedHeight(24);
        auto* p = rowLayout(pausedRow_, 4);
        p->addStretch();
        p->addWidget(symbol(QStringLiteral("pause.circle.fill"), ShellColor::secondary, TextStyle::callout));
        pausedText_ = label(QString(), TextStyle::caption, ShellColor::secondary);
        p->addWidget(pausedText_);
        p->addStretch();
        stack->addWidget(pausedRow_);

        metersRow_ = new QWidget(indicator_);
        auto* m = rowLayout(metersRow_, 12);
        // Fixed-width, right-aligned names, so "Me" and "Them" end at the same x next to their
        // meters.
        const auto side = [&](const QString& name) {
            QLabel* l = label(name, TextStyle::caption, ShellColor::secondary, QFont::Medium);
            l->setFixedWidth(36);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return l;
        };
        m->addWidget(side(QStringLiteral("Me")));
        // Six bars each, giving a 36-wide meter by LevelMeterWidget's sizing; the microphone meter
        // is 22 tall and the system-audio one 20.
        meMeter_ = LevelMeterWidget::microphone(6, 22, color(ShellColor::accent), metersRow_);
        m->addWidget(meMeter_);
        m->addWidget(side(QStringLiteral("Them")));
        themMeter_ = LevelMeterWidget::systemAudio(6, 20, color(ShellColor::blue), metersRow_);
        m->addWidget(themMeter_);
        m->addStretch();
        timerLabel_ = label(QString(), TextStyle::callout, ShellColor::secondary, QFont::Medium);
        QFont mono = timerLabel_->font();
        // Monospaced digits keep the clock's width constant as the seconds tick, so the stretch
        // before it does not shift it.
        mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        timerLabel_->setFont(mono);
        m->addWidget(timerLabel_);
        stack->addWidget(metersRow_);
    }
    column->addWidget(indicator_);

    // 4. Folder picker.
    folderPicker_ = new QComboBox(this);
    folderPicker_->setFont(ShellStyle::font(TextStyle::callout));
    folderPicker_->setAccessibleName(QStringLiteral("Folder"));
    // activated fires only on a user's choice, not on the clear, addItem or setCurrentIndex calls
    // in buildFolderPicker. The "No Folder" entry carries a null QUuid, which becomes
    // std::nullopt.
    connect(folderPicker_, &QComboBox::activated, this, [this](int index) {
        const QUuid id = folderPicker_->itemData(index).toUuid();
        model_.selectProject(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
    });
    column->addWidget(folderPicker_);

    // 5. Pre-recording prompts.
    consentRow_ = tintedFrame(color(ShellColor::orange, 0.08), 6, this);
    {
        auto* r = rowLayout(consentRow_, 6, 8);
        r->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), ShellColor::orange, TextStyle::caption), 0, Qt::AlignTop);
        QLabel* text = label(QStringLiteral("Ensure all participants have been notified this meeting will be recorded."),
                             TextStyle::caption, ShellColor::secondary);
        text->setWordWrap(true);
        r->addWidget(text, 1, Qt::AlignTop);
        r->addSpacing(8);
        consentButton_ = button(QStringLiteral("Copy Consent Notice"), ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
        // The minimum width is taken from the title set here; refresh may later set the model's
        // consent button title.
        consentButton_->setMinimumWidth(consentButton_->sizeHint().width());
        connect(consentButton_, &QPushButton::clicked, this, [this] { model_.copyConsentNotice(); });
        r->addWidget(consentButton_, 0, Qt::AlignTop);
    }
    column->addWidget(consentRow_);

    // 6. Record buttons.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->addStretch();
    recordButton_ = button(QStringLiteral("Start Listening"), ButtonKind::prominent, ShellColor::brandTeal, TextStyle::body);
    recordButton_->setObjectName(QStringLiteral("recordButton"));
    // The record button's title changes with the recording state; this minimum keeps it from
    // narrowing when the shorter title is shown.
    recordButton_->setMinimumWidth(150);
    connect(recordButton_, &QPushButton::clicked, this, [this] { model_.tapRecordButton(); });
    buttonRow->addWidget(recordButton_);
    pauseButton_ = button(QStringLiteral("Pause"), ButtonKind::bordered, ShellColor::primary, TextStyle::body);
    connect(pauseButton_, &QPushButton::clicked, this, [this] { model_.togglePause(); });
    buttonRow->addWidget(pauseButton_);
    pauseShortcut_ = label(QString(), TextStyle::caption, ShellColor::secondary);
    pauseShortcut_->setAccessibleName(QStringLiteral("Pause shortcut"));
    buttonRow->addWidget(pauseShortcut_);
    buttonRow->addStretch();
    // Zero width; holdButtonsInPlace sets its height to the taller button's, so the row keeps that
    // height while Pause is hidden.
    buttonsStrut_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonRow->addItem(buttonsStrut_);
    column->addLayout(buttonRow);
    // Kept so holdButtonsInPlace can invalidate the row after resizing the strut.
    buttonsRow_ = buttonRow;

    // What comes and goes by itself (an error when a transcription ends, the name prompt a second
    // after a stop, the copied notice for three seconds after a start) sits below the buttons, so it
    // never moves one under the pointer.
    errorRow_ = tintedFrame(color(ShellColor::red, 0.06), 6, this);
    {
        auto* r = rowLayout(errorRow_, 6, 8);
        errorText_ = label(QString(), TextStyle::callout, ShellColor::red);
        errorText_->setWordWrap(true);
        r->addWidget(errorText_, 1, Qt::AlignTop);
        r->addSpacing(4);
        QPushButton* close = button(QString(), ButtonKind::plain, ShellColor::secondary, TextStyle::caption);
        // The icon is drawn once, at the device pixel ratio the widget has while it is built.
        close->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("xmark"), color(ShellColor::secondary), pixelSize(TextStyle::caption), devicePixelRatioF())));
        close->setToolTip(QStringLiteral("Dismiss"));
        close->setAccessibleName(QStringLiteral("Dismiss"));
        connect(close, &QPushButton::clicked, this, [this] { model_.dismissError(); });
        r->addWidget(close, 0, Qt::AlignTop);
    }
    column->addWidget(errorRow_);
    namePrompt_ = tintedFrame(color(ShellColor::blue, 0.06), 8, this);
    setFrameBackground(namePrompt_, color(ShellColor::blue, 0.06), 8, color(ShellColor::blue, 0.15));
    {
        auto* group = new QVBoxLayout(namePrompt_);
        group->setContentsMargins(10, 10, 10, 10);
        group->setSpacing(8);
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        head->addWidget(symbol(QStringLiteral("person.text.rectangle"), ShellColor::blue, TextStyle::callout));
        head->addWidget(label(QStringLiteral("Add your name to consent notices"), TextStyle::callout, ShellColor::primary, QFont::DemiBold), 1);
        group->addLayout(head);
        QLabel* why = label(QStringLiteral("Participants see who's transcribing. It builds trust."), TextStyle::caption, ShellColor::secondary);
        why->setWordWrap(true);
        group->addWidget(why);
        nameField_ = textField(QStringLiteral("Your name"), TextStyle::callout, namePrompt_);
        // Same reasoning as the title field: only the user's typing reaches AppState.
        connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setNameInput(text); });
        group->addWidget(nameField_);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch();
        saveNameButton_ = button(QStringLiteral("Save"), ButtonKind::prominent, ShellColor::accent, TextStyle::callout);
        connect(saveNameButton_, &QPushButton::clicked, this, [this] { model_.saveName(); });
        QPushButton* skip = button(QStringLiteral("Skip"), ButtonKind::bordered, ShellColor::primary, TextStyle::callout);
        connect(skip, &QPushButton::clicked, this, [this] { model_.skipName(); });
        buttons->addWidget(saveNameButton_);
        buttons->addWidget(skip);
        buttons->addStretch();
        group->addLayout(buttons);
    }
    column->addWidget(namePrompt_);
    toastRow_ = tintedFrame(color(ShellColor::green, 0.1), 6, this);
    {
        auto* r = rowLayout(toastRow_, 6, 6);
        r->addStretch();
        r->addWidget(symbol(QStringLiteral("doc.on.clipboard"), ShellColor::green, TextStyle::caption));
        r->addWidget(label(QStringLiteral("Consent notice copied. Paste into meeting chat (Ctrl+V)"), TextStyle::caption));
        r->addStretch();
    }
    column->addWidget(toastRow_);
    column->addStretch();

    // Ticks once a second while the meters show (refresh starts and stops it). It only replaces
    // the text, and keeps the old text when the model has none.
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, [this] {
        if (const auto text = model_.elapsedText())
            timerLabel_->setText(*text);
    });
    // The tab is redrawn from the model and state whenever either announces a change, and once now
    // so it starts in step.
    connect(&model_, &ListenTabModel::changed, this, &ListenTabView::refresh);
    connect(&state_, &AppState::meetingTitleChanged, this, &ListenTabView::refresh);
    refresh();
}

void ListenTabView::freezeMeters(double phase)
{
    // Both meters get the same phase, so they render identically on every run.
    meMeter_->freeze(phase);
    themMeter_->freeze(phase);
}

void ListenTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The consent reminder's height depends on the width through heightForWidth, so the shared
    // height is recomputed on every resize.
    holdButtonsInPlace();
}

void ListenTabView::holdButtonsInPlace()
{
    // At a start the indicator takes the consent reminder's place, and Pause comes beside the record
    // button: each pair of one height, Start Listening (Stop & Transcribe from then on) stays where
    // it was clicked.
    const int buttons = std::max(recordButton_->sizeHint().height(), pauseButton_->sizeHint().height());
    // The strut is resized and the row invalidated only when the height actually differs, so
    // repeated calls do not keep asking for a new layout.
    if (buttonsStrut_->sizeHint().height() != buttons) {
        buttonsStrut_->changeSize(0, buttons, QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttonsRow_->invalidate();
    }
    const QMargins padding = indicator_->layout()->contentsMargins();
    // The indicator needs its taller row plus its top and bottom margins: rows of 24 and 22 with 8
    // + 8 margins give 40.
    const int indicator = std::max(pausedRow_->sizeHint().height(), metersRow_->sizeHint().height()) + padding.top() + padding.bottom();
    // Both frames get the larger of the wrapped reminder's height at the tab's width and the
    // indicator's height. Swapping one for the other at a start then leaves the rows below where
    // they were.
    const int height = std::max(consentRow_->heightForWidth(width()), indicator);
    indicator_->setMinimumHeight(height);
    consentRow_->setMinimumHeight(height);
}

void ListenTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // refresh runs after model_.appear, so the tab shows the model as it stands after that call.
    model_.appear();
    refresh();
}

void ListenTabView::buildFolderPicker()
{
    const auto folders = model_.projects();
    folderPicker_->setVisible(!folders.empty());
    // While the drop-down list is open it is left alone, so the entries being chosen from are not
    // replaced; a later refresh rebuilds it. The picker is hidden when there are no folders.
    if (folders.empty() || folderPicker_->view()->isVisible())
        return;
    folderPicker_->clear();
    // Index 0 is always "No Folder"; it stays selected when the selected project id matches none
    // of the folders.
    folderPicker_->addItem(QStringLiteral("No Folder"), QUuid());
    int selected = 0;
    for (const Project& folder : folders) {
        folderPicker_->addItem(folder.name, folder.id);
        if (model_.selectedProjectId() == folder.id)
            selected = folderPicker_->count() - 1;
    }
    folderPicker_->setCurrentIndex(selected);
}

void ListenTabView::setMicrophones(MicrophoneManager& mics)
{
    // Only the first call takes effect; later calls, even with another manager, return at once.
    if (micPicker_)
        return;
    // Relies on the constructor having given this widget a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(layout());
    micPicker_ = new MicPickerWidget(mics, this);
    // Inserted directly below the device row, wherever that row sits in the column.
    column->insertWidget(column->indexOf(deviceRow_) + 1, micPicker_);
    connect(&mics, &MicrophoneManager::availableDevicesChanged, this, &ListenTabView::refresh);
    connect(&mics, &MicrophoneManager::selectedDeviceIDChanged, this, &ListenTabView::refresh);
}

void ListenTabView::refresh()
{
    micBanner_->setVisible(!model_.micOK());
    const auto error = model_.lastError();
    errorRow_->setVisible(error.has_value());
    // With no error the text is emptied as well as hidden, so no stale message remains in the
    // label.
    errorText_->setText(error.value_or(QString()));
    toastRow_->setVisible(model_.showClipboardToast());

    const auto device = model_.inputDeviceName();
    deviceRow_->setVisible(device.has_value());
    deviceLabel_->setText(device.value_or(QString()));
    // setText only on a real difference, since it would reset the cursor of a field the user is
    // typing in.
    if (titleField_->text() != state_.meetingTitle())
        titleField_->setText(state_.meetingTitle());

    // Before the indicator shows: showing a widget lays its page out at once, and the place held
    // for the reminder must have gone by then.
    QSizePolicy consentPolicy = consentRow_->sizePolicy();
    // When the model says the reminder's place is held, the hidden reminder keeps its space, so
    // the rows below do not move up.
    consentPolicy.setRetainSizeWhenHidden(model_.holdsConsentPlace());
    consentRow_->setSizePolicy(consentPolicy);
    consentRow_->setVisible(model_.isConsentReminderVisible());
    holdButtonsInPlace();

    const auto indicator = model_.indicator();
    // Any indicator other than hidden means a recording is under way; the same test decides the
    // button look and Pause below.
    indicator_->setVisible(indicator != ListenTabModel::Indicator::hidden);
    pausedRow_->setVisible(indicator == ListenTabModel::Indicator::paused);
    pausedText_->setText(model_.pausedText());
    metersRow_->setVisible(indicator == ListenTabModel::Indicator::meters);
    const auto elapsed = model_.elapsedText();
    timerLabel_->setVisible(elapsed.has_value());
    timerLabel_->setText(elapsed.value_or(QString()));
    // The clock ticks only when the meters, which carry the timer label, are showing.
    if (indicator == ListenTabModel::Indicator::meters)
        clockTimer_.start();
    else
        clockTimer_.stop();

    buildFolderPicker();

    consentButton_->setText(model_.consentButtonTitle());
    namePrompt_->setVisible(state_.showNamePrompt());
    if (nameField_->text() != state_.nameInput())
        nameField_->setText(state_.nameInput());
    saveNameButton_->setEnabled(model_.canSaveName());

    const bool recording = indicator != ListenTabModel::Indicator::hidden;
    // Ampersands are doubled so a title such as "Stop & Transcribe" shows its "&" instead of
    // having it taken as a mnemonic marker.
    recordButton_->setText(QString(model_.recordButtonTitle()).replace(QLatin1Char('&'), QLatin1String("&&")));
    // Red while recording, brand teal otherwise.
    setButtonLook(recordButton_, ButtonKind::prominent, color(recording ? ShellColor::red : ShellColor::brandTeal));
    recordButton_->setEnabled(!model_.recordButtonBusy());
    pauseButton_->setVisible(recording);
    pauseButton_->setText(model_.pauseButtonTitle());
    pauseButton_->setToolTip(model_.pauseButtonToolTip());
    const QString shortcut = model_.pauseShortcutText();
    // The shortcut hint shows only beside a visible Pause button and only when there is a shortcut
    // to name.
    pauseShortcut_->setVisible(recording && !shortcut.isEmpty());
    pauseShortcut_->setText(shortcut);
}

} // namespace kelvara::ui
