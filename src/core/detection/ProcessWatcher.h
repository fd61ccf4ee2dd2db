#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

class BrowserTabReader;
class Clock;
class DefaultsStore;
class MeetingAlertPanel;
class RunningApplications;
struct RunningApplication;

// Follows launches and quits of meeting applications and, every eight seconds, the browsers' front
// tabs: a web-meeting address that is not the one offered last is offered in the call-detected
// panel. Keeps no session and ends no call. State on the main thread; the tab reads run on the task
// pool, one check at a time.
class ProcessWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString detectedApp READ detectedAppText NOTIFY detectedAppChanged)
public:
    struct Collaborators {
        Clock& clock;
        DefaultsStore& defaults;
        RunningApplications& apps;
        BrowserTabReader& tabs;
        MeetingAlertPanel& alertPanel;
        std::function<bool()> autoRecordEnabled;
        std::function<bool(const QString& bundleID)> mayReadTabs;
    };

    static inline const QString neverAskKey = QStringLiteral("processWatcher.neverAsk");
    static constexpr double browserPollIntervalSeconds = 8.0;
    static constexpr double browserCheckTimeoutSeconds = 5.0;
    static constexpr double meetingEndedDelaySeconds = 0.5;

    static ProcessWatcher& shared();
    explicit ProcessWatcher(Collaborators collaborators, QObject* parent = nullptr);
    ~ProcessWatcher() override;

    // Installs the launch and quit observers and the browser poll; nothing when already watching.
    void startWatching();
    void stopWatching();
    bool isWatching() const { return watching_; }
    // Publishes the first meeting application already running (ascending pid).
    void checkAlreadyRunningApps();

    // The never-ask list stored under neverAskKey; empty when absent. Nothing here writes it.
    static QStringList neverAskList(DefaultsStore& defaults);
    QStringList neverAskList() const { return neverAskList(c_.defaults); }

    const std::optional<QString>& detectedApp() const { return detectedApp_; }
    QString detectedAppText() const { return detectedApp_.value_or(QString()); }
    const std::optional<QString>& lastBrowserMeetingPrompt() const { return lastBrowserMeetingPrompt_; }
    bool isCheckRunning() const { return checkRunning_; }

    // Called 0.5 s after a meeting application quits; nothing in the system sets it.
    std::function<void()> onMeetingEnded;

    // One browser check now (the poll's work). Skipped while the previous check still runs.
    void checkBrowserForMeeting();

signals:
    void detectedAppChanged();

private:
    void setDetectedApp(const QString& name);
    void applyBrowserMeeting(const QString& url, const QString& serviceName, const QString& browserID, bool enabled);

    Collaborators c_;
    bool watching_ = false;
    std::optional<quint64> browserPollTimer_;
    std::optional<QString> detectedApp_;
    std::optional<QString> lastBrowserMeetingPrompt_;
    bool checkRunning_ = false;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace kelvara
