#pragma once

namespace kelvara {

class NotificationPanel;

// Kelvara has no updater of its own: new versions come the way the program was installed. After
// start-up a manual check says so in a notice. Main thread.
class UpdateService {
public:
    static UpdateService& shared();
    explicit UpdateService(NotificationPanel& panel);

    // Called once at start-up; from then on a check may start.
    void startUpdater();
    // Shows "Updates come from your package manager"; nothing before startUpdater().
    void checkForUpdates();
    bool canCheckForUpdates() const { return started_; }

private:
    NotificationPanel& panel_;
    bool started_ = false;
};

} // namespace kelvara
