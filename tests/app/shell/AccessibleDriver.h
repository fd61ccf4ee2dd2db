#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kelvara::test {

// Drives a program through the accessibility bus, as assistive tools do: where no input can be
// injected (a Wayland compositor without X), pressing a button is its accessible action. Uses the
// session bus of this process's environment, which must be set before the first driver is made;
// the accessibility library binds to it once, so one desktop per process (as CTest runs them).
class AccessibleDriver {
public:
    explicit AccessibleDriver(qint64 pid);

    // Presses the first showing control named name (a button, a check box, a tab), in the window
    // titled window when given; false when none shows within the bound.
    bool press(const QString& name, std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    bool press(const QString& name, const QString& window, std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    // Whether a showing object's name or text contains fragment, within the bound.
    bool shows(const QString& fragment, std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    // Whether a window titled window shows no more, within the bound.
    bool windowGone(const QString& window, std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    // The showing objects of the window titled window: role and name (or text) of each, in order.
    QStringList contents(const QString& window) const;
    // Where the first showing control named name lies in its window (in the window titled window,
    // when given), in the window's own pixels (the program cannot know where a Wayland desktop put
    // the window); none when none shows.
    std::optional<QRect> placeInWindow(const QString& name, const QString& window = {},
                                       std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    // Where the first showing object named name lies on screen by its accessible extents (in the
    // window titled window, when given); a window is found by its title. None when none shows.
    std::optional<QRect> placeOnScreen(const QString& name, const QString& window = {},
                                       std::chrono::milliseconds within = std::chrono::seconds(30)) const;
    // The names of every showing object, for failure messages.
    QStringList names() const;

private:
    qint64 pid_;
};

} // namespace kelvara::test
