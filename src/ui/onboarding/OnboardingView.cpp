/*
 * Shows the onboarding flow in a fixed-size navy window, one step widget at a time, chosen from
 * the model's phase. rebuild() builds the widget for the current phase and replaces the previous
 * one. It runs on every phase change and, within the done and model-download phases, on the model
 * signals that alter what those steps show. A change of phase fades the new step in, while a
 * rebuild within one phase swaps it at once. Buttons call the model's slots directly, and
 * logButtons writes each visible button's screen rectangle to a debug category for tests that
 * click them.
 */
#include "ui/onboarding/OnboardingView.h"

#include "core/notices/Brand.h"
#include "core/onboarding/OnboardingModel.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/onboarding/LegalAcknowledgmentView.h"
#include "ui/onboarding/ModelDownloadStepView.h"
#include "ui/onboarding/OnboardingStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

// Off unless asked for: the button places are for tests that click them.
Q_LOGGING_CATEGORY(lcOnboardingView, "com.kelvara.OnboardingView.layout", QtInfoMsg)

namespace kelvara::ui {

using namespace OnboardingStyle;
using Phase = OnboardingModel::Phase;

namespace {

// Every step gets 36-point margins all round; only the spacing differs from step to step.
QVBoxLayout* stepLayout(QWidget* step, int spacing)
{
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(36, 36, 36, 36);
    layout->setSpacing(spacing);
    return layout;
}

// The full-width prominent button, 48 points in from each side of the window.
QPushButton* addLargeButton(QVBoxLayout* layout, QWidget* step, const QString& title)
{
    // largeProminentButton already expands to full width; the 12-point inset on top of the
    // 36-point step margin gives the 48.
    QPushButton* button = largeProminentButton(title, step);
    addInset(layout, button, 48 - 36);
    return button;
}

QPushButton* plainCaptionButton(const QString& title, QWidget* parent)
{
    return ShellStyle::button(title, ShellStyle::ButtonKind::plain, ShellColor::tertiary, TextStyle::caption, parent);
}

// Symbol, heading and explanation between two flexible spaces; the caller adds the buttons.
QVBoxLayout* explainedStep(QWidget* step, const QString& symbol, const QString& title, const QString& text, bool markdown)
{
    // Stretches above the symbol and below the text centre the explanation vertically and push
    // whatever the caller adds afterwards to the bottom.
    QVBoxLayout* layout = stepLayout(step, 28);
    layout->addStretch(1);
    layout->addWidget(symbolAt(symbol, ShellColor::brandTeal, 44, step), 0, Qt::AlignHCenter);
    layout->addWidget(heading(title, step));
    addInset(layout, wrappedLabel(text, TextStyle::body, ShellColor::secondary, Qt::AlignHCenter, markdown, step), 24);
    layout->addStretch(1);
    return layout;
}

QLabel* orangeNote(const QString& text, QWidget* parent)
{
    return wrappedLabel(text, TextStyle::caption, ShellColor::orange, Qt::AlignHCenter, false, parent);
}

} // namespace

OnboardingView::OnboardingView(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("onboardingContent"));
    setFixedSize(width, height);
    setAutoFillBackground(true);
    // Autofill with the Window role set to navy paints the window's background behind whichever
    // step is shown.
    QPalette p = palette();
    p.setColor(QPalette::Window, NoticeStyle::color(Brand::navy));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    connect(&model_, &OnboardingModel::phaseChanged, this, &OnboardingView::rebuild);
    // Grants appear only in the done step, so a permission change rebuilds only while that step is
    // up.
    connect(&model_, &OnboardingModel::permissionsChanged, this, [this] {
        if (model_.phase() == Phase::done)
            rebuild();
    });
    // The restart-failure note also lives only in the done step.
    connect(&model_, &OnboardingModel::restartFailedChanged, this, [this] {
        if (model_.phase() == Phase::done)
            rebuild();
    });
    // Each new download state rebuilds ModelDownloadStepView, which keeps no state of its own and
    // so cannot update in place.
    connect(&model_, &OnboardingModel::downloadStateChanged, this, [this] {
        if (model_.phase() == Phase::modelDownload)
            rebuild();
    });
    // Builds the first step without a fade, since there is no step yet to replace.
    rebuild();
}

// Gathers lines first and prints them only when they differ from the last batch. It returns at
// once unless debug output is on, a step exists and the view is visible, since a hidden view has
// no screen positions worth recording.
void OnboardingView::logButtons()
{
    // Where each button landed, for tests that drive the window with real clicks.
    if (!lcOnboardingView().isDebugEnabled() || !step_ || !isVisible())
        return;
    QStringList lines;
    // In the done phase, a first line records each grant as 0 or 1.
    if (model_.phase() == Phase::done)
        lines << QStringLiteral("onboarding done: microphone %1, system audio %2, notifications %3")
                     .arg(int(model_.micGranted()))
                     .arg(int(model_.sysAudioGranted()))
                     .arg(int(model_.notificationsGranted()));
    for (QPushButton* b : step_->findChildren<QPushButton*>()) {
        // Only visible buttons are listed, since an invisible one cannot be clicked.
        if (!b->isVisible())
            continue;
        // The rectangle is in global screen coordinates, the space a test's real clicks use.
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        lines << QStringLiteral("onboarding %1 button \"%2\" at %3,%4 %5x%6 enabled %7")
                     .arg(QString::fromLatin1(toString(model_.phase())), ShellStyle::controlName(b))
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height())
                     .arg(int(b->isEnabled()));
    }
    // Each layout once: the step is announced on show and on every rebuild.
    if (lines == lastLogged_)
        return;
    lastLogged_ = lines;
    for (const QString& line : lines)
        qCDebug(lcOnboardingView).noquote() << line;
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Queued rather than called now, so it runs after the show event has been handled; the same
    // queued call follows each rebuild.
    QTimer::singleShot(0, this, &OnboardingView::logButtons);
    // showEvent arrives on every show, but the model hears appeared() only the first time.
    if (!appeared_) {
        appeared_ = true;
        model_.appeared();
    }
}

// Finds a button in the current step by its shown text. It returns the first match in findChildren
// order, or null when there is no step or no match.
QPushButton* OnboardingView::button(const QString& title) const
{
    if (!step_)
        return nullptr;
    for (QPushButton* b : step_->findChildren<QPushButton*>()) {
        QString text = b->text();
        // A doubled ampersand displays as one, so a button titled "A && B" matches a lookup for "A
        // & B".
        text.replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (text == title)
            return b;
    }
    return nullptr;
}

void OnboardingView::rebuild()
{
    QWidget* next = nullptr;
    switch (model_.phase()) {
    case Phase::welcome: next = welcomeView(); break;
    case Phase::legal:
        // The legal view takes a callback, not the onboarding model, and accepting is routed back
        // to model_.acceptLegal().
        next = new LegalAcknowledgmentView(model_.defaults(), model_.clock(), [this] { model_.acceptLegal(); }, this);
        break;
    case Phase::permissions: next = permissionsView(); break;
    case Phase::modelDownload: next = modelDownloadView(); break;
    case Phase::notifications: next = notificationsView(); break;
    case Phase::browserExplain: next = browserExplainView(); break;
    case Phase::done: next = doneView(); break;
    }
    if (step_) {
        // The old step leaves the layout and is hidden at once but deleted only later from the
        // event loop. rebuild may be reached from a click on a button inside that step, and
        // deleting the step now would destroy the sender while its signal is still being
        // delivered.
        layout()->removeWidget(step_);
        step_->hide();
        step_->deleteLater();
    }
    // False on the first build, which therefore never fades.
    const bool change = step_ != nullptr;
    step_ = next;
    layout()->addWidget(step_);
    step_->show();
    // Fades only when a step replaced another, the duration is positive and the phase differs from
    // the one last shown; a transitionMs_ of zero turns fading off altogether.
    if (change && transitionMs_ > 0 && model_.phase() != shownPhase_) {
        auto* effect = new QGraphicsOpacityEffect(step_);
        effect->setOpacity(0);
        step_->setGraphicsEffect(effect);
        // The animation is a child of the new step, so it is destroyed with the step if the step
        // is replaced mid-fade; DeleteWhenStopped removes it when it finishes.
        auto* fade = new QPropertyAnimation(effect, "opacity", step_);
        fade->setDuration(transitionMs_);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // The effect goes when done: it would keep the step drawn through an offscreen buffer.
        connect(fade, &QPropertyAnimation::finished, step_, [step = step_] { step->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Recorded after the comparison above, so the next rebuild compares against this phase.
    shownPhase_ = model_.phase();
    QTimer::singleShot(0, this, &OnboardingView::logButtons);
}

QWidget* OnboardingView::welcomeView()
{
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("welcomeStep"));
    QVBoxLayout* layout = stepLayout(step, 28);
    layout->addStretch(1);

    auto* brand = new QVBoxLayout;
    brand->setSpacing(10);
    auto* logo = new QLabel(step);
    // The product mark is drawn at the view's device pixel ratio into a fixed 80-point label.
    logo->setPixmap(SymbolIcons::productMark(80, devicePixelRatioF()));
    logo->setFixedSize(80, 80);
    brand->addWidget(logo, 0, Qt::AlignHCenter);
    QLabel* name = heading(QStringLiteral("Kelvara"), step);
    brand->addWidget(name);
    layout->addLayout(brand);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    for (const char* line : {"Transcribe meetings locally,", "entirely on your computer."}) {
        QLabel* l = ShellStyle::label(QString::fromUtf8(line), TextStyle::body, ShellColor::secondary, QFont::Normal, step);
        l->setAlignment(Qt::AlignHCenter);
        lines->addWidget(l);
    }
    lines->addSpacing(4);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(6);
    hint->addStretch(1);
    // The welcome hint's symbol and text come from the model's placement texts, not from constants
    // here.
    const OnboardingPlacementTexts placement = model_.placementTexts();
    hint->addWidget(ShellStyle::symbol(placement.welcomeSymbol, ShellColor::brandTeal, TextStyle::caption, step));
    hint->addWidget(ShellStyle::label(placement.welcomeHint, TextStyle::caption, ShellColor::secondary, QFont::Normal, step));
    hint->addStretch(1);
    lines->addLayout(hint);
    layout->addLayout(lines);

    layout->addStretch(1);
    connect(addLargeButton(layout, step, QStringLiteral("Get Started")), &QPushButton::clicked, &model_,
            &OnboardingModel::getStarted);
    return step;
}

QWidget* OnboardingView::permissionsView()
{
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("permissionsStep"));
    // Markdown on: the double asterisks become bold, and the newlines pass through hardBreaks, so
    // the blank line shows as a gap and the single break as a line break.
    QVBoxLayout* layout = explainedStep(step, QStringLiteral("waveform.badge.mic"), QStringLiteral("Audio permissions"),
                                        QStringLiteral("Kelvara needs two audio permissions:\n\n**Microphone** captures your "
                                                       "voice\n**System Audio** captures other participants' voices as your "
                                                       "computer plays them"),
                                        true);
    connect(addLargeButton(layout, step, QStringLiteral("Grant Audio Permissions")), &QPushButton::clicked, &model_,
            &OnboardingModel::requestAudioPermissions);
    QLabel* caption = ShellStyle::label(QStringLiteral("Kelvara checks your microphone and sound output"), TextStyle::caption,
                                        ShellColor::tertiary, QFont::Normal, step);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    return step;
}

QWidget* OnboardingView::modelDownloadView()
{
    // Continue, Continue in Background and Skip for now all call advanceFromModelDownload; only
    // Retry calls retryModelDownload.
    return new ModelDownloadStepView(
        model_.downloadState(), [this] { model_.advanceFromModelDownload(); }, [this] { model_.retryModelDownload(); },
        [this] { model_.advanceFromModelDownload(); }, this);
}

QWidget* OnboardingView::notificationsView()
{
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("notificationsStep"));
    QVBoxLayout* layout = explainedStep(step, QStringLiteral("bell.badge.fill"), QStringLiteral("Enable meeting alerts"),
                                        QStringLiteral("Kelvara detects when you join Zoom, Meet, or Teams and asks if you want "
                                                       "to transcribe. Without notifications, you'll have to start manually."),
                                        false);
    connect(addLargeButton(layout, step, QStringLiteral("Enable Notifications")), &QPushButton::clicked, &model_,
            &OnboardingModel::requestNotificationPermission);
    // The skip is a plain caption-size button in the tertiary colour, placed under the large
    // button.
    QPushButton* skip = plainCaptionButton(QStringLiteral("Skip for now"), step);
    connect(skip, &QPushButton::clicked, &model_, &OnboardingModel::skipNotifications);
    layout->addWidget(skip, 0, Qt::AlignHCenter);
    return step;
}

QWidget* OnboardingView::browserExplainView()
{
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("browserStep"));
    QVBoxLayout* layout =
        explainedStep(step, QStringLiteral("globe"), QStringLiteral("Detect web meetings"),
                      QStringLiteral("Kelvara reads your browser's current tab URL to detect Google Meet, Teams, and other "
                                     "web-based meetings.\n\nKelvara asks you once before it reads from your browser. This only reads the "
                                     "page URL. No browsing data is stored or sent anywhere."),
                      false);
    connect(addLargeButton(layout, step, QStringLiteral("Allow Browser Detection")), &QPushButton::clicked, &model_,
            &OnboardingModel::triggerBrowserPermission);
    QPushButton* skip = plainCaptionButton(QStringLiteral("Skip, I'll start recordings manually"), step);
    connect(skip, &QPushButton::clicked, &model_, &OnboardingModel::skipBrowser);
    layout->addWidget(skip, 0, Qt::AlignHCenter);
    return step;
}

// A grant line: a teal check when granted or an orange cross when not, then the label, with a
// stretch filling the rest of the row.
QWidget* OnboardingView::statusRow(const QString& label, bool granted, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(ShellStyle::symbol(granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                         granted ? ShellColor::brandTeal : ShellColor::orange, TextStyle::subheadline, row));
    layout->addWidget(ShellStyle::label(label, TextStyle::subheadline, ShellColor::primary, QFont::Normal, row));
    layout->addStretch(1);
    return row;
}

QWidget* OnboardingView::doneView()
{
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("doneStep"));
    QVBoxLayout* layout = stepLayout(step, 24);
    layout->addStretch(1);
    layout->addWidget(symbolAt(QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, 48, step), 0, Qt::AlignHCenter);
    layout->addWidget(heading(QStringLiteral("You're all set"), step));

    QFrame* card = ShellStyle::tintedFrame(ShellStyle::cardBackground(), 10, step);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(8);
    rows->addWidget(statusRow(QStringLiteral("Microphone"), model_.micGranted(), card));
    rows->addWidget(statusRow(QStringLiteral("System Audio"), model_.sysAudioGranted(), card));
    rows->addWidget(statusRow(QStringLiteral("Notifications"), model_.notificationsGranted(), card));
    layout->addWidget(card);

    // The notes share one block so that all three, with the restart, still fit the fixed window.
    auto* notes = new QVBoxLayout;
    notes->setSpacing(8);
    // Each missing grant adds its own orange note, and granted ones add nothing.
    if (!model_.micGranted())
        notes->addWidget(orangeNote(QStringLiteral("Microphone is required. You can enable it in your desktop's sound settings."), step));
    // Missing system audio adds a block with its note and a Restart button wired to relaunchApp.
    // Once a restart has failed, the failure note goes under the button.
    if (!model_.sysAudioGranted()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        block->addWidget(orangeNote(QStringLiteral("System Audio requires a restart to activate."), step));
        QPushButton* restart = ShellStyle::button(QStringLiteral("Restart Kelvara"), ShellStyle::ButtonKind::bordered,
                                                  ShellColor::primary, TextStyle::body, step);
        restart->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("arrow.clockwise"), ShellStyle::color(ShellColor::primary),
                                                   13, devicePixelRatioF())));
        restart->setMinimumHeight(28);
        connect(restart, &QPushButton::clicked, &model_, &OnboardingModel::relaunchApp);
        block->addWidget(restart, 0, Qt::AlignHCenter);
        if (model_.restartFailed()) {
            QLabel* failed = orangeNote(QStringLiteral("Kelvara couldn't restart. Quit it and open it again."), step);
            failed->setObjectName(QStringLiteral("restartFailed"));
            block->addWidget(failed);
        }
        notes->addLayout(block);
    }
    // The notifications note text depends on placement, so it comes from the model.
    if (!model_.notificationsGranted())
        notes->addWidget(orangeNote(model_.placementTexts().noNotificationsNote, step));
    // With notes present, the step's spacing tightens from 24 to 16 for all of its items. With no
    // notes, the unused layout is deleted, since it was never given a parent and would otherwise
    // leak.
    if (!notes->isEmpty()) {
        layout->setSpacing(16);
        layout->addLayout(notes);
    } else {
        delete notes;
    }

    auto* hint = new QHBoxLayout;
    hint->setSpacing(6);
    hint->addStretch(1);
    // Placement texts are fetched again for the done hint's symbol and text.
    const OnboardingPlacementTexts placement = model_.placementTexts();
    hint->addWidget(ShellStyle::symbol(placement.doneSymbol, ShellColor::brandTeal, TextStyle::caption, step));
    hint->addWidget(ShellStyle::label(placement.doneHint, TextStyle::caption, ShellColor::secondary, QFont::Normal, step));
    hint->addStretch(1);
    layout->addLayout(hint);

    // The large button is added last so it sits at the bottom, below the placement hint.
    connect(addLargeButton(layout, step, QStringLiteral("Start Using Kelvara")), &QPushButton::clicked, &model_,
            &OnboardingModel::startUsing);
    return step;
}

} // namespace kelvara::ui
