#include "core/common/Clock.h"
#include "core/notices/KeptNotification.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvara;
using Reason = DesktopNotifications::CloseReason;

namespace {

class KeptNotificationTest : public ::testing::Test {
protected:
    void show() { kept.show(QStringLiteral("KELVARA_NOTICE"), QStringLiteral("Couldn't copy your text"), QStringLiteral("Your text: “words”")); }

    // Runs the server and the clock for seconds, a second at a time, with atSecond(n) before each.
    void run(int seconds, const std::function<void(int)>& atSecond = {})
    {
        for (int second = 1; second <= seconds; ++second) {
            if (atSecond)
                atSecond(second);
            test::processEvents();
            clock.advance(1000);
            test::processEvents();
        }
    }

    ManualClock clock;
    FakeDesktopNotifications desktop;
    KeptNotification kept{desktop, clock};
};

} // namespace

// However the server treats it, the notice is posted a bounded number of times, and where no server
// shows it in the end, it is held for our windows to draw.
TEST_F(KeptNotificationTest, PostsStayBoundedWhateverTheServerDoes)
{
    struct Row {
        const char* server;
        std::function<void(quint32 id)> onShown;
        std::function<void(int second)> atSecond;
        int seconds;
        int posts;
        bool held;
    };
    int shown = 0;
    const Row rows[] = {
        {"keeps it up", {}, {}, 3600, 1, false},
        {"closes each at once", [&](quint32 id) { desktop.dismiss(id, Reason::expired); }, {}, 3600, 4, true},
        {"closes each without saying why", [&](quint32 id) { desktop.dismiss(id, Reason::undefined); }, {}, 3600, 4, true},
        {"lets another client close each", [&](quint32 id) { desktop.dismiss(id, Reason::closedByCall); }, {}, 3600, 4, true},
        // Posted again at 6, 20 and 84 s instead of every 4 s.
        {"expires each after 4 s, for 2.6 minutes",
         [&](quint32 id) { clock.after(4000, [this, id] { desktop.dismiss(id, Reason::expired); }); }, {}, 156, 4, true},
        {"runs nowhere", {}, {}, 3600, 1, true},
        {"goes away", {}, [&](int second) { if (second == 30) desktop.changeServer(false); }, 3600, 1, true},
        {"restarts three times",
         {},
         [&](int second) {
             if (second % 30 == 0 && second <= 90) {
                 desktop.changeServer(false);
                 desktop.changeServer(true);
             }
         },
         3600, 4, false},
        {"closes each at once, then gives way to one that keeps it",
         [&](quint32 id) {
             if (++shown <= 4)
                 desktop.dismiss(id, Reason::expired);
         },
         [&](int second) { if (second == 600) desktop.changeServer(true); }, 3600, 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.server);
        kept.close();
        desktop.changeServer(row.server != std::string("runs nowhere"));
        desktop.onShown = row.onShown;
        shown = 0;
        const quint32 before = desktop.lastId();
        show();
        run(row.seconds, row.atSecond);
        EXPECT_EQ(int(desktop.lastId() - before), row.posts);
        EXPECT_EQ(kept.posts(), row.posts);
        EXPECT_TRUE(kept.isActive());
        EXPECT_EQ(kept.heldInKelvara(), row.held);
        EXPECT_EQ(desktop.shows(kept.notificationId()), !row.held);
        // Every post asks the server never to let it expire.
        for (const auto& sent : desktop.sent)
            EXPECT_EQ(sent.expireMs, 0);
        desktop.sent.clear();
    }
    kept.close();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Not every server takes a notification down after an action: we do, and it is not posted again.
TEST_F(KeptNotificationTest, AnAnswerTakesItDownForGood)
{
    QStringList answers;
    int helds = 0;
    QObject::connect(&kept, &KeptNotification::answered, [&](const QString& action) { answers << action; });
    QObject::connect(&kept, &KeptNotification::held, [&] { ++helds; });
    show();
    const quint32 id = kept.notificationId();
    desktop.invoke(id, QStringLiteral("PRIMARY"));
    EXPECT_EQ(answers, QStringList{QStringLiteral("PRIMARY")});
    EXPECT_EQ(desktop.closed, QList<quint32>{id});
    EXPECT_TRUE(kept.heldInKelvara());
    // A second press on a notification left up reaches nothing.
    desktop.invoke(id, QStringLiteral("PRIMARY"));
    EXPECT_EQ(answers.size(), 1);

    desktop.changeServer(true);
    run(600);
    EXPECT_EQ(kept.posts(), 1);
    EXPECT_EQ(helds, 0);
}

TEST_F(KeptNotificationTest, TheUsersCloseEndsIt)
{
    int closes = 0;
    QObject::connect(&kept, &KeptNotification::closedByUser, [&] { ++closes; });
    desktop.onShown = [&](quint32 id) { desktop.dismiss(id, Reason::dismissedByUser); };
    show();
    run(600);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(kept.posts(), 1);
    EXPECT_FALSE(kept.isActive());
    EXPECT_FALSE(kept.heldInKelvara());

    // Closed by the program while a post again waits: the wait ends with it.
    desktop.onShown = [&](quint32 id) { desktop.dismiss(id, Reason::expired); };
    show();
    run(1);
    EXPECT_EQ(clock.pendingTimers(), 1);
    kept.close();
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(kept.heldInKelvara());
}
