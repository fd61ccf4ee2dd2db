/*
 * Builds the legal step and binds it to a LegalAcknowledgement it creates as its own child, so the
 * model lives exactly as long as the view. The box's toggled signal asks the model to change, the
 * model's acceptedChanged calls sync(), and sync() sets the box's check, its icon and whether
 * Continue is enabled from the model alone. The model holds the state and the box only requests
 * changes, while Continue goes straight to the model's continuePressed.
 */
#include "ui/onboarding/LegalAcknowledgmentView.h"

#include "core/onboarding/LegalAcknowledgement.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/onboarding/OnboardingStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace OnboardingStyle;

namespace {

// One responsibility line: a teal check glyph with the wrapped text beside it, the text given
// stretch 1 so it takes all the width left over.
QWidget* bulletPoint(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* mark = ShellStyle::symbol(QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, TextStyle::caption, row);
    mark->setContentsMargins(0, 3, 0, 0); // a point lower, level with the text's first line
    // The fixed height grows by the same 3 points as the top margin, so the glyph keeps its full
    // height below the margin.
    mark->setFixedHeight(mark->height() + 3);
    // Top-aligned so that when the text wraps to several lines the check stays level with the
    // first one instead of centring on the block.
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(wrappedLabel(text, TextStyle::body, ShellColor::secondary, Qt::AlignLeft | Qt::AlignTop, false, row), 1);
    return row;
}

} // namespace

LegalAcknowledgmentView::LegalAcknowledgmentView(DefaultsStore& defaults, Clock& clock, std::function<void()> onAccept,
                                                 QWidget* parent)
    : QWidget(parent), model_(new LegalAcknowledgement(defaults, clock, std::move(onAccept), this))
{
    setObjectName(QStringLiteral("legalStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolAt(QStringLiteral("shield.lefthalf.filled"), ShellColor::brandTeal, 28, this));
    header->addWidget(ShellStyle::label(QStringLiteral("Before you start"), TextStyle::title2, ShellColor::primary,
                                        QFont::DemiBold, this));
    layout->addLayout(header);

    // Markdown on, so the asterisks around all participants render as bold.
    layout->addWidget(wrappedLabel(
        QStringLiteral("Consent laws vary by jurisdiction. In 11 US states and many countries, **all participants** must "
                       "consent before a conversation can be transcribed or monitored. Violating these laws can result in "
                       "criminal penalties and civil liability."),
        TextStyle::body, ShellColor::secondary, Qt::AlignLeft, true, this));

    QFrame* card = ShellStyle::tintedFrame(ShellStyle::cardBackground(), 10, this);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(8);
    cardLayout->addWidget(ShellStyle::label(QStringLiteral("Kelvara is a tool. You are solely responsible for:"),
                                            TextStyle::subheadline, ShellColor::primary, QFont::Medium, card));
    for (const char* line : {"Knowing the consent laws in your jurisdiction", "Notifying all participants before transcribing",
                             "Complying with your organization's policies"})
        cardLayout->addWidget(bulletPoint(QString::fromUtf8(line), card));
    layout->addWidget(card);

    layout->addWidget(ShellStyle::divider(this));

    auto* ack = new QHBoxLayout;
    ack->setSpacing(12);
    // A push button without text stands in for the box; its whole look comes from the icon sync()
    // sets.
    checkBox_ = ShellStyle::button(QString(), ShellStyle::ButtonKind::plain, ShellColor::primary, TextStyle::body, this);
    checkBox_->setObjectName(QStringLiteral("legalCheckBox"));
    // A box without text: screen readers and other assistive tools need its name.
    checkBox_->setAccessibleName(QStringLiteral("I understand"));
    // Checkable, so that assistive tools read its state and offer their "Toggle" action.
    checkBox_->setCheckable(true);
    checkBox_->setIconSize(QSize(22, 22));
    // 26 by 26 leaves a little room around the 22-point icon area; sync() draws the glyph at 20.
    checkBox_->setFixedSize(26, 26);
    ack->addWidget(checkBox_, 0, Qt::AlignTop);
    ack->addWidget(wrappedLabel(QStringLiteral("I understand that I am responsible for notifying participants and complying "
                                               "with all applicable consent laws."),
                                TextStyle::subheadline, ShellColor::primary, Qt::AlignLeft | Qt::AlignTop, false, this),
                   1);
    layout->addLayout(ack);

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    continue_ = ShellStyle::button(QStringLiteral("Continue"), ShellStyle::ButtonKind::prominent, ShellColor::brandTeal,
                                   TextStyle::body, this);
    continue_->setMinimumSize(110, 36);
    buttons->addWidget(continue_);
    layout->addLayout(buttons);

    // Toggled, not clicked: the acknowledgement follows the box however it changes.
    connect(checkBox_, &QPushButton::toggled, model_, [this](bool on) {
        // toggle() flips the model rather than setting it, so it is called only when box and model
        // disagree; a toggle that already matches the model would otherwise flip the model away
        // from the box.
        if (on != model_->accepted())
            model_->toggle();
    });
    connect(continue_, &QPushButton::clicked, model_, &LegalAcknowledgement::continuePressed);
    connect(model_, &LegalAcknowledgement::acceptedChanged, this, &LegalAcknowledgmentView::sync);
    // Called once here so the box and Continue reflect whatever state the model starts with.
    sync();
}

void LegalAcknowledgmentView::sync()
{
    const bool accepted = model_->accepted();
    {
        // Signals blocked while the box is set, so this setChecked emits no toggled and does not
        // re-enter the model through the lambda above.
        const QSignalBlocker quiet(checkBox_);
        checkBox_->setChecked(accepted);
    }
    checkBox_->setIcon(QIcon(SymbolIcons::pixmap(accepted ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                                                 ShellStyle::color(accepted ? ShellColor::brandTeal : ShellColor::primary), 20,
                                                 devicePixelRatioF())));
    // Continue follows the model's canContinue, not the box directly.
    continue_->setEnabled(model_->canContinue());
}

} // namespace kelvara::ui
