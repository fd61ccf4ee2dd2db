#pragma once

#include "core/notices/NoticeColor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class Clock;

// One transient notice as the panel shows it.
struct Notice {
    QString icon; // SF Symbol name, e.g. "exclamationmark.triangle.fill"
    NoticeColor iconColor = NoticeColor::systemOrange;
    QString title;
    QString body;
    std::optional<QString> primaryButton;
    std::function<void()> primaryAction;
    // How long it shows; infinity: until the user closes it or a newer notice replaces it.
    double autoDismissSeconds = 0;
    // Where the notice is a desktop notification, its button brings the notice up in a window of
    // ours instead of running the action there: the action needs the keyboard focus (a copy does).
    bool primaryNeedsFocus = false;
    // It holds what the user would otherwise lose (a dictation the desktop kept off the clipboard),
    // so only its button or the user's close takes it away: whatever its duration, a newer notice
    // sets it aside until that one has gone, and as a desktop notification it never expires.
    bool keptUntilAnswered = false;
    // The user's own words the notice holds (a dictation), shown after the body as "Your text: “…”"
    // (quoteLine): whole in a desktop notification, their start in our window (quoteExcerpt) until
    // the user asks for all of them.
    // Braced so that notices built without it, in order, need not spell it out.
    QString quote{};

    // The primary button shows only when both its title and its action are given.
    bool hasPrimaryButton() const { return primaryButton.has_value() && bool(primaryAction); }
};

// The start of text that tells it from another text: its words on one line, cut after a word so
// that it has at most maxChars characters, ending in "…" when anything was left out.
QString quoteExcerpt(const QString& text, int maxChars = 80);
// "Your text: “text”".
QString quoteLine(const QString& text);

// The widget side of the notice panel; the UI registers one at start-up. Without one (headless
// tests, no display) a notice is kept as state and logged, nothing is drawn.
class NoticePresenter {
public:
    virtual ~NoticePresenter() = default;
    // Shows notice, replacing whatever is on screen. Main thread.
    virtual void presentNotice(const Notice& notice) = 0;
    // Takes the notice off screen. Main thread.
    virtual void closeNotice() = 0;
};

// The floating notice panel: one notice at a time, a new one replacing the one shown, closing itself
// after its duration. A kept notice (keptUntilAnswered) that a newer one replaces comes back once
// that one has gone, the latest set aside first.
class NotificationPanel : public QObject {
    Q_OBJECT
public:
    static NotificationPanel& shared();
    explicit NotificationPanel(Clock& clock);
    ~NotificationPanel() override;

    // Any thread; queued to the main thread and returns at once. Notices appear in call order.
    void show(const QString& icon, NoticeColor iconColor, const QString& title, const QString& body,
              const std::optional<QString>& primaryButton, std::function<void()> primaryAction,
              double autoDismissSeconds);
    // The text-insertion notice: "Couldn't insert your text", with an "Open Settings" button that
    // opens accessibilitySettingsURL. Any thread.
    void showTextInsertionBlocked(const QString& accessibilitySettingsURL);
    static Notice textInsertionBlockedNotice(const QString& accessibilitySettingsURL);
    // Any thread; as show(), for a notice built whole.
    void show(Notice notice);
    // Closes the notice on screen, if any; its timer no longer fires. A kept notice it had set aside
    // shows again. Main thread.
    void dismiss();
    // The primary button: runs the action once, then closes. Does nothing when the notice has no
    // primary button. Main thread.
    void pressPrimary();

    // The notice on screen; main thread.
    const std::optional<Notice>& current() const { return current_; }
    // How many notices have been shown (each plays the alert sound once).
    int shownCount() const { return shownCount_; }
    // The clock the panel's timers run on, and its presenters'.
    Clock& clock() const { return clock_; }

    // Main thread; the presenter must outlive its registration (pass nullptr to unregister).
    void setPresenter(NoticePresenter* presenter);
    NoticePresenter* presenter() const { return presenter_; }

signals:
    void noticeShown();
    void noticeClosed();

private:
    void present(Notice notice);
    // Takes the notice on screen down and returns it.
    std::optional<Notice> takeDown();

    Clock& clock_;
    NoticePresenter* presenter_ = nullptr;
    std::optional<Notice> current_;
    // Kept notices replaced by a newer one, the latest last.
    std::vector<Notice> setAside_;
    std::optional<quint64> dismissTimer_;
    // Tells the timer of a replaced notice from the one of the notice on screen.
    quint64 generation_ = 0;
    int shownCount_ = 0;
};

} // namespace kelvara
