/*
 * Holds one process-wide save panel pointer, which install sets without taking ownership and
 * installed reads, and a fake panel that queues each request with its answer so tests resolve them
 * oldest first through confirm or cancel.
 */
#include "core/library/SavePanel.h"

namespace kelvara {

namespace {
SavePanel* installedPanel = nullptr;
}

SavePanel* SavePanel::installed() { return installedPanel; }

void SavePanel::install(SavePanel* panel) { installedPanel = panel; }

void FakeSavePanel::begin(const SavePanelRequest& request, Answer answer)
{
    requests_.push_back(request);
    answers_.push_back(std::move(answer));
}

void FakeSavePanel::confirm(const QString& path)
{
    if (answers_.empty())
        return;
    Answer answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    answer(path);
}

void FakeSavePanel::cancel()
{
    if (answers_.empty())
        return;
    Answer answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    answer(std::nullopt);
}

} // namespace kelvara
