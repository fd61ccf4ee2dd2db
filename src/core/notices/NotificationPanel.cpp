/*
 * Shows one notice at a time on the main thread. show() queues present(), which takes down the
 * notice on screen and draws the new one through the registered presenter. Unless the new notice
 * is kept until answered or has no end, present() also arms a dismiss timer. A replaced notice
 * that is kept until answered goes onto a stack, and dismiss() brings back the latest one set
 * aside. A generation number lets a late timer, or a button's action, tell whether its notice is
 * still the one shown.
 */
#include "core/notices/NotificationPanel.h"

#include "core/common/AppError.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcNotificationPanel, "com.kelvara.NotificationPanel")

namespace kelvara {

// Example with maxChars 10: "hello wonderful world" leaves room for 9 characters plus the
// ellipsis. Position 9 falls inside "wonderful", the line boundary before it is at 6, and the
// result is "hello…".
QString quoteExcerpt(const QString& text, int maxChars)
{
    // One run of words: line breaks and runs of spaces become single spaces.
    const QString words = text.simplified();
    if (words.size() <= maxChars)
        return words;
    // Below 2 there is no room for any character besides the ellipsis.
    if (maxChars < 2)
        return {};
    const qsizetype room = maxChars - 1;
    // Cut where a line may break, so no word is cut; where that loses too much (one long link),
    // between two characters as the user sees them.
    const auto cutBefore = [&](QTextBoundaryFinder::BoundaryType type) {
        QTextBoundaryFinder boundaries(type, words);
        boundaries.setPosition(room);
        // toPreviousBoundary() gives -1 when no boundary lies before; the max turns that into a
        // cut of 0.
        return boundaries.isAtBoundary() ? room : std::max<qsizetype>(0, boundaries.toPreviousBoundary());
    };
    qsizetype cut = words.at(room).isSpace() ? room : cutBefore(QTextBoundaryFinder::Line);
    // Keeping less than half the room means the word cut away is long, so the cut falls between
    // characters instead.
    if (cut < room / 2)
        cut = cutBefore(QTextBoundaryFinder::Grapheme);
    return words.left(cut).trimmed() + QChar(0x2026);
}

QString quoteLine(const QString& text) { return QStringLiteral("Your text: “") + text + QStringLiteral("”"); }

NotificationPanel& NotificationPanel::shared()
{
    static NotificationPanel* panel = new NotificationPanel(Clock::system());
    return *panel;
}

NotificationPanel::NotificationPanel(Clock& clock) : clock_(clock) {}

NotificationPanel::~NotificationPanel()
{
    if (dismissTimer_)
        clock_.cancel(*dismissTimer_);
}

void NotificationPanel::show(const QString& icon, NoticeColor iconColor, const QString& title, const QString& body,
                             const std::optional<QString>& primaryButton, std::function<void()> primaryAction,
                             double autoDismissSeconds)
{
    show(Notice{icon, iconColor, title, body, primaryButton, std::move(primaryAction), autoDismissSeconds});
}

void NotificationPanel::show(Notice notice)
{
    QPointer<NotificationPanel> self(this);
    onMain([self, notice = std::move(notice)]() mutable {
        if (self)
            self->present(std::move(notice));
    });
}

void NotificationPanel::showTextInsertionBlocked(const QString& accessibilitySettingsURL)
{
    show(textInsertionBlockedNotice(accessibilitySettingsURL));
}

Notice NotificationPanel::textInsertionBlockedNotice(const QString& accessibilitySettingsURL)
{
    return Notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                  QStringLiteral("Couldn't insert your text"),
                  QStringLiteral("Your text is on the clipboard. Enable Accessibility access to insert it automatically."),
                  QStringLiteral("Open Settings"), [accessibilitySettingsURL] { SettingsLinks::open(accessibilitySettingsURL); },
                  8.0};
}

void NotificationPanel::present(Notice notice)
{
    // A notice that isn't kept until answered is dropped here for good.
    if (auto shown = takeDown(); shown && shown->keptUntilAnswered)
        setAside_.push_back(std::move(*shown));
    // The body may carry the user's own words (dictated text), so only the title is logged.
    qCInfo(lcNotificationPanel).noquote() << "Notice:" << notice.title;
    current_ = std::move(notice);
    ++shownCount_;
    const quint64 generation = ++generation_;
    if (presenter_)
        presenter_->presentNotice(*current_);
    else
        qCInfo(lcNotificationPanel) << "No notice presenter registered; notice not drawn";
    QPointer<NotificationPanel> self(this);
    const double seconds = current_->autoDismissSeconds;
    // Kept notices and those with positive infinity stay until dismissed or answered; no timer is
    // armed for them.
    if (current_->keptUntilAnswered || (std::isinf(seconds) && seconds > 0)) {
        emit noticeShown();
        return;
    }
    // 8.0 gives 8000 ms. Negative values, NaN and negative infinity give 0, so the notice closes
    // as soon as the timer fires. Values are capped at 1e9 seconds.
    const qint64 delayMs = std::isfinite(seconds) ? qint64(std::clamp(seconds, 0.0, 1e9) * 1000) : 0;
    dismissTimer_ = clock_.after(delayMs, [self, generation] {
        if (!self || generation != self->generation_)
            return;
        // Cleared before dismiss() so that takeDown() doesn't cancel the timer that is firing.
        self->dismissTimer_.reset();
        self->dismiss();
    });
    emit noticeShown();
}

std::optional<Notice> NotificationPanel::takeDown()
{
    if (dismissTimer_) {
        clock_.cancel(*dismissTimer_);
        dismissTimer_.reset();
    }
    if (!current_)
        return std::nullopt;
    // Returned to the caller, which decides whether to set it aside.
    std::optional<Notice> shown = std::exchange(current_, std::nullopt);
    if (presenter_)
        presenter_->closeNotice();
    emit noticeClosed();
    return shown;
}

void NotificationPanel::dismiss()
{
    // With nothing shown, nothing set aside is brought back; restored notices come back newest
    // first.
    if (!takeDown() || setAside_.empty())
        return;
    Notice kept = std::move(setAside_.back());
    setAside_.pop_back();
    present(std::move(kept));
}

void NotificationPanel::pressPrimary()
{
    if (!current_ || !current_->hasPrimaryButton())
        return;
    // Copied so the action stays alive if it replaces or closes the notice that holds it.
    auto action = current_->primaryAction;
    const quint64 generation = generation_;
    // The action runs from a button's slot: an error it lets through must not reach the event loop.
    try {
        action();
    } catch (const std::exception& error) {
        qCWarning(lcNotificationPanel).noquote() << "Notice action failed:" << errorDescription(error);
    } catch (...) {
        qCWarning(lcNotificationPanel) << "Notice action failed";
    }
    // An action that spins an event loop may let a queued notice replace this one; that one stays.
    if (generation == generation_)
        dismiss();
}

void NotificationPanel::setPresenter(NoticePresenter* presenter) { presenter_ = presenter; }

} // namespace kelvara
