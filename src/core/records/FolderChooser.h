#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

// The system's directory chooser as the Records tab sees it; the widget layer provides the real
// one, tests answer by hand.
class FolderChooser {
public:
    using Answer = std::function<void(const std::optional<QString>& path)>;
    virtual ~FolderChooser() = default;

    // Shows the chooser without blocking; answer runs once on the main thread with the chosen
    // directory, or with nothing when the user cancels.
    virtual void choose(Answer answer) = 0;
};

} // namespace kelvara
