#include "core/common/Clock.h"
#include "core/dictation/TextInsertionService.h"
#include "core/notices/DesktopCountdownPresenter.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "core/notices/KeptNotification.h"
#include "platform/notify/FreedesktopNotifications.h"
#include "support/NotificationServerProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kelvara;

namespace {

// The server on the test's bus.
class ServerProcess : public test::NotificationServerProcess {
public:
    bool start(const QString& address, const QString& firstId = QStringLiteral("0"), const QStringList& options = {})
    {
        return NotificationServerProcess::start(QStringLiteral(KELVARA_FAKE_NOTIFICATION_SERVER), address, firstId, options);
    }
};

// A private bus with the stand-in server, our connection and another client's.
class NotificationBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
        ASSERT_TRUE(server.start(bus.address, QStringLiteral("0"), serverOptions()));
        client = QDBusConnection::connectToBus(bus.address, QStringLiteral("kelvara-client"));
        intruder = QDBusConnection::connectToBus(bus.address, QStringLiteral("kelvara-intruder"));
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(intruder.isConnected());
    }
    virtual QStringList serverOptions() const { return {}; }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("kelvara-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kelvara-intruder"));
    }

    // The server reports a click on action of notification id, as when the user makes it.
    void serverInvokes(quint32 id, const QString& action)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(FreedesktopNotifications::serviceName,
                                                           QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("TestInvoke"));
        call << id << action;
        intruder.call(call);
    }
    // Another client on the bus sends the server's signal itself.
    void intruderForges(quint32 id, const QString& action)
    {
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        forged << id << action;
        intruder.send(forged);
    }

    // Calls one of the stand-in server's test methods.
    void serverDoes(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(FreedesktopNotifications::serviceName,
                                                           QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"), method);
        call.setArguments(arguments);
        intruder.call(call);
    }

    test::PrivateSessionBus bus;
    ServerProcess server;
    QDBusConnection client{QStringLiteral("kelvara-client")};
    QDBusConnection intruder{QStringLiteral("kelvara-intruder")};
};

// A server that reads markup in a body, as most do.
class NotificationBusWithMarkup : public NotificationBus {
protected:
    QStringList serverOptions() const override { return {QStringLiteral("--markup")}; }
};

// A body holds the user's own words: a server that reads markup must show them as text, not as a
// link or an image it loads; one that doesn't gets them as they are.
void expectTheBodyArrivesAsText(test::NotificationServerProcess& server, const QDBusConnection& client, bool markup)
{
    FreedesktopNotifications notifications(client);
    ASSERT_TRUE(test::runUntil([&] { return notifications.bodyTakesMarkup() == markup; }));
    const QString said = QStringLiteral("Send <a href=\"https://example.com\">this</a> & <img src=\"/etc/passwd\"/>");
    const quint32 handle = notifications.post(QStringLiteral("KELVARA_NOTICE"), QStringLiteral("Couldn't copy your text"), said);
    ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(handle) != 0; }));
    const QString expected = markup ? said.toHtmlEscaped() : said;
    EXPECT_TRUE(server.waitFor(QStringLiteral("body %1 %2").arg(notifications.serverId(handle)).arg(expected)))
        << server.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(NotificationBus, ABodyReachesAServerWithoutMarkupAsItStands)
{
    expectTheBodyArrivesAsText(server, client, false);
}

TEST_F(NotificationBusWithMarkup, ABodyIsEscapedForAServerThatReadsMarkup)
{
    expectTheBodyArrivesAsText(server, client, true);
}

// A server that owns the name and holds every Notify call unanswered until told to answer.
class HeldNotifications : public NotificationBus {
protected:
    QStringList serverOptions() const override { return {QStringLiteral("--hold")}; }
};

// The lines one logging category writes while it lives.
class LogLines {
public:
    explicit LogLines(const char* category) : category_(category)
    {
        active = this;
        previous_ = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines()
    {
        qInstallMessageHandler(previous_);
        active = nullptr;
    }
    bool contains(const QString& text) const
    {
        return std::any_of(lines_.cbegin(), lines_.cend(), [&](const QString& line) { return line.contains(text); });
    }
    const QStringList& lines() const { return lines_; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (active && context.category && qstrcmp(context.category, active->category_) == 0)
            active->lines_ << message;
        if (active && active->previous_)
            active->previous_(type, context, message);
    }
    static inline LogLines* active = nullptr;
    const char* category_;
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// The notice window's side: what it was asked to draw.
struct RecordingNoticeWindow : NoticePresenter {
    void presentNotice(const Notice& notice) override { calls << QStringLiteral("present ") + notice.title; }
    void closeNotice() override { calls << QStringLiteral("close"); }
    QStringList calls;
};

// The countdown window's side.
struct RecordingCountdownWindow : MeetingEndPresenter {
    void presentCountdown(const QString& line) override { calls << QStringLiteral("present ") + line; }
    void updateCountdown(const QString& line) override { calls << QStringLiteral("update ") + line; }
    void closeCountdown() override { calls << QStringLiteral("close"); }
    QStringList calls;
};

} // namespace

TEST_F(HeldNotifications, ACountdownNoServerShowsOpensItsWindowAtTheLineItHasReached)
{
    ManualClock clock;
    FreedesktopNotifications notifications(client, clock);
    MeetingEndPanel countdowns(clock);
    RecordingCountdownWindow window;
    DesktopCountdownPresenter presenter(countdowns, notifications, &window);
    countdowns.show(QStringLiteral("Zoom closed"), 30, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
    ASSERT_TRUE(server.waitFor(QStringLiteral("held Meeting ended?")));
    clock.advanceSeconds(4);
    EXPECT_TRUE(window.calls.isEmpty());
    clock.advanceSeconds(1);
    // The window opens at the line the countdown has reached, whichever of the two came first at 5 s.
    ASSERT_FALSE(window.calls.isEmpty());
    EXPECT_TRUE(window.calls.first().startsWith(QStringLiteral("present Zoom closed. Stopping in 2")))
        << window.calls.join('\n').toStdString();
    EXPECT_TRUE(window.calls.last().endsWith(QStringLiteral("Stopping in 25s"))) << window.calls.join('\n').toStdString();
    clock.advanceSeconds(1);
    EXPECT_EQ(window.calls.last(), QStringLiteral("update Zoom closed. Stopping in 24s"));
}

TEST_F(HeldNotifications, PostingWaitsForNoAnswerAndANoticeNeverAnsweredIsLoggedAsNotShown)
{
    ManualClock clock;
    LogLines log("com.kelvara.notifications");
    FreedesktopNotifications notifications(client, clock);
    QList<quint32> notShown;
    QObject::connect(&notifications, &DesktopNotifications::notShown,
                     [&](quint32 handle, const QString&) { notShown << handle; });

    const quint32 handle = notifications.post(QStringLiteral("KELVARA_NOTICE"), QStringLiteral("Transcription Complete"), {});
    // post() came back while the server still holds the call: it never waited for the answer.
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(notifications.serverId(handle), 0u);
    // The event loop runs on while the server keeps the call.
    ASSERT_TRUE(server.waitFor(QStringLiteral("held Transcription Complete"))) << server.lines().join('\n').toStdString();
    test::processEvents();
    EXPECT_TRUE(notShown.isEmpty());

    clock.advance(FreedesktopNotifications::answerLimitMs - 1);
    EXPECT_TRUE(notShown.isEmpty());
    clock.advance(1);
    EXPECT_EQ(notShown, QList<quint32>{handle});
    EXPECT_TRUE(log.contains(QStringLiteral("Notification not shown"))) << log.lines().join('\n').toStdString();

    // A notice presenter given such a server draws its window once the wait is over.
    NotificationPanel panel(clock);
    RecordingNoticeWindow window;
    DesktopNoticePresenter presenter(panel, notifications, &window, [] { return true; });
    panel.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Saved"), {},
               std::nullopt, nullptr, 8);
    ASSERT_TRUE(server.waitFor(QStringLiteral("held Saved")));
    EXPECT_TRUE(window.calls.isEmpty());
    clock.advance(FreedesktopNotifications::answerLimitMs);
    EXPECT_EQ(window.calls, QStringList{QStringLiteral("present Saved")});
    EXPECT_TRUE(presenter.showsFallback());
}

TEST_F(HeldNotifications, WhatIsAskedBeforeTheIdComesIsDoneWhenItComes)
{
    ManualClock clock;
    FreedesktopNotifications notifications(client, clock);
    const QString category = QStringLiteral("KELVARA_MEETING_END");
    const quint32 countdown = notifications.post(category, QStringLiteral("Meeting ended?"), QStringLiteral("Stopping in 30s"));
    const quint32 closedEarly = notifications.post(category, QStringLiteral("Closed early"), {});
    notifications.update(countdown, QStringLiteral("Meeting ended?"), QStringLiteral("Stopping in 29s"));
    notifications.update(countdown, QStringLiteral("Meeting ended?"), QStringLiteral("Stopping in 28s"));
    notifications.close(closedEarly);
    ASSERT_TRUE(server.waitFor(QStringLiteral("held Closed early")));

    // The server wakes up: the countdown gets the latest line in place, the closed one is closed.
    serverDoes(QStringLiteral("TestAnswerHeld"));
    ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(countdown) != 0; }));
    const quint32 countdownId = notifications.serverId(countdown);
    ASSERT_TRUE(server.waitFor(QStringLiteral("update %1 Stopping in 28s").arg(countdownId)))
        << server.lines().join('\n').toStdString();
    ASSERT_TRUE(server.waitFor(QStringLiteral("close %1").arg(countdownId + 1))) << server.lines().join('\n').toStdString();
    EXPECT_FALSE(server.lines().contains(QStringLiteral("update %1 Stopping in 29s").arg(countdownId)));
    EXPECT_EQ(notifications.postedCount(), 1);

    // One given up on is taken down when its id comes after all, and is no longer ours to change.
    QList<quint32> notShown;
    QObject::connect(&notifications, &DesktopNotifications::notShown,
                     [&](quint32 handle, const QString&) { notShown << handle; });
    const quint32 late = notifications.post(category, QStringLiteral("Late"), {});
    ASSERT_TRUE(server.waitFor(QStringLiteral("held Late")));
    clock.advance(FreedesktopNotifications::answerLimitMs);
    EXPECT_EQ(notShown, QList<quint32>{late});
    notifications.update(late, QStringLiteral("Late"), QStringLiteral("changed"));
    serverDoes(QStringLiteral("TestAnswerHeld"));
    ASSERT_TRUE(server.waitFor(QStringLiteral("close %1").arg(countdownId + 2))) << server.lines().join('\n').toStdString();
    test::processEvents();
    EXPECT_FALSE(server.lines().contains(QStringLiteral("update %1 changed").arg(countdownId + 2)));
    EXPECT_EQ(notifications.serverId(late), 0u);
    EXPECT_EQ(notifications.postedCount(), 1);
}

TEST_F(NotificationBus, OnlyTheServersAnswersToOurNotificationsCount)
{
    {
        FreedesktopNotifications notifications(client);
        ASSERT_FALSE(notifications.currentOwner().isEmpty());
        notifications.setCategoryActions(QStringLiteral("MEETING_AUTO_STOP"),
                                         {{QStringLiteral("KEEP_RECORDING"), QStringLiteral("Keep Recording")}});
        QStringList received;
        QObject::connect(&notifications, &DesktopNotifications::actionInvoked,
                         [&](const QString& category, const QString& action) { received << category + QLatin1Char('/') + action; });

        const quint32 handle = notifications.post(QStringLiteral("MEETING_AUTO_STOP"), QStringLiteral("Zoom closed"), {});
        ASSERT_GT(handle, 0u);
        ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(handle) != 0; }));
        const quint32 id = notifications.serverId(handle);

        // Someone else on the bus sends the same signal for our id: ignored.
        intruderForges(id, QStringLiteral("STOP_NOW"));
        // The server answers for an id we never posted: ignored.
        serverInvokes(id + 100, QStringLiteral("STOP_NOW"));
        // The server answers for ours: routed. It comes last, so once it is here the others were seen.
        serverInvokes(id, QStringLiteral("KEEP_RECORDING"));
        ASSERT_TRUE(test::runUntil([&] { return !received.isEmpty(); }));
        test::processEvents();
        EXPECT_EQ(received, QStringList{QStringLiteral("MEETING_AUTO_STOP/KEEP_RECORDING")});

        // A new server owns the name: the old ids mean nothing to it.
        server.stop();
        ServerProcess replacement;
        ASSERT_TRUE(replacement.start(bus.address, QStringLiteral("500")));
        ASSERT_TRUE(test::runUntil([&] { return notifications.postedCount() == 0; }));
        const quint32 nextHandle = notifications.post(QStringLiteral("MEETING_AUTO_STOP"), {}, {});
        ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(nextHandle) != 0; }));
        const quint32 next = notifications.serverId(nextHandle);
        ASSERT_GT(next, 500u);
        serverInvokes(id, QStringLiteral("KEEP_RECORDING")); // the old server's id
        serverInvokes(next, QStringLiteral("default"));
        ASSERT_TRUE(test::runUntil([&] { return received.size() == 2; }));
        test::processEvents();
        EXPECT_EQ(received.last(), QStringLiteral("MEETING_AUTO_STOP/default"));
        EXPECT_EQ(received.size(), 2);
    }
}

// A sound is asked for as a notification first shows; changing its texts in place must not ring
// again, and one posted without a sound asks for none.
TEST_F(NotificationBus, TheSoundIsAskedForOnceAsTheNotificationShows)
{
    {
        FreedesktopNotifications notifications(client);
        const quint32 ringing = notifications.post(QStringLiteral("KELVARA_MEETING_OFFER"), QStringLiteral("Zoom meeting detected"),
                                                   QStringLiteral("Kelvara"), DesktopNotifications::Urgency::normal, 30000,
                                                   QStringLiteral("message-new-instant"));
        ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(ringing) != 0; }));
        const QString id = QString::number(notifications.serverId(ringing));
        EXPECT_TRUE(server.waitFor(QStringLiteral("sound message-new-instant %1").arg(id)))
            << server.lines().join(QLatin1Char('\n')).toStdString();

        notifications.update(ringing, QStringLiteral("Zoom meeting detected"), QStringLiteral("Still there"));
        const quint32 quiet = notifications.post(QStringLiteral("KELVARA_NOTICE"), QStringLiteral("Saved"), {});
        ASSERT_TRUE(test::runUntil([&] { return notifications.serverId(quiet) != 0; }));
        // The server handles calls in order: once the second is printed, the update was too.
        ASSERT_TRUE(server.waitFor(QStringLiteral("actions %1 default=").arg(notifications.serverId(quiet))));
        EXPECT_TRUE(server.lines().contains(QStringLiteral("update %1 Still there").arg(id)));
        const QStringList sounds = server.lines().filter(QRegularExpression(QStringLiteral("^sound ")));
        EXPECT_EQ(sounds, QStringList{QStringLiteral("sound message-new-instant %1").arg(id)});
    }
}

TEST_F(NotificationBus, NoticeReachesTheUserAsANotificationAndOnlyTheServerPressesItsButton)
{
    {
        ManualClock clock;
        NotificationPanel panel(clock);
        FreedesktopNotifications notifications(client);
        DesktopNoticePresenter presenter(panel, notifications);
        int opened = 0;
        panel.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                   QStringLiteral("Couldn't insert your text"), QStringLiteral("Your text is on the clipboard."),
                   QStringLiteral("Open Settings"), [&] { ++opened; }, 8);
        // The notice's id on the server, once the server has answered.
        const auto serverId = [&](quint32 handle) {
            EXPECT_TRUE(test::runUntil([&] { return notifications.serverId(handle) != 0; }));
            return notifications.serverId(handle);
        };
        ASSERT_TRUE(test::runUntil([&] { return presenter.notificationId() != 0; }));
        const quint32 noticeId = serverId(presenter.notificationId());
        const QString id = QString::number(noticeId);
        EXPECT_TRUE(server.waitFor(QStringLiteral("notify 1 KELVARA_NOTICE Couldn't insert your text")));
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=|PRIMARY=Open Settings").arg(id)))
            << server.lines().join(QLatin1Char('\n')).toStdString();

        // Were it taken, this click would close the notice, and the server's press below would find none.
        intruderForges(noticeId, QStringLiteral("default"));
        serverInvokes(noticeId, QStringLiteral("PRIMARY"));
        // The server's answer comes after the forged one, so once the action ran both were seen.
        ASSERT_TRUE(test::runUntil([&] { return opened > 0; }));
        test::processEvents();
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(panel.current().has_value());
        // Taken down by us: not every server does after an action.
        EXPECT_TRUE(server.waitFor(QStringLiteral("close %1").arg(id))) << server.lines().join(QLatin1Char('\n')).toStdString();

        // A notice that runs out is taken off the desktop.
        panel.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Saved"), {},
                   std::nullopt, nullptr, 3);
        ASSERT_TRUE(test::runUntil([&] { return presenter.notificationId() != 0; }));
        const QString second = QString::number(serverId(presenter.notificationId()));
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=").arg(second)));
        clock.advanceSeconds(3.1);
        EXPECT_TRUE(server.waitFor(QStringLiteral("close %1").arg(second)));

        // The countdown is changed in place, under the id the server gave it.
        MeetingEndPanel countdowns(clock);
        DesktopCountdownPresenter countdownPresenter(countdowns, notifications);
        countdowns.show(QStringLiteral("Zoom closed"), 30, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
        ASSERT_TRUE(test::runUntil([&] { return countdownPresenter.notificationId() != 0; }));
        const QString countdown = QString::number(serverId(countdownPresenter.notificationId()));
        EXPECT_TRUE(server.waitFor(QStringLiteral("notify 2 KELVARA_MEETING_END Meeting ended?")));
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=|KEEP_GOING=Keep Going|STOP=Stop").arg(countdown)));
        clock.advanceSeconds(1);
        EXPECT_TRUE(server.waitFor(QStringLiteral("update %1 Zoom closed. Stopping in 29s").arg(countdown)))
            << server.lines().join(QLatin1Char('\n')).toStdString();
    }
}

// The server's reason for taking a notification down reaches the notice: a dictation kept off the
// clipboard that the server lets expire is posted again, asked never to expire; once the user has
// closed it, it is gone.
TEST_F(NotificationBus, AKeptDictationTheServerLetsExpireComesBackUntilTheUserClosesIt)
{
    {
        ManualClock clock;
        NotificationPanel panel(clock);
        FreedesktopNotifications notifications(client);
        DesktopNoticePresenter presenter(panel, notifications);
        panel.show(textNotCopiedNotice(QStringLiteral("dictated words"), [] {}));
        const auto shownId = [&] { return notifications.serverId(presenter.notificationId()); };
        const auto said = [&] { return server.lines().join(QLatin1Char('\n')).toStdString(); };
        const QString posted = QStringLiteral("notify 1 KELVARA_NOTICE Couldn't copy your text");
        ASSERT_TRUE(test::runUntil([&] { return shownId() != 0; }));
        const quint32 first = shownId();
        EXPECT_TRUE(server.waitFor(QStringLiteral("expire 0 KELVARA_NOTICE"))) << said();

        serverDoes(QStringLiteral("TestExpire"), {uint(first)});
        // Posted again after a pause, not at once.
        ASSERT_TRUE(test::runUntil([&] { return presenter.notificationId() == 0; })) << said();
        clock.advance(KeptNotification::repostDelaysMs[0]);
        ASSERT_TRUE(test::runUntil([&] { return shownId() != 0 && shownId() != first; })) << said();
        const quint32 second = shownId();
        EXPECT_EQ(server.lines().count(posted), 2) << said();
        EXPECT_EQ(server.lines().count(QStringLiteral("expire 0 KELVARA_NOTICE")), 2) << said();

        serverDoes(QStringLiteral("TestDismiss"), {uint(second)});
        ASSERT_TRUE(test::runUntil([&] { return !panel.current().has_value(); })) << said();
        test::processEvents();
        EXPECT_EQ(server.lines().count(posted), 2) << said();
        EXPECT_EQ(presenter.notificationId(), 0u);
    }
}

namespace {

// A dictation kept off the clipboard, shown through the bus, with a window of ours that may draw it
// once told one of ours has the focus.
struct KeptDictationOnTheBus {
    explicit KeptDictationOnTheBus(const QDBusConnection& client)
        : notifications(client, clock), presenter(panel, notifications, &window, [this] { return focused; })
    {
        panel.show(textNotCopiedNotice(QStringLiteral("Please send the budget report."), [this] { ++copies; }));
    }
    // One of our windows takes the focus: it draws the notice no server shows, and its Copy copies.
    bool copiesFromOurWindow()
    {
        focused = true;
        presenter.ourWindowFocused();
        if (window.calls != QStringList{QStringLiteral("present Couldn't copy your text")})
            return false;
        panel.pressPrimary();
        return copies == 1 && !panel.current().has_value();
    }

    ManualClock clock;
    NotificationPanel panel{clock};
    FreedesktopNotifications notifications;
    RecordingNoticeWindow window;
    bool focused = false;
    DesktopNoticePresenter presenter;
    int copies = 0;
};

const QString keptPosted = QStringLiteral("notify 1 KELVARA_NOTICE Couldn't copy your text");

// Once the line shows, the server has seen every call this connection sent before.
bool serverCaughtUp(test::NotificationServerProcess& server, const QDBusConnection& connection, const QString& mark)
{
    QDBusMessage call = QDBusMessage::createMethodCall(FreedesktopNotifications::serviceName,
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("TestMark"));
    call << mark;
    QDBusConnection(connection).call(call);
    return server.waitFor(QStringLiteral("mark ") + mark);
}

// A server that closes every notification it shows, before the answer that gives its id (0 ms) or
// just after it.
class NotificationBusClosingEach : public NotificationBus, public ::testing::WithParamInterface<int> {
protected:
    QStringList serverOptions() const override { return {QStringLiteral("--close-shown"), QString::number(GetParam())}; }
};

} // namespace

// The kept dictation is posted again after growing pauses, a few times only; then it stays where the
// user finds it in Kelvara, and can still be copied.
TEST_P(NotificationBusClosingEach, AKeptDictationIsPostedAFewTimesAndStaysCopyable)
{
    {
        KeptDictationOnTheBus kept(client);
        const auto said = [&] { return server.lines().join(QLatin1Char('\n')).toStdString(); };
        const int posts = int(KeptNotification::repostDelaysMs.size()) + 1;
        for (int post = 1; post <= posts; ++post) {
            ASSERT_TRUE(test::runUntil([&] {
                return server.lines().count(keptPosted) == post
                    && server.lines().filter(QRegularExpression(QStringLiteral("^closed "))).size() == post;
            })) << post << "\n" << said();
            // Kelvara has heard that it is on no screen.
            ASSERT_TRUE(test::runUntil([&] { return kept.presenter.notificationId() == 0; })) << post << "\n" << said();
            if (post < posts)
                kept.clock.advance(KeptNotification::repostDelaysMs[size_t(post - 1)]);
        }
        kept.clock.advanceSeconds(3600);
        ASSERT_TRUE(serverCaughtUp(server, client, QStringLiteral("after an hour"))) << said();
        EXPECT_EQ(server.lines().count(keptPosted), posts) << said();
        EXPECT_TRUE(kept.copiesFromOurWindow()) << kept.window.calls.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NotificationBusClosingEach, ::testing::Values(0, 50),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("BeforeItsId") : std::string("Within50Ms");
                         });

// Each new server that takes the service over (the one before restarted) gets the kept dictation;
// answered there, it is taken down by us, since this server leaves answered notifications up.
TEST_F(NotificationBus, AKeptDictationReachesEachNewServerAndGoesOnceAnswered)
{
    {
        KeptDictationOnTheBus kept(client);
        ASSERT_TRUE(server.waitFor(keptPosted)) << server.lines().join('\n').toStdString();
        ServerProcess* current = &server;
        std::vector<std::unique_ptr<ServerProcess>> replacements;
        for (int restart = 1; restart <= 3; ++restart) {
            current->stop();
            ASSERT_TRUE(test::runUntil([&] { return kept.notifications.currentOwner().isEmpty(); }));
            replacements.push_back(std::make_unique<ServerProcess>());
            current = replacements.back().get();
            ASSERT_TRUE(current->start(bus.address, QString::number(restart * 100)));
            EXPECT_TRUE(current->waitFor(keptPosted)) << restart << "\n" << current->lines().join('\n').toStdString();
        }
        ASSERT_TRUE(test::runUntil([&] { return kept.notifications.serverId(kept.presenter.notificationId()) != 0; }));
        const quint32 id = kept.notifications.serverId(kept.presenter.notificationId());
        EXPECT_GT(id, 300u);

        serverInvokes(id, QStringLiteral("PRIMARY"));
        EXPECT_TRUE(current->waitFor(QStringLiteral("close %1").arg(id))) << current->lines().join('\n').toStdString();
        ASSERT_TRUE(test::runUntil([&] { return !kept.window.calls.isEmpty(); }));
        // Its Copy, pressed again on a notification left up, would reach nothing: it is gone.
        EXPECT_EQ(kept.window.calls, QStringList{QStringLiteral("present Couldn't copy your text")});
        kept.panel.pressPrimary();
        EXPECT_EQ(kept.copies, 1);
        EXPECT_FALSE(kept.panel.current().has_value());
        EXPECT_TRUE(serverCaughtUp(*current, client, QStringLiteral("answered")));
        EXPECT_EQ(current->lines().count(keptPosted), 1);
    }
}
