/*
 * Shows the permissions section as a headline over three SettingsCards, each holding one
 * PermissionRowView built from the model's row with the same index. refresh takes a fresh copy of
 * the rows from the model and replaces each card's content. It runs once in the constructor and
 * again, queued, after every changed signal.
 */
#include "ui/settings/PermissionsSectionView.h"

#include "core/settings/PermissionsSectionModel.h"
#include "ui/records/RecordsStyle.h"
#include "ui/settings/PermissionRowView.h"
#include "ui/settings/SettingsCard.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

PermissionsSectionView::PermissionsSectionView(PermissionsSectionModel& model, QWidget* parent)
    : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("PermissionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(textLabel(QStringLiteral("Permissions"), TextStyle::headline, primaryText(), false, this, QFont::DemiBold));
    // Exactly three cards; refresh fills only min(cards, rows), so extra rows are not shown and a
    // card past the last row keeps whatever it held before.
    for (int i = 0; i < 3; ++i) {
        auto* card = new SettingsCard(this);
        cards_.push_back(card);
        column->addWidget(card);
    }
    // A row's button may change the permission while its own click is running: rebuild afterwards.
    connect(&model_, &PermissionsSectionModel::changed, this, &PermissionsSectionView::refresh, Qt::QueuedConnection);
    refresh();
}

void PermissionsSectionView::refresh()
{
    const std::vector<PermissionRow> rows = model_.rows();
    for (size_t i = 0; i < cards_.size() && i < rows.size(); ++i) {
        QVBoxLayout* content = cards_[i]->content();
        // Empties the card: each old widget is hidden at once and freed later by deleteLater,
        // while delete item frees only the layout item.
        while (QLayoutItem* item = content->takeAt(0)) {
            if (QWidget* old = item->widget())
{
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        auto* row = new PermissionRowView(rows[i], cards_[i]);
        // The row is named after the permission, so a test or tool can find a card's row by name.
        row->setObjectName(rows[i].name);
        content->addWidget(row);
    }
}

} // namespace kelvara::ui
