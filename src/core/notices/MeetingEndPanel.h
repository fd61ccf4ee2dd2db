#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

class Clock;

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
    // actions.
    void show(const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
              std::function<void()> onKeep, std::function<void()> onStop);
    // Closes the panel without calling either action. Main thread.
    void dismiss();
    // The buttons. Main thread.
    void pressKeep();
    void pressStop();

    // "<reason>. Stopping in <n>s" or "<reason>. Closing in <n>s, recording continues".
    static QString countdownLine(const QString& reason, int seconds, CountdownConclusion conclusion);

    bool isActive() const { return isActive_; }
    int secondsLeft() const { return seconds_; }
    QString currentLine() const;

signals:
    void panelShown();
    void secondsChanged(int seconds);
    void panelClosed();

private:
    Clock& clock_;
    bool isActive_ = false;
    int seconds_ = 0;
    QString reason_;
    CountdownConclusion conclusion_ = CountdownConclusion::stopsRecording;
    std::function<void()> onKeep_;
    std::function<void()> onStop_;
    std::optional<quint64> countdownTimer_;
};

} // namespace kelvara
