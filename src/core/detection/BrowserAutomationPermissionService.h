#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace kelvara {

class DefaultsStore;

// unreadable: the browser runs but its tabs cannot be read here at all (the Chromium family); the
// user was never asked and refused nothing.
enum class BrowserAutomationDecision { granted, denied, notDetermined, notRunning, unreadable };
QString toString(BrowserAutomationDecision decision);

// Whether web-meeting detection can read any browser.
struct WebMeetingDetectionStatus {
    enum class Kind { off, active, unknown };
    Kind kind = Kind::unknown;
    bool canPrompt = false; // for off: whether the question can still be asked
    // For off without a prompt: whether the user refused a browser, rather than every running
    // browser being one whose tabs cannot be read.
    bool declined = true;
    // For off without a prompt and nothing declined: the running browser that cannot be read.
    QString unreadableBrowser;
    // For unknown: Firefox's tab may be read (the user agreed); it is read once Firefox runs.
    bool firefoxAllowed = false;

    static WebMeetingDetectionStatus off(bool canPrompt, bool declined = true, const QString& unreadableBrowser = {})
    {
        return {Kind::off, canPrompt, declined, declined ? QString() : unreadableBrowser, false};
    }
    static WebMeetingDetectionStatus active() { return {Kind::active, false, true, {}, false}; }
    static WebMeetingDetectionStatus unknown(bool firefoxAllowed = false) { return {Kind::unknown, false, true, {}, firefoxAllowed}; }
    // Any granted → active; without the browsers that do not run, none left → unknown; otherwise
    // off, promptable when one is still undecided, declined when one was refused.
    static WebMeetingDetectionStatus derive(const std::vector<BrowserAutomationDecision>& decisions);

    bool operator==(const WebMeetingDetectionStatus& other) const
    {
        if (kind != other.kind)
            return false;
        if (kind == Kind::unknown)
            return firefoxAllowed == other.firefoxAllowed;
        if (kind != Kind::off)
            return true;
        return canPrompt == other.canPrompt
            && (canPrompt || (declined == other.declined && unreadableBrowser == other.unreadableBrowser));
    }
};
QString toString(const WebMeetingDetectionStatus& status);

// Asks the user whether the front tab of Firefox may be read. The UI installs one. Main thread.
class BrowserConsentQuestion {
public:
    virtual ~BrowserConsentQuestion() = default;
    // Asks; answered(agreed) runs once on the main thread, or never when the question is dropped.
    virtual void ask(const QString& browserName, std::function<void(bool agreed)> answered) = 0;
};

// Whether this system may read the browsers' front tabs. Firefox's tab is read only after the user
// agreed to our own question (stored under firefoxConsentKey), and the question can be asked again
// after a refusal; Chromium-family browsers cannot be read at all (unreadable while they run).
class BrowserAutomationPermissionService : public QObject {
    Q_OBJECT
public:
    struct BrowserTarget {
        QString bundleID;
        QString appName;
        QString tabURLCommand;
        bool operator==(const BrowserTarget&) const = default;
    };
    using Probe = std::function<BrowserAutomationDecision(const QString& bundleID)>;

    static inline const QString firefoxConsentKey = QStringLiteral("browserAutomation.firefoxSessionStore");
    static inline const QString firefoxBundleID = QStringLiteral("org.mozilla.firefox");
    static inline const QString automationSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");

    static BrowserAutomationPermissionService& shared();
    explicit BrowserAutomationPermissionService(Probe probe, DefaultsStore* defaults = nullptr, QObject* parent = nullptr);

    // The five watched browsers, in order.
    static const std::vector<BrowserTarget>& watchedBrowsers();
    // Linux decisions: not running → notRunning; Firefox by the stored answer (agreed → granted,
    // none → notDetermined, declined → denied); the Chromium family → unreadable.
    static BrowserAutomationDecision liveDecision(const QString& bundleID, bool running, DefaultsStore& defaults);
    // The browser the question is about: with none running Google Chrome; else the first running one
    // still undecided; else the first running one.
    static BrowserTarget chooseTarget(const std::vector<BrowserTarget>& running, const Probe& probe);

    WebMeetingDetectionStatus status() const { return status_; }
    WebMeetingDetectionStatus computeStatus() const;
    // Recomputes and publishes the status (queued to the main thread).
    void refresh();
    // Asks our question about Firefox while its answer is open (whether or not it runs), stores the
    // answer, then publishes the new status and calls completion, on the main thread. Main thread.
    void requestAccessTriggeringPrompt(std::function<void()> completion = {});
    // Forgets the user's earlier refusal and asks again, as requestAccessTriggeringPrompt. The
    // consent is our own, so there is no system setting to send the user to. Main thread.
    void askAgain(std::function<void()> completion = {});
    static void openAutomationSystemSettings();

    // Whether the tab of this browser may be read now.
    bool mayReadTabs(const QString& bundleID) const;

    // Main thread; the question must outlive its registration.
    void setConsentQuestion(BrowserConsentQuestion* question) { question_ = question; }
    // Which running browsers to consider (the watched ones by default when unset).
    void setRunningBrowsers(std::function<std::vector<BrowserTarget>()> running) { running_ = std::move(running); }
    // A probe bound to one look at the running applications, used for a whole status computation
    // instead of looking again for each browser.
    void setProbeSnapshot(std::function<Probe()> snapshot) { snapshot_ = std::move(snapshot); }

signals:
    void statusChanged();

private:
    void publish(const WebMeetingDetectionStatus& status);

    Probe probe_;
    DefaultsStore* defaults_;
    BrowserConsentQuestion* question_ = nullptr;
    std::function<std::vector<BrowserTarget>()> running_;
    std::function<Probe()> snapshot_;
    WebMeetingDetectionStatus status_;
};

} // namespace kelvara
