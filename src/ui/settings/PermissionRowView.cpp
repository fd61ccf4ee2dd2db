/*
 * Builds one permission row from a PermissionRow kept by value in row_, and
 * PermissionRow::renderState picks its layout. A granted permission gets a compact single line.
 * Otherwise a header (orange icon, name, status badge) sits over a wrapped explainer and, when the
 * row has actions, one bordered button per action that runs that action's handler. Child widgets
 * get object names ("name", "badge", "explainer", and each action's title) so they can be found by
 * name.
 */
#include "ui/settings/PermissionRowView.h"

#include "ui/records/RecordsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

PermissionRowView::PermissionRowView(PermissionRow row, QWidget* parent) : QWidget(parent), row_(std::move(row))
{
    setObjectName(QStringLiteral("PermissionRow"));
    // Granted: a single horizontal line of teal icon, grantedText and a stretch, then an early
    // return so none of the denied-state widgets are built.
    if (PermissionRow::renderState(row_.granted) == PermissionRow::Layout::granted) {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(symbolLabel(row_.icon, teal(), TextStyle::callout, this));
        auto* name = textLabel(row_.grantedText(), TextStyle::callout, primaryText(), false, this);
        name->setObjectName(QStringLiteral("name"));
        line->addWidget(name);
        line->addStretch(1);
        return;
    }
    // Any other render state falls through to the stacked denied layout, 8 px between header,
    // explainer and buttons.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolLabel(row_.deniedIcon, orange(), TextStyle::callout, this), 0, Qt::AlignVCenter);
    auto* name = textLabel(row_.name, TextStyle::callout, primaryText(), false, this);
    name->setObjectName(QStringLiteral("name"));
    header->addWidget(name, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* badge = textLabel(row_.statusText, TextStyle::caption, primaryText(), false, this, QFont::Medium);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAttribute(Qt::WA_StyledBackground);
    badge->setContentsMargins(8, 3, 8, 3);
    badge->setStyleSheet(QStringLiteral("#badge { %1 }")
                             .arg(roundedBox(withOpacity(orange(), 0.12), (pixelSize(TextStyle::caption) + 6) / 2 + 1)));
    header->addWidget(badge, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* explainer = textLabel(row_.explainer, TextStyle::caption, secondaryText(), true, this);
    explainer->setObjectName(QStringLiteral("explainer"));
    column->addWidget(explainer);

    // With no actions no button row is added, so no empty gap appears under the explainer.
    if (!row_.actions.empty()) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        for (size_t i = 0; i < row_.actions.size(); ++i) {
            auto* action = button(row_.actions[i].title, ButtonStyle::bordered, TextStyle::caption, this);
            action->setObjectName(row_.actions[i].title);
            // The lambda captures the index and looks the action up in row_ at click time; row_
            // belongs to this widget, so it lives as long as its buttons. The handler is copied
            // and tested first, so an empty std::function is skipped rather than called.
            connect(action, &QPushButton::clicked, this, [this, i] {
                if (const auto handler = row_.actions[i].handler)
                    handler();
            });
            buttons->addWidget(action);
        }
        // The trailing stretch keeps the buttons packed to the left.
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
}

} // namespace kelvara::ui
