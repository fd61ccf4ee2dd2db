/*
 * Builds the transcription card and keeps it in step with a TranscriptionCardModel: the
 * constructor lays out a header with an "On-device" badge, a progress bar, a body label and a
 * retry button, wires retry and the model's changed() signal, then reads the model once. refresh()
 * shows, fills or hides those parts from the model's panel state. When the ready state ends by
 * itself for the meeting still shown, it freezes the widget's height and hides only the card and
 * divider, and releaseRoom() later lifts that hold. keptRoom_, keptFor_ and readyFor_ carry this
 * hold between calls.
 */
#include "ui/records/TranscriptionCardView.h"

#include "core/records/TranscriptionCardModel.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/records/RecordsStyle.h"
#include "ui/shell/ShellStyle.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLoggingCategory>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcTranscriptionCard, "com.kelvara.TranscriptionView")

namespace kelvara::ui {

using namespace RecordsStyle;

TranscriptionCardView::TranscriptionCardView(TranscriptionCardModel& model, QWidget* parent)
    : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("TranscriptionCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);

    card_ = ShellStyle::tintedFrame(card(), 8, this);
    auto* rows = new QVBoxLayout(card_);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* headerSymbol = symbolLabel(QStringLiteral("waveform"), primaryText(), TextStyle::callout, card_);
    header->addWidget(headerSymbol);
    header->addWidget(textLabel(QStringLiteral("Transcription"), TextStyle::callout, primaryText(), false, card_, QFont::DemiBold));
    header->addStretch(1);
    auto* badge = textLabel(QStringLiteral("On-device"), TextStyle::caption, teal(), false, card_, QFont::Medium);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAttribute(Qt::WA_StyledBackground);
    badge->setContentsMargins(8, 3, 8, 3);
    // The corner radius is about half the badge's height, which gives a pill shape; with an
    // 11-pixel caption it is (11 + 8) / 2 + 1 = 10 in integer arithmetic.
    badge->setStyleSheet(QStringLiteral("#badge { %1 }").arg(roundedBox(withOpacity(teal(), 0.12), (pixelSize(TextStyle::caption) + 8) / 2 + 1)));
    header->addWidget(badge);
    rows->addLayout(header);

    auto* bodyBox = new QVBoxLayout;
    bodyBox->setSpacing(6);
    progress_ = RecordsStyle::progressBar(card_, ProgressKind::determinate);
    // Lifts any maximum width on the bar so it spans the full width of the card.
    progress_->setMaximumWidth(QWIDGETSIZE_MAX);
    bodyBox->addWidget(progress_);
    body_ = textLabel(QString(), TextStyle::callout, secondaryText(), true, card_);
    body_->setObjectName(QStringLiteral("body"));
    bodyBox->addWidget(body_);
    rows->addLayout(bodyBox);

    retry_ = button(QString(), ButtonStyle::bordered, TextStyle::callout, card_, QStringLiteral("arrow.clockwise"));
    retry_->setObjectName(QStringLiteral("retry"));
    rows->addWidget(retry_, 0, Qt::AlignLeft);
    // The button only forwards to the model; whether it shows is decided in refresh().
    connect(retry_, &QPushButton::clicked, this, [this] { model_.retry(); });

    outer->addWidget(card_);
    divider_ = ShellStyle::divider(this);
    outer->addWidget(divider_);

    connect(&model_, &TranscriptionCardModel::changed, this, &TranscriptionCardView::refresh);
    // Without this first read the card would show nothing until the model next emits changed().
    refresh();
}

bool TranscriptionCardView::hasContent() const
{
    return model_.panelState().kind != TranscriptionPanelState::Kind::hidden;
}

void TranscriptionCardView::refresh()
{
    using Kind = TranscriptionPanelState::Kind;
    const TranscriptionPanelState state = model_.panelState();
    // What the card says, once per change, for scripted runs.
    const QString said = toString(state.kind) + QStringLiteral(": ")
        + (state.kind == Kind::transcribing ? state.progressLine() : state.kind == Kind::failed ? QString() : state.bodyText());
    // Logs only when the text differs from the last one, so repeated changed() signals with the
    // same content log once; a failed state logs its kind alone.
    if (said != lastLogged_) {
        lastLogged_ = said;
        qCDebug(lcTranscriptionCard, "transcription card %s", qUtf8Printable(said));
    }
    // The meeting whose "ready" the card says, while it says it.
    const std::optional<QUuid> wasReadyFor = readyFor_;
    // The previous value is kept in wasReadyFor, so the step from "ready" to hidden can be told
    // apart from any other hide.
    readyFor_ = model_.recentlyCompleted() && model_.meeting() ? std::optional<QUuid>(model_.meeting()->id) : std::nullopt;
    if (state.kind == Kind::hidden) {
        // The ready window ends on its own while the page shows: the card's room stays, empty,
        // so Copy, Export and Delete below stay where the pointer may be about to press them.
        const bool sameMeeting = wasReadyFor && model_.meeting() && model_.meeting()->id == *wasReadyFor;
        // A hold starts only for the same meeting, only while the widget is on screen, and only if
        // none is active. setFixedHeight(height()) freezes the current height before the children
        // hide, so the widget stays an empty block of that size.
        if (sameMeeting && isVisible() && !keptRoom_) {
            keptRoom_ = true;
            keptFor_ = wasReadyFor;
            setFixedHeight(height());
            card_->hide();
            divider_->hide();
        } else if (!keptRoom_) {
            // No hold applies, so the whole widget goes and the layout closes the gap.
            setVisible(false);
        } else if (!model_.meeting() || model_.meeting()->id != keptFor_) {
            // Another meeting chosen: the user's own change moves the page anyway.
            releaseRoom();
        }
        // Either way the visible parts are not updated in the hidden state, and an active hold
        // stays as long as the same meeting stays chosen.
        return;
    }
    // Any state with content ends a hold before the card is shown again.
    releaseRoom();
    setVisible(true);

    progress_->setVisible(state.kind == Kind::transcribing);
    // The progress fraction is clamped to 0–1 and scaled by 1000, so 0.42 gives 420 and 1.3 gives
    // 1000.
    progress_->setValue(int(qBound(0.0, state.progress, 1.0) * 1000));
    setTextColor(body_, state.kind == Kind::failed ? red() : secondaryText());
    body_->setText(state.kind == Kind::transcribing ? state.progressLine() : state.bodyText());

    // The button's visibility follows the model's retry meeting, not the state kind.
    const bool retry = model_.retryMeetingId().has_value();
    retry_->setVisible(retry);
    if (retry) {
        QString title = state.retryButtonTitle();
        // Ampersands are doubled so the button shows them literally instead of taking the next
        // character as a mnemonic; "A & B" becomes "A && B".
        retry_->setText(title.replace(QLatin1Char('&'), QLatin1String("&&")));
    }
}

void TranscriptionCardView::releaseRoom()
{
    // Without a hold this does nothing, so it is safe to call from every path.
    if (!keptRoom_)
        return;
    keptRoom_ = false;
    // Resetting the minimum and maximum heights undoes the setFixedHeight() of the hold.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    card_->show();
    divider_->show();
    // If the state is still hidden, the widget itself hides, so the released room collapses
    // instead of showing an empty card.
    if (!hasContent())
        setVisible(false);
}

// The popover closed: it opens next time without the empty room.
void TranscriptionCardView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system; only hides made by the program, such as the
    // popover closing, end the hold.
    if (!event->spontaneous())
        releaseRoom();
}

} // namespace kelvara::ui
