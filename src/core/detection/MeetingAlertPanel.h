#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

class Clock;

// The widget side of the call-detected panel; the UI registers one. Main thread.
class MeetingAlertPresenter {
public:
    virtual ~MeetingAlertPresenter() = default;
    // Shows a new panel for the call name and plays the alert sound once.
    virtual void presentAlert(const QString& appName) = 0;
    virtual void closeAlert() = 0;
};

// The call-detected panel: "<name> meeting detected", offering to copy the consent notice and
// start, or just start. One panel at a time; it closes itself after 30 s. Knows nothing of the
// call besides the name it shows.
class MeetingAlertPanel : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> copyConsentNotice;
        std::function<void()> acceptAutoRecord;         // the detector's userDidAcceptAutoRecord
        std::function<std::optional<QString>()> calendarTitle;
        std::function<void(const std::optional<QString>& title)> startMeeting;
    };
    static constexpr double autoDismissSeconds = 30.0;

    static MeetingAlertPanel& shared();
    MeetingAlertPanel(Clock& clock, Actions actions, QObject* parent = nullptr);
    ~MeetingAlertPanel() override;

    // Any thread: queued to the main thread; replaces a panel on screen and restarts the 30 s.
    // bundleID is accepted and not used.
    void showMeetingDetected(const QString& appName, const QString& bundleID);
    // Closes the panel and stops its timer; nothing when none is shown. Main thread.
    void dismiss();

    // The panel's buttons. Main thread.
    void copyConsentNoticeAndStart();
    void start();
    void close() { dismiss(); }

    bool isShown() const { return shown_; }
    QString appName() const { return appName_; }
    static QString headline(const QString& appName) { return appName + QStringLiteral(" meeting detected"); }

    // Main thread; the presenter must outlive its registration (nullptr unregisters).
    void setPresenter(MeetingAlertPresenter* presenter) { presenter_ = presenter; }
    MeetingAlertPresenter* presenter() const { return presenter_; }

signals:
    void shown(const QString& appName);
    void closed();

private:
    void present(const QString& appName);
    void startRecording(bool copyNotice);

    Clock& clock_;
    Actions actions_;
    MeetingAlertPresenter* presenter_ = nullptr;
    bool shown_ = false;
    QString appName_;
    std::optional<quint64> dismissTimer_;
};

} // namespace kelvara
