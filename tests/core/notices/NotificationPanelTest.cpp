#include "core/common/Clock.h"
#include "core/common/SettingsLinks.h"
#include "core/dictation/TextInsertionService.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "core/notices/KeptNotification.h"
#include "core/notices/NotificationPanel.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;

namespace {

// Records what the widget side would be asked to do.
struct RecordingPresenter : NoticePresenter {
    QStringList calls;
    void presentNotice(const Notice& notice) override { calls << QStringLiteral("present ") + notice.title; }
    void closeNotice() override { calls << QStringLiteral("close"); }
};

class NotificationPanelTest : public ::testing::Test {
protected:
    void SetUp() override { panel.setPresenter(&presenter); }

    void showNotice(const QString& title, double seconds, std::optional<QString> button = std::nullopt,
                    std::function<void()> action = nullptr)
    {
        panel.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, title, QStringLiteral("body"),
                   button, std::move(action), seconds);
    }

    ManualClock clock;
    NotificationPanel panel{clock};
    RecordingPresenter presenter;
};

} // namespace

TEST_F(NotificationPanelTest, ShowIsQueuedEvenFromTheMainThread)
{
    showNotice(QStringLiteral("A"), 5);
    EXPECT_FALSE(panel.current().has_value());
    test::processEvents();
    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("A"));
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemGreen);
    EXPECT_EQ(presenter.calls, QStringList{QStringLiteral("present A")});
}

TEST_F(NotificationPanelTest, SecondNoticeFromABackgroundThreadReplacesTheFirstAndKeepsItsOwnDuration)
{
    std::thread worker([this] {
        showNotice(QStringLiteral("first"), 2);
        showNotice(QStringLiteral("second"), 8);
    });
    worker.join();
    ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == 2; }));

    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("second"));
    // Every notice, also one replacing another, plays the alert sound once.
    EXPECT_EQ(panel.shownCount(), 2);
    EXPECT_EQ(presenter.calls, (QStringList{QStringLiteral("present first"), QStringLiteral("close"),
                                            QStringLiteral("present second")}));

    clock.advanceSeconds(2.5); // the first notice's duration has passed; its timer must not close the second
    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("second"));

    clock.advanceSeconds(5.4);
    EXPECT_TRUE(panel.current().has_value());
    clock.advanceSeconds(0.1);
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(presenter.calls.last(), QStringLiteral("close"));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(NotificationPanelTest, PrimaryButtonNeedsBothTitleAndAction)
{
    struct Case {
        std::optional<QString> title;
        bool withAction;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("Open"), true, true},
        {QStringLiteral("Open"), false, false},
        {std::nullopt, true, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        int runs = 0;
        showNotice(QStringLiteral("n"), 10, c.title, c.withAction ? std::function<void()>([&] { ++runs; }) : nullptr);
        test::processEvents();
        ASSERT_TRUE(panel.current().has_value());
        EXPECT_EQ(panel.current()->hasPrimaryButton(), c.expected) << c.title.value_or(QStringLiteral("<none>")).toStdString();
        panel.pressPrimary();
        // Without a primary button there is nothing to press: the notice stays and no action runs.
        EXPECT_EQ(panel.current().has_value(), !c.expected);
        EXPECT_EQ(runs, c.expected ? 1 : 0);
        panel.dismiss();
    }
}

TEST_F(NotificationPanelTest, PrimaryButtonRunsTheActionOnceAndClosesWithoutTheTimerFiringLater)
{
    int runs = 0;
    int closes = 0;
    QObject::connect(&panel, &NotificationPanel::noticeClosed, [&] { ++closes; });
    showNotice(QStringLiteral("Download"), 12, QStringLiteral("Download Model"), [&] {
        ++runs;
        // The action runs while the notice is still up; the panel closes after it.
        EXPECT_TRUE(panel.current().has_value());
    });
    test::processEvents();
    panel.pressPrimary();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(closes, 1);

    panel.pressPrimary();
    clock.advanceSeconds(30);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(presenter.calls, (QStringList{QStringLiteral("present Download"), QStringLiteral("close")}));
}

TEST_F(NotificationPanelTest, DismissClosesOnceAndIsHarmlessWhenIdle)
{
    int closes = 0;
    QObject::connect(&panel, &NotificationPanel::noticeClosed, [&] { ++closes; });
    panel.dismiss();
    EXPECT_EQ(closes, 0);

    showNotice(QStringLiteral("A"), 5);
    test::processEvents();
    panel.dismiss();
    panel.dismiss();
    clock.advanceSeconds(10);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(panel.current().has_value());
}

TEST_F(NotificationPanelTest, TextInsertionNoticeOpensTheGivenSettingsLink)
{
    QStringList opened;
    SettingsLinks::setOpener([&](const QString& url) { opened << url; });
    const QString url = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    panel.showTextInsertionBlocked(url);
    test::processEvents();

    ASSERT_TRUE(panel.current().has_value());
    const Notice& notice = *panel.current();
    EXPECT_EQ(notice.icon, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(notice.iconColor, NoticeColor::systemOrange);
    EXPECT_EQ(notice.title, QStringLiteral("Couldn't insert your text"));
    EXPECT_EQ(notice.body, QStringLiteral("Your text is on the clipboard. Enable Accessibility access to insert it automatically."));
    EXPECT_EQ(notice.primaryButton, QStringLiteral("Open Settings"));
    EXPECT_EQ(notice.autoDismissSeconds, 8.0);

    panel.pressPrimary();
    test::processEvents();
    EXPECT_EQ(opened, QStringList{url});
    SettingsLinks::setOpener(nullptr);
}

TEST_F(NotificationPanelTest, WorkQueuedForAPanelThatIsGoneDoesNothing)
{
    auto* doomed = new NotificationPanel(clock);
    doomed->show(QStringLiteral("star.fill"), NoticeColor::systemYellow, QStringLiteral("t"), QStringLiteral("b"),
                 std::nullopt, nullptr, 10);
    delete doomed;
    test::processEvents();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// A kept notice holds what the user would otherwise lose: what replaces it sets it aside, and once
// that has gone (its time, the user's close, its button) the latest one set aside comes back. Plain
// notices are still replaced for good.
TEST_F(NotificationPanelTest, AKeptNoticeComesBackOnceWhatReplacedItHasGone)
{
    int copiesOfA = 0;
    const auto kept = [&](const QString& title, double seconds, std::function<void()> copy) {
        Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, title, QStringLiteral("body"),
                      QStringLiteral("Copy"), std::move(copy), seconds};
        notice.keptUntilAnswered = true;
        panel.show(notice);
        test::processEvents();
    };
    const auto shown = [&] { return panel.current() ? panel.current()->title.toStdString() : std::string("nothing"); };

    // A finite duration does not take a kept notice away either.
    kept(QStringLiteral("A"), 2, [&] { ++copiesOfA; });
    clock.advanceSeconds(60);
    EXPECT_EQ(shown(), "A");

    showNotice(QStringLiteral("plain"), 4);
    kept(QStringLiteral("B"), 2, [] {});
    showNotice(QStringLiteral("Transcription Complete"), 8);
    test::processEvents();
    EXPECT_EQ(shown(), "Transcription Complete");
    clock.advanceSeconds(8);
    EXPECT_EQ(shown(), "B");
    // The user closes B: the plain notice B replaced is gone for good, A comes back.
    panel.dismiss();
    EXPECT_EQ(shown(), "A");
    panel.pressPrimary();
    EXPECT_EQ(copiesOfA, 1);
    EXPECT_EQ(shown(), "nothing");
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(presenter.calls.filter(QStringLiteral("present ")).join(QStringLiteral(", ")).toStdString(),
              "present A, present plain, present B, present Transcription Complete, present B, present A");
}

// The action runs from a button's slot: its error is logged, never let into the event loop, and the
// notice still closes.
TEST_F(NotificationPanelTest, AnActionThatThrowsStillClosesTheNotice)
{
    showNotice(QStringLiteral("Download"), 12, QStringLiteral("Download Model"),
               [] { throw std::runtime_error("no network"); });
    test::processEvents();
    EXPECT_NO_THROW(panel.pressPrimary());
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

namespace {

class DesktopNoticePresenterTest : public ::testing::Test {
protected:
    void showNotice(const QString& title, double seconds, std::optional<QString> button = std::nullopt,
                    std::function<void()> action = nullptr)
    {
        panel.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, title,
                   QStringLiteral("body"), button, std::move(action), seconds);
        test::processEvents();
    }

    ManualClock clock;
    NotificationPanel panel{clock};
    FakeDesktopNotifications desktop;
    RecordingPresenter window;
    bool windowMayShow = false;
    DesktopNoticePresenter presenter{panel, desktop, &window, [this] { return windowMayShow; }};
};

} // namespace

TEST_F(DesktopNoticePresenterTest, NoticeBecomesANotificationWhoseActionIsTheButton)
{
    int opened = 0;
    showNotice(QStringLiteral("Couldn't insert your text"), 8, QStringLiteral("Open Settings"), [&] { ++opened; });

    ASSERT_EQ(desktop.sent.size(), 1);
    const auto& sent = desktop.sent.first();
    EXPECT_EQ(sent.category, DesktopNoticePresenter::category);
    EXPECT_EQ(sent.title, QStringLiteral("Couldn't insert your text"));
    EXPECT_EQ(sent.body, QStringLiteral("body"));
    ASSERT_EQ(sent.actions.size(), 1);
    EXPECT_EQ(sent.actions.first().identifier, DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(sent.actions.first().title, QStringLiteral("Open Settings"));
    EXPECT_TRUE(window.calls.isEmpty());

    const quint32 answered = presenter.notificationId();
    desktop.invoke(answered, DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(panel.current().has_value());
    // Taken down by us, as not every server does after an action; the timer running out later
    // changes nothing.
    EXPECT_EQ(desktop.closed, QList<quint32>{answered});
    clock.advanceSeconds(10);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(desktop.closed, QList<quint32>{answered});

    // A notice without a button offers no action of an earlier one.
    showNotice(QStringLiteral("Saved"), 4);
    ASSERT_EQ(desktop.sent.size(), 2);
    EXPECT_TRUE(desktop.sent.last().actions.isEmpty());
}

TEST_F(DesktopNoticePresenterTest, AnswersToAReplacedNotificationAreIgnoredAndClosingFollowsThePanel)
{
    int firstRuns = 0, secondRuns = 0;
    showNotice(QStringLiteral("first"), 8, QStringLiteral("Open"), [&] { ++firstRuns; });
    const quint32 first = presenter.notificationId();
    showNotice(QStringLiteral("second"), 8, QStringLiteral("Open"), [&] { ++secondRuns; });
    const quint32 second = presenter.notificationId();
    ASSERT_NE(first, second);
    EXPECT_EQ(desktop.closed, QList<quint32>{first});

    // The first notification's button must not run the second notice's action.
    desktop.invoke(first, DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(firstRuns + secondRuns, 0);
    ASSERT_TRUE(panel.current().has_value());
    // Another category's answer with a matching action is not ours either.
    emit desktop.notificationAnswered(second, QStringLiteral("MEETING_AUTO_STOP"), DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(secondRuns, 0);

    // A click on the notification itself closes the notice without running its action.
    desktop.invoke(second, QStringLiteral("default"));
    EXPECT_EQ(secondRuns, 0);
    EXPECT_FALSE(panel.current().has_value());

    // The panel's duration runs out: the notification goes with it.
    showNotice(QStringLiteral("third"), 3);
    const quint32 third = presenter.notificationId();
    clock.advanceSeconds(3.1);
    EXPECT_EQ(desktop.closed.last(), third);
    EXPECT_EQ(presenter.notificationId(), 0u);
}

TEST_F(DesktopNoticePresenterTest, WithoutAServerTheWindowIsDrawnOnlyWhereItTakesNoFocus)
{
    desktop.serverRunning = false;
    struct Case {
        bool windowMayShow;
        QStringList expectedCalls;
    };
    const Case cases[] = {
        {false, {}},
        {true, {QStringLiteral("present n"), QStringLiteral("close")}},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        windowMayShow = c.windowMayShow;
        showNotice(QStringLiteral("n"), 2);
        // The notice is kept as state either way, and closes on time.
        EXPECT_TRUE(panel.current().has_value());
        EXPECT_EQ(presenter.showsFallback(), c.windowMayShow);
        clock.advanceSeconds(2.1);
        EXPECT_FALSE(panel.current().has_value());
        EXPECT_EQ(window.calls, c.expectedCalls) << c.windowMayShow;
    }
    EXPECT_TRUE(desktop.sent.isEmpty());
}

// A copy needs the keyboard focus, which a desktop notification's action never has: its button
// brings the notice up in a window of ours, and the copy runs from that window's button.
TEST_F(DesktopNoticePresenterTest, AButtonThatNeedsTheFocusOpensTheNoticeInAWindowOfOurs)
{
    int copies = 0;
    Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, QStringLiteral("Couldn't copy your text"),
                  QStringLiteral("body"), QStringLiteral("Copy"), [&] { ++copies; }, 60};
    notice.primaryNeedsFocus = true;
    panel.show(notice);
    test::processEvents();
    ASSERT_EQ(desktop.sent.size(), 1);
    EXPECT_EQ(desktop.sent.first().actions.first().title, QStringLiteral("Copy"));

    desktop.invoke(presenter.notificationId(), DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(window.calls, QStringList{QStringLiteral("present Couldn't copy your text")});
    EXPECT_TRUE(presenter.showsFallback());
    ASSERT_TRUE(panel.current().has_value());

    // The window's button is the panel's.
    panel.pressPrimary();
    EXPECT_EQ(copies, 1);
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(window.calls.last(), QStringLiteral("close"));
}

// A kept notice (a dictation the desktop kept off the clipboard) is asked never to expire; whatever
// else takes it off the desktop, short of the user closing it, brings it back after a while or
// into our window.
TEST_F(DesktopNoticePresenterTest, AKeptNoticeGoesOnlyByTheUsersHand)
{
    using Reason = DesktopNotifications::CloseReason;
    enum class After { postedAgain, inOurWindow, gone };
    struct Case {
        const char* what;
        bool kept;
        std::function<void(quint32 id)> serverDoes;
        After after;
    };
    const Case cases[] = {
        {"the server lets it expire", true, [&](quint32 id) { desktop.dismiss(id, Reason::expired); }, After::postedAgain},
        {"the server closes it without saying why", true, [&](quint32 id) { desktop.dismiss(id, Reason::undefined); },
         After::postedAgain},
        {"the user clicks the notification itself", true, [&](quint32 id) { desktop.invoke(id, QStringLiteral("default")); },
         After::inOurWindow},
        {"the user closes it", true, [&](quint32 id) { desktop.dismiss(id, Reason::dismissedByUser); }, After::gone},
        {"a plain notice expires", false, [&](quint32 id) { desktop.dismiss(id, Reason::expired); }, After::gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel.dismiss();
        window.calls.clear();
        desktop.sent.clear();
        Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                      QStringLiteral("Couldn't copy your text"), QStringLiteral("Your text: “dictated words”"),
                      QStringLiteral("Copy"), [] {}, 60};
        notice.primaryNeedsFocus = true;
        notice.keptUntilAnswered = c.kept;
        panel.show(notice);
        test::processEvents();
        ASSERT_EQ(desktop.sent.size(), 1);
        EXPECT_EQ(desktop.sent.first().expireMs, c.kept ? 0 : -1);
        const quint32 first = presenter.notificationId();

        c.serverDoes(first);
        test::processEvents();
        EXPECT_EQ(panel.current().has_value(), c.after != After::gone);
        EXPECT_EQ(desktop.sent.size(), 1);
        clock.advance(KeptNotification::repostDelaysMs[0]);
        EXPECT_EQ(desktop.sent.size(), c.after == After::postedAgain ? 2 : 1);
        if (c.after == After::postedAgain) {
            EXPECT_EQ(desktop.sent.last().body, notice.body);
            EXPECT_EQ(desktop.sent.last().expireMs, 0);
            EXPECT_TRUE(desktop.shows(presenter.notificationId()));
        }
        EXPECT_EQ(window.calls, c.after == After::inOurWindow ? QStringList{QStringLiteral("present Couldn't copy your text")}
                                                              : QStringList{});
    }
}

// Where no server shows a kept notice (while it waits to be posted again, once the server keeps
// taking it down, with the server gone), a window of ours draws it as one takes the focus, at once
// where one has it, and its Copy copies.
TEST_F(DesktopNoticePresenterTest, AKeptNoticeNoServerShowsIsDrawnInOurWindow)
{
    using Reason = DesktopNotifications::CloseReason;
    struct Row {
        const char* what;
        std::function<void()> serverDoes;
        bool focusedMeanwhile;
    };
    const auto closeShown = [&] { desktop.dismiss(presenter.notificationId(), Reason::expired); };
    const Row rows[] = {
        {"it waits to be posted again", closeShown, false},
        {"the server keeps taking it down",
         [&] {
             desktop.onShown = [&](quint32 id) { desktop.dismiss(id, Reason::expired); };
             closeShown();
             for (const qint64 delay : KeptNotification::repostDelaysMs) {
                 clock.advance(delay);
                 test::processEvents();
             }
         },
         false},
        {"the server goes away", [&] { desktop.changeServer(false); }, false},
        {"the server goes away while a window of ours has the focus", [&] { desktop.changeServer(false); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        panel.dismiss();
        desktop.changeServer(true);
        desktop.onShown = nullptr;
        window.calls.clear();
        windowMayShow = false;
        int copies = 0;
        panel.show(textNotCopiedNotice(QStringLiteral("dictated words"), [&] { ++copies; }));
        test::processEvents();
        ASSERT_NE(presenter.notificationId(), 0u);
        EXPECT_EQ(desktop.sent.last().body,
                  QStringLiteral("Your desktop kept it off the clipboard. Press Copy to copy it.\nYour text: “dictated words”"));
        // While a server shows it, our window draws nothing.
        presenter.ourWindowFocused();
        EXPECT_TRUE(window.calls.isEmpty());

        windowMayShow = row.focusedMeanwhile;
        row.serverDoes();
        test::processEvents();
        EXPECT_EQ(presenter.notificationId(), 0u);
        windowMayShow = true;
        if (!row.focusedMeanwhile)
            presenter.ourWindowFocused();
        EXPECT_EQ(window.calls, QStringList{QStringLiteral("present Couldn't copy your text")});
        panel.pressPrimary();
        EXPECT_EQ(copies, 1);
        EXPECT_FALSE(panel.current().has_value());
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Enough of a dictation to tell it from another, on one line, never a word or a character cut apart.
TEST(QuoteExcerpt, ShowsTheStartOfTheWordsCutAfterAWord)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Row {
        const char* what;
        QString text;
        int maxChars;
        QString excerpt;
    };
    const Row rows[] = {
        {"short", QStringLiteral("dictated words"), 80, QStringLiteral("dictated words")},
        {"lines and spaces", QStringLiteral("  first line\n\nsecond\tline \u2028 "), 80, QStringLiteral("first line second line")},
        {"cut inside a word", QStringLiteral("Please send the budget report to the finance team"), 20, QStringLiteral("Please send the…")},
        {"a word ends at the limit", QStringLiteral("Please send the budget report"), 12, QStringLiteral("Please send…")},
        {"one long word", QStringLiteral("Reference: ") + QString(100, QLatin1Char('X')), 40,
         QStringLiteral("Reference: ") + QString(28, QLatin1Char('X')) + QStringLiteral("…")},
        {"characters outside the basic plane", smile.repeated(50), 12, smile.repeated(5) + QStringLiteral("…")},
        {"a script without spaces", QStringLiteral("今日は予算報告書を財務チームに送ってください"), 10, QStringLiteral("今日は予算報告書を…")},
        {"nothing but spaces", QStringLiteral("  \n "), 80, QString()},
    };
    for (const Row& row : rows) {
        const QString excerpt = quoteExcerpt(row.text, row.maxChars);
        EXPECT_EQ(excerpt, row.excerpt) << row.what;
        EXPECT_LE(excerpt.size(), row.maxChars) << row.what;
    }
    EXPECT_EQ(quoteLine(QStringLiteral("dictated words")), QStringLiteral("Your text: “dictated words”"));
}
