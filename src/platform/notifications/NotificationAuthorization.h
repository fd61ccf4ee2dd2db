#pragma once

#include <functional>

namespace kelvara {

// Whether the user lets the application post notifications, and how they are presented.
class NotificationAuthorization {
public:
    enum class Status { notDetermined, denied, authorized, provisional, ephemeral };
    enum class AlertStyle { none, banner, alert };
    struct Settings {
        Status status = Status::notDetermined;
        AlertStyle alertStyle = AlertStyle::none;
    };

    virtual ~NotificationAuthorization() = default;
    // The current settings; done runs once, on any thread.
    virtual void settings(std::function<void(Settings)> done) = 0;
    // Asks for alerts, sounds and badges; done(granted) runs once, on any thread.
    virtual void requestAuthorization(std::function<void(bool)> done) = 0;
};

// The desktop's notification server: notifications count as authorised, shown as alerts, while a
// server owns org.freedesktop.Notifications on the session bus, and as denied otherwise.
class DBusNotificationAuthorization : public NotificationAuthorization {
public:
    void settings(std::function<void(Settings)> done) override;
    void requestAuthorization(std::function<void(bool)> done) override;
    static bool serverAvailable();
};

// Settings that tests script; answers come at once on the calling thread.
class FakeNotificationAuthorization : public NotificationAuthorization {
public:
    void settings(std::function<void(Settings)> done) override
    {
        ++settingsCalls;
        done(current);
    }
    void requestAuthorization(std::function<void(bool)> done) override
    {
        ++requests;
        if (grant)
            current = Settings{Status::authorized, AlertStyle::alert};
        done(grant);
    }
    Settings current;
    bool grant = false;
    int settingsCalls = 0;
    int requests = 0;
};

} // namespace kelvara
