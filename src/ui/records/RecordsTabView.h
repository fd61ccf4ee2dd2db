#pragma once

#include "core/records/RecordsModel.h"
#include "core/records/TranscriptionCardModel.h"

#include <QWidget>

#include <memory>

namespace kelvara::ui {

class RecordsView;
class TranscriptionCardView;

// The popover's Records tab: the transcription card stacked above the records view, 12 points
// apart. Each time it is shown both read their state afresh.
class RecordsTabView : public QWidget {
    Q_OBJECT
public:
    RecordsTabView(RecordsModel::Collaborators records, TranscriptionCardModel::Collaborators card, QWidget* parent = nullptr);
    ~RecordsTabView() override;

    RecordsModel& recordsModel() { return *recordsModel_; }
    TranscriptionCardModel& cardModel() { return *cardModel_; }
    RecordsView* recordsView() const { return recordsView_; }
    TranscriptionCardView* cardView() const { return cardView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TranscriptionCardModel> cardModel_;
    std::unique_ptr<RecordsModel> recordsModel_;
    TranscriptionCardView* cardView_;
    RecordsView* recordsView_;
};

} // namespace kelvara::ui
