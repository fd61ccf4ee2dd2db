/*
 * Joins a MeetingEndPanel to a MeetingEndView held by window_. presentCountdown closes any window
 * first, then opens a new view whose buttons call back into the panel; updateCountdown only
 * retexts the open view.
 */
#include "ui/notices/MeetingEndPanelPresenter.h"

#include "ui/notices/MeetingEndView.h"

namespace kelvara::ui {

MeetingEndPanelPresenter::MeetingEndPanelPresenter(MeetingEndPanel& panel, QObject* parent)
    : QObject(parent), window_(panel, this)
{
}

MeetingEndPanelPresenter::~MeetingEndPanelPresenter() = default;

void MeetingEndPanelPresenter::presentCountdown(const QString& line)
{
    closeCountdown();
    // The QPointer makes the button callbacks do nothing once the panel is gone.
    QPointer<MeetingEndPanel> panel = window_.panel();
    window_.open(new MeetingEndView(
        line,
        [panel] {
            if (panel)
                panel->pressKeep();
        },
        [panel] {
            if (panel)
                panel->pressStop();
        }));
}

void MeetingEndPanelPresenter::updateCountdown(const QString& line)
{
    // With no view open the update is dropped.
    if (MeetingEndView* view = window_.view())
        view->setCountdownLine(line);
}

void MeetingEndPanelPresenter::closeCountdown() { window_.close(); }

} // namespace kelvara::ui
