/*
 * Builds two small composite widgets from ShellStyle's factories: a status badge and a permission
 * banner. Each lays its parts in one horizontal row on the widget it returns; adding them to that
 * row makes them the returned widget's children, so the caller handles only the returned widget.
 */
#include "ui/shell/SmallViews.h"

#include "ui/shell/ShellStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kelvara::ui {

using namespace ShellStyle;

QWidget* makeStatusBadge(const QString& icon, const QString& text, bool ok, QWidget* parent)
{
    auto* badge = new QWidget(parent);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // One colour serves both the icon and the text, so the badge reads as one state.
    const ShellColor c = ok ? ShellColor::green : ShellColor::orange;
    row->addWidget(symbol(icon, c, TextStyle::caption));
    row->addWidget(label(text, TextStyle::caption, c));
    return badge;
}

QWidget* makePermissionBanner(const QString& icon, const QString& message, const QString& buttonLabel,
                              std::function<void()> action, QWidget* parent)
{
    // The banner is orange at 10% opacity with 6 px corners, behind full-strength orange for the
    // icon.
    QFrame* banner = tintedFrame(color(ShellColor::orange, 0.1), 6, parent);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(symbol(icon, ShellColor::orange, TextStyle::callout));
    QLabel* text = label(message, TextStyle::callout);
    text->setWordWrap(true);
    // Stretch 1 gives the message all spare width to wrap in, while the button keeps its own size.
    row->addWidget(text, 1);
    QPushButton* b = button(buttonLabel, ButtonKind::bordered, ShellColor::primary, TextStyle::callout);
    // The action is copied into the slot, and an empty one makes the click do nothing. With the
    // banner as context, the connection ends when the banner is destroyed.
    QObject::connect(b, &QPushButton::clicked, banner, [action] {
        if (action)
            action();
    });
    row->addWidget(b);
    return banner;
}

} // namespace kelvara::ui
