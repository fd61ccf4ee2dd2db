#include "ui/notices/NotificationPanelView.h"

#include "core/notices/NotificationPanel.h"
#include "ui/notices/LimitedTextLabel.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SelectableTextView.h"
#include "ui/notices/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

// Where the buttons land on screen, for scripted runs that click them: a layout category, off unless
// switched on and never part of a report.
Q_LOGGING_CATEGORY(lcNotificationPanelView, "com.kelvara.NotificationPanelView.layout", QtInfoMsg)

namespace kelvara::ui {

NotificationPanelView::NotificationPanelView(const Notice& notice, std::function<void()> onPrimary,
                                             std::function<void()> onDismiss)
    : FloatingPanel(minPanelWidth, minContentWidth)
{
    setObjectName(QStringLiteral("NotificationPanel"));
    setWindowTitle(notice.title);

    symbol_ = new QLabel(card());
    symbol_->setObjectName(QStringLiteral("symbol"));
    symbol_->setFixedSize(36, 36);
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setPixmap(SymbolIcons::pixmap(notice.icon, NoticeStyle::color(notice.iconColor), 22, devicePixelRatioF()));
    row()->addWidget(symbol_, 0, Qt::AlignVCenter);

    // Centred by stretches rather than by alignment, so a wrapped line still gets its height.
    auto* column = texts_ = new QVBoxLayout;
    column->setSpacing(0);
    column->addStretch(1);
    title_ = new LimitedTextLabel(notice.title, titleLines, NoticeStyle::font(13, QFont::DemiBold), NoticeStyle::primaryText(),
                                  card());
    title_->setObjectName(QStringLiteral("title"));
    message_ = new LimitedTextLabel(notice.body, messageLines, NoticeStyle::font(11), NoticeStyle::secondaryText(), card());
    message_->setObjectName(QStringLiteral("message"));
    column->addWidget(title_);
    column->addSpacing(3);
    column->addWidget(message_);
    if (!notice.quote.isEmpty()) {
        // Enough of the words to tell two kept dictations apart; the copy takes them whole.
        const QString excerpt = quoteExcerpt(notice.quote);
        quote_ = new LimitedTextLabel(quoteLine(excerpt), 2, NoticeStyle::font(11), NoticeStyle::primaryText(), card());
        quote_->setObjectName(QStringLiteral("quote"));
        column->addSpacing(2);
        column->addWidget(quote_);
        if (excerpt != notice.quote.simplified()) {
            // The notice may hold the only copy: all of it can be read, and selected, here. It
            // takes the width of the start, so the panel only grows down.
            wholeQuote_ = new SelectableTextView(quoteLine(notice.quote), wholeQuoteMaxLines, quote_->sizeHint().width(),
                                                 NoticeStyle::font(11), NoticeStyle::primaryText(), card());
            wholeQuote_->setObjectName(QStringLiteral("wholeQuote"));
            wholeQuote_->hide();
            column->addWidget(wholeQuote_);
            showAll_ = NoticeStyle::makeButton(QStringLiteral("Show All"), NoticeStyle::ButtonStyle::plain,
                                               NoticeStyle::color(Brand::teal), card());
            showAll_->setObjectName(QStringLiteral("showAllButton"));
            connect(showAll_, &QPushButton::clicked, this, [this] { setQuoteExpanded(!isQuoteExpanded()); });
            column->addSpacing(2);
            column->addWidget(showAll_, 0, Qt::AlignLeft);
        }
    }
    column->addStretch(1);
    row()->addLayout(column, 0);

    row()->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* buttons = buttons_ = new QHBoxLayout;
    buttons->setSpacing(8);
    if (notice.hasPrimaryButton()) {
        primary_ = NoticeStyle::makeButton(*notice.primaryButton, NoticeStyle::ButtonStyle::prominent,
                                           NoticeStyle::color(Brand::teal), card());
        primary_->setObjectName(QStringLiteral("primaryButton"));
        connect(primary_, &QPushButton::clicked, this, [onPrimary] {
            if (onPrimary)
                onPrimary();
        });
        buttons->addWidget(primary_);
    }
    dismiss_ = NoticeStyle::makeButton(QStringLiteral("Dismiss"), NoticeStyle::ButtonStyle::bordered,
                                       NoticeStyle::primaryText(), card());
    dismiss_->setObjectName(QStringLiteral("dismissButton"));
    connect(dismiss_, &QPushButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    buttons->addWidget(dismiss_);
    row()->addLayout(buttons, 0);
    row()->setAlignment(buttons, Qt::AlignVCenter);
    logPlacesIn(lcNotificationPanelView);
}

bool NotificationPanelView::isQuoteExpanded() const { return wholeQuote_ && !wholeQuote_->isHidden(); }

void NotificationPanelView::setQuoteExpanded(bool expanded)
{
    if (!wholeQuote_ || expanded == isQuoteExpanded())
        return;
    quote_->setVisible(!expanded);
    wholeQuote_->setVisible(expanded);
    showAll_->setText(expanded ? QStringLiteral("Show Less") : QStringLiteral("Show All"));
    refit();
}

void NotificationPanelView::fitWidth(int maxWidth)
{
    if (card()->layout()->sizeHint().width() <= maxWidth)
        return;
    // The texts need the width more than the buttons need a column of their own: beside them, a
    // one-line title would be cut. Narrower than its one row, the same words take more lines.
    foldButtonsUnder(texts_, buttons_, maxWidth);
    title_->setMaxLines(2 * titleLines);
    message_->setMaxLines(2 * messageLines);
}

} // namespace kelvara::ui
