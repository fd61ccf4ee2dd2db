/*
 * Builds the countdown panel in the FloatingPanel's card: a symbol, a column holding the title and
 * countdown line, an expanding gap, then the two buttons, all in row(). The buttons run the given
 * callbacks, and setCountdownLine only changes line_'s text.
 */
#include "ui/notices/MeetingEndView.h"

#include "ui/notices/LimitedTextLabel.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

// Where the buttons land on screen, for scripted runs that click them: a layout category, off unless
// switched on and never part of a report.
Q_LOGGING_CATEGORY(lcMeetingEndView, "com.kelvara.MeetingEndView.layout", QtInfoMsg)

namespace kelvara::ui {

MeetingEndView::MeetingEndView(const QString& countdownLine, std::function<void()> onKeep, std::function<void()> onStop)
    : FloatingPanel(minPanelWidth, minContentWidth)
{
    setObjectName(QStringLiteral("MeetingEndPanel"));
    setWindowTitle(QStringLiteral("Meeting ended?"));

    symbol_ = new QLabel(card());
    symbol_->setObjectName(QStringLiteral("symbol"));
    // A fixed 36×36 cell holds a 22-pixel pixmap drawn at the screen's device pixel ratio.
    symbol_->setFixedSize(36, 36);
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setPixmap(SymbolIcons::pixmap(QStringLiteral("waveform.slash"), NoticeStyle::orange(), 22, devicePixelRatioF()));
    row()->addWidget(symbol_, 0, Qt::AlignVCenter);

    // Centred by stretches rather than by alignment, so a wrapped line still gets its height.
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addStretch(1);
    // A limit of 0 means the title and countdown line wrap but are never elided.
    title_ = new LimitedTextLabel(QStringLiteral("Meeting ended?"), 0, NoticeStyle::font(13, QFont::DemiBold),
                                  NoticeStyle::primaryText(), card());
    title_->setObjectName(QStringLiteral("title"));
    line_ = new LimitedTextLabel(countdownLine, 0, NoticeStyle::font(11), NoticeStyle::secondaryText(), card());
    line_->setObjectName(QStringLiteral("countdown"));
    column->addWidget(title_);
    column->addSpacing(3);
    column->addWidget(line_);
    column->addStretch(1);
    row()->addLayout(column, 0);

    // The expanding spacer pushes the buttons to the right edge and keeps at least 12 pixels
    // before them.
    row()->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    keep_ = NoticeStyle::makeButton(QStringLiteral("Keep Going"), NoticeStyle::ButtonStyle::prominent,
                                    NoticeStyle::color(Brand::teal), card());
    keep_->setObjectName(QStringLiteral("keepButton"));
    // The callback is copied into the lambda; an empty function makes the click do nothing.
    connect(keep_, &QPushButton::clicked, this, [onKeep] {
        if (onKeep)
            onKeep();
    });
    stop_ = NoticeStyle::makeButton(QStringLiteral("Stop"), NoticeStyle::ButtonStyle::bordered, NoticeStyle::red(), card());
    stop_->setObjectName(QStringLiteral("stopButton"));
    connect(stop_, &QPushButton::clicked, this, [onStop] {
        if (onStop)
            onStop();
    });
    buttons->addWidget(keep_);
    buttons->addWidget(stop_);
    row()->addLayout(buttons, 0);
    row()->setAlignment(buttons, Qt::AlignVCenter);
    logPlacesIn(lcMeetingEndView);
}

// Passes through to LimitedTextLabel::setText, which ignores equal text and otherwise relayouts.
void MeetingEndView::setCountdownLine(const QString& line) { line_->setText(line); }

} // namespace kelvara::ui
