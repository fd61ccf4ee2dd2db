#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// What a save panel is asked to show.
struct SavePanelRequest {
    QString defaultName;     // proposed file name
    QString typeDescription; // the one allowed content type, e.g. "Markdown"
    QString extension;       // its file-name extension, without the dot
    bool canCreateDirectories = true;
};

// The system save panel as core sees it; the widget layer installs the real one at start-up.
class SavePanel {
public:
    using Answer = std::function<void(const std::optional<QString>& path)>;
    virtual ~SavePanel() = default;

    // Shows the panel above the popover without blocking; answer runs once on the main thread
    // with the chosen path, or with nothing when the user cancels.
    virtual void begin(const SavePanelRequest& request, Answer answer) = 0;

    // The installed panel, or null (headless: the request is logged and dropped). Main thread.
    static SavePanel* installed();
    static void install(SavePanel* panel);
};

// A save panel that tests answer by hand.
class FakeSavePanel : public SavePanel {
public:
    void begin(const SavePanelRequest& request, Answer answer) override;

    // Answers the oldest open panel with path (OK) or with nothing (Cancel).
    void confirm(const QString& path);
    void cancel();

    const std::vector<SavePanelRequest>& requests() const { return requests_; }
    int openPanels() const { return int(answers_.size()); }

private:
    std::vector<SavePanelRequest> requests_;
    std::vector<Answer> answers_;
};

} // namespace kelvara
