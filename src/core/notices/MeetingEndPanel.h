#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace kelvara {

class Clock;

// The widget side of the countdown panel; the UI registers one at start-up. Without one the
// countdown still runs as state (and still calls onStop at its end), nothing is drawn.
class MeetingEndPresenter {
public:
    virtual ~MeetingEndPresenter() = default;
    // Shows a new countdown panel with line (the countdown line at its first value). Main thread.
    virtual void presentCountdown(const QString& line) = 0;
    // The countdown moved on; line is the new countdown line. Main thread.
    virtual void updateCountdown(const QString& line) = 0;
    // Takes the panel off screen. Main thread.
    virtual void closeCountdown() = 0;
};

// The countdown panel that asks "Meeting ended?": a reason line that counts down, "Keep Going" and
// "Stop". When the countdown runs out the panel closes and calls onStop.
class MeetingEndPanel : public QObject {
    Q_OBJECT
public:
    enum class CountdownConclusion { stopsRecording, keepsRecording };

    static MeetingEndPanel& shared();
    explicit MeetingEndPanel(Clock& clock);
    ~MeetingEndPanel() override;

    // Any thread; queued to the main thread. Replaces a countdown already shown without calling its
    // actions. The countdown ticks once a second; onStop runs once seconds reach zero or less, so a
    // countdown of 0 or less shows its value for one second. The token names this countdown for
    // dismiss(token): callers sharing the panel take down only their own.
    quint64 show(const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
              std::function<void()> onKeep, std::function<void()> onStop);
    // Closes the panel without calling either action. Main thread.
    void dismiss();
    // Closes the panel only while it shows (or is about to show) the countdown of token. Main thread.
    void dismiss(quint64 token);
    // The buttons: close the panel, then run the caller's action once. Main thread.
    void pressKeep();
    void pressStop();

    // "<reason>. Stopping in <n>s" or "<reason>. Closing in <n>s, recording continues".
    static QString countdownLine(const QString& reason, int seconds, CountdownConclusion conclusion);

    bool isActive() const { return isActive_; }
    int secondsLeft() const { return seconds_; }
    QString currentLine() const;

    // Main thread; the presenter must outlive its registration (pass nullptr to unregister).
    void setPresenter(MeetingEndPresenter* presenter);
    MeetingEndPresenter* presenter() const { return presenter_; }

signals:
    void panelShown();
    void secondsChanged(int seconds);
    void panelClosed();

private:
    void present(quint64 token, const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
                 std::function<void()> onKeep, std::function<void()> onStop);
    void tick(quint64 generation);

    Clock& clock_;
    MeetingEndPresenter* presenter_ = nullptr;
    bool isActive_ = false;
    int seconds_ = 0;
    QString reason_;
    CountdownConclusion conclusion_ = CountdownConclusion::stopsRecording;
    std::function<void()> onKeep_;
    std::function<void()> onStop_;
    std::optional<quint64> countdownTimer_;
    // Tells a tick of a replaced countdown from one of the countdown on screen.
    quint64 generation_ = 0;
    std::atomic<quint64> nextToken_{1};
    // The token of the countdown shown, and of the latest one asked for (shows are queued).
    quint64 shownToken_ = 0;
    quint64 cancelledToken_ = 0;
};

QString toString(MeetingEndPanel::CountdownConclusion conclusion);

} // namespace kelvara
