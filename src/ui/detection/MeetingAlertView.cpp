/*
 * Builds the call-detected panel: the product mark, then a one-line headline over the product name
 * in a column, then two action buttons and a close cross, each wired to a callback given at
 * construction. The floating panel base sizes and places the card. When the base offers less width
 * than one row needs, fitWidth moves the buttons under the texts. Where each button lands is
 * logged in a layout category for scripted runs.
 */
#include "ui/detection/MeetingAlertView.h"

#include "core/detection/MeetingAlertPanel.h"
#include "ui/notices/LimitedTextLabel.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// Where the buttons land on screen, for scripted runs that click them: a layout category, off unless
// switched on and never part of a report.
Q_LOGGING_CATEGORY(lcMeetingAlertView, "com.kelvara.MeetingAlertView.layout", QtInfoMsg)

namespace kelvara::ui {

MeetingAlertView::MeetingAlertView(const QString& appName, std::function<void()> onCopyAndStart,
                                   std::function<void()> onStart, std::function<void()> onDismiss)
    : FloatingPanel(minPanelWidth, minContentWidth)
{
    setObjectName(QStringLiteral("MeetingAlertPanel"));
    setWindowTitle(MeetingAlertPanel::headline(appName));

    auto* logo = new QLabel(card());
    logo->setFixedSize(36, 36);
    logo->setPixmap(SymbolIcons::productMark(36, devicePixelRatioF()));
    row()->addWidget(logo, 0, Qt::AlignVCenter);

    // The stretches above and below centre the two labels vertically in the row. A fold puts the
    // buttons in just before the last stretch.
    auto* column = texts_ = new QVBoxLayout;
    column->setSpacing(0);
    column->addStretch(1);
    // The name comes from a window title or a web address: shown as plain text, one line.
    headline_ = new LimitedTextLabel(MeetingAlertPanel::headline(appName), 1, NoticeStyle::font(13, QFont::DemiBold),
                                     NoticeStyle::primaryText(), card());
    headline_->setObjectName(QStringLiteral("headline"));
    auto* product = new LimitedTextLabel(QStringLiteral("Kelvara"), 1, NoticeStyle::font(11), NoticeStyle::secondaryText(),
                                         card());
    column->addWidget(headline_);
    column->addSpacing(3);
    column->addWidget(product);
    column->addStretch(1);
    row()->addLayout(column, 0);

    row()->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* buttons = buttons_ = new QHBoxLayout;
    buttons->setSpacing(8);
    copyAndStart_ = NoticeStyle::makeButton(QStringLiteral("Copy Consent Notice & Start"), NoticeStyle::ButtonStyle::prominent,
                                            NoticeStyle::color(Brand::teal), card());
    copyAndStart_->setObjectName(QStringLiteral("copyAndStartButton"));
    copyAndStart_->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("doc.on.clipboard"), Qt::white, 11, devicePixelRatioF())));
    start_ = NoticeStyle::makeButton(QStringLiteral("Start"), NoticeStyle::ButtonStyle::bordered, NoticeStyle::primaryText(),
                                     card());
    start_->setObjectName(QStringLiteral("startButton"));
    close_ = new QPushButton(card());
    close_->setObjectName(QStringLiteral("closeButton"));
    close_->setFixedSize(20, 20);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setFlat(true);
    close_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    QColor tertiary = NoticeStyle::secondaryText();
    // Softens the secondary text colour to 70% of its opacity, so a fully opaque colour draws the
    // cross at alpha 0.7.
    tertiary.setAlphaF(tertiary.alphaF() * 0.7);
    close_->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("xmark"), tertiary, 9, devicePixelRatioF())));
    close_->setIconSize(QSize(9, 9));
    close_->setToolTip(QStringLiteral("Close"));
    // A screen reader names a button by its text, never by its tooltip.
    close_->setAccessibleName(QStringLiteral("Close"));
    // Each connection has the view as its context, so it ends with the view. An empty callback
    // makes its button do nothing.
    const auto bind = [this](QPushButton* button, std::function<void()> action) {
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
            if (action)
                action();
        });
    };
    bind(copyAndStart_, std::move(onCopyAndStart));
    bind(start_, std::move(onStart));
    bind(close_, std::move(onDismiss));
    buttons->addWidget(copyAndStart_);
    buttons->addWidget(start_);
    buttons->addWidget(close_);
    row()->addLayout(buttons, 0);
    row()->setAlignment(buttons, Qt::AlignVCenter);
    // The buttons' style sheets change their size: apply them before the panel measures its content.
    for (QPushButton* button : {copyAndStart_, start_, close_})
        button->ensurePolished();
    logPlacesIn(lcMeetingAlertView);
}

void MeetingAlertView::fitWidth(int maxWidth)
{
    // The texts column holds stretch, headline, spacing, product name, stretch. Folding inserts a
    // 10-pixel spacing and then the buttons before the final stretch. It does nothing when the row
    // already fits or was folded before.
    foldButtonsUnder(texts_, buttons_, maxWidth);
}

} // namespace kelvara::ui
