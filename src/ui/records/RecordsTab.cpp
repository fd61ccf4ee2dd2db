/*
 * Stacks a transcription card view above a records view, each bound to a model this widget owns,
 * with a stretch below that takes any leftover height; every show tells both models to appear.
 */
#include "ui/records/RecordsTab.h"

#include "ui/records/RecordsView.h"
#include "ui/records/TranscriptionCardView.h"

#include <QVBoxLayout>

namespace kelvara::ui {

RecordsTab::RecordsTab(RecordsModel::Collaborators records, TranscriptionCardModel::Collaborators card, QWidget* parent)
    : QWidget(parent),
      cardModel_(std::make_unique<TranscriptionCardModel>(std::move(card))),
      recordsModel_(std::make_unique<RecordsModel>(std::move(records)))
{
    setObjectName(QStringLiteral("RecordsTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    cardView_ = new TranscriptionCardView(*cardModel_, this);
    recordsView_ = new RecordsView(*recordsModel_, this);
    column->addWidget(cardView_);
    column->addWidget(recordsView_);
    column->addStretch(1);
}

// Delegates to the main constructor with the shared collaborators of both models.
RecordsTab::RecordsTab(QWidget* parent)
    : RecordsTab(RecordsModel::sharedCollaborators(), TranscriptionCardModel::sharedCollaborators(), parent)
{
}

// The views go before their models.
RecordsTab::~RecordsTab()
{
    // The models are unique_ptr members and are destroyed right after this body, before QWidget's
    // destructor deletes child widgets; deleting the views here keeps them from outliving their
    // models.
    delete recordsView_;
    delete cardView_;
}

void RecordsTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs on every show, including re-shows; the card model is told first, then the records
    // model.
    cardModel_->appear();
    recordsModel_->appear();
}

} // namespace kelvara::ui
