/*
 * Stacks a transcription card view above a records view, each bound to a model this widget owns,
 * and tells both models to appear on every show.
 */
#include "ui/records/RecordsTabView.h"

#include "ui/records/RecordsView.h"
#include "ui/records/TranscriptionCardView.h"

#include <QVBoxLayout>

namespace kelvara::ui {

RecordsTabView::RecordsTabView(RecordsModel::Collaborators records, TranscriptionCardModel::Collaborators card, QWidget* parent)
    : QWidget(parent),
      cardModel_(std::make_unique<TranscriptionCardModel>(std::move(card))),
      recordsModel_(std::make_unique<RecordsModel>(std::move(records)))
{
    setObjectName(QStringLiteral("RecordsTabView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    cardView_ = new TranscriptionCardView(*cardModel_, this);
    recordsView_ = new RecordsView(*recordsModel_, this);
    column->addWidget(cardView_);
    // Stretch factor 1 gives the records view all the spare height; the card keeps its size hint.
    column->addWidget(recordsView_, 1);
}

// The views go before their models.
RecordsTabView::~RecordsTabView()
{
    // The unique_ptr models are destroyed right after this body, before QWidget's destructor would
    // delete the child views, so the views are deleted here first.
    delete recordsView_;
    delete cardView_;
}

void RecordsTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    cardModel_->appear();
    recordsModel_->appear();
}

} // namespace kelvara::ui
