/*
 * Tests the shared helpers: UUID and time conversions, the defaults store across a reopen, the
 * manual clock's timers and waits, the serial queue, main-thread dispatch, path containment,
 * reading the log by its UTC stamps, the task pool when tasks wait on each other, and how gtest
 * prints Qt texts. The tests that set TZ through qputenv and tzset leave it set, so tests that run
 * after them in the same process see that zone.
 */
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/common/TaskPool.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using namespace kelvara;

TEST(StoredValues, UuidBlobIsRfc4122OrderAndTextIsUpperCase)
{
    // The expected hex is the UUID text with its dashes removed, so the blob keeps the text's byte
    // order in every field.
    const QUuid id = QUuid::fromString(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    const QByteArray blob = uuidToBlob(id);
    ASSERT_EQ(blob.size(), 16);
    EXPECT_EQ(blob.toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(uuidFromBlob(blob), id);
    EXPECT_EQ(uuidText(id), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(uuidFromText(QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF")), id);
    // Only 16 bytes make a UUID: an empty blob, 15 bytes and 17 bytes are all rejected.
    for (const QByteArray& bad : {QByteArray(), QByteArray(15, 'x'), QByteArray(17, 'x')})
        EXPECT_FALSE(uuidFromBlob(bad).has_value()) << bad.size();
    EXPECT_FALSE(uuidFromText(QStringLiteral("not a uuid")).has_value());
}

TEST(StoredValues, TimeTextIsUtcWithMilliseconds)
{
    // An offset of 3600 seconds is UTC+1, so 09:04:07.012 local becomes 08:04:07.012 UTC, and the
    // 12 ms are padded to "012".
    const QDateTime t(QDate(2026, 3, 5), QTime(9, 4, 7, 12), QTimeZone(3600));
    EXPECT_EQ(timeToText(t), QStringLiteral("2026-03-05 08:04:07.012"));
    const auto back = timeFromText(QStringLiteral("2026-03-05 08:04:07.012"));
    ASSERT_TRUE(back.has_value());
    // QDateTime equality compares instants, so the UTC value read back equals the +1 original.
    EXPECT_EQ(*back, t);
    // The last text has the right shape but month 13, day 45 and hour 99, so it must fail on
    // range, not only on format.
    for (const char* bad : {"", "2026-03-05", "yesterday", "2026-13-45 99:00:00.000"})
        EXPECT_FALSE(timeFromText(QString::fromLatin1(bad)).has_value()) << bad;
}

// A stored UTC time that is a skipped wall time in the user's zone (the spring daylight-saving gap)
// still reads back as itself.
TEST(StoredValues, TimeTextReadsTheSameInEveryLocalZone)
{
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        tzset();
        // Each text is a wall time that one of the three zones skips at its daylight-saving
        // change; every text is checked in every zone, and none may shift on the round trip.
        for (const char* text : {"2024-03-10 02:30:00.000", "2024-03-31 02:30:00.000", "2024-10-06 02:15:00.500"}) {
            const auto t = timeFromText(QString::fromLatin1(text));
            ASSERT_TRUE(t.has_value()) << text;
            EXPECT_EQ(timeToText(*t), QString::fromLatin1(text));
        }
    }
}

TEST(DefaultsStore, ListsSurviveAReopenedFileWhateverTheirLength)
{
    const QString path = test::makeTempDir() + QStringLiteral("/d.conf");
    // An empty list, a one-item list and an item holding ", " are the cases that a comma-joined
    // form could read back wrongly.
    const QList<QStringList> cases = {{}, {QStringLiteral("one")}, {QStringLiteral("a"), QStringLiteral("b, c")}};
    {
        DefaultsStore store(path);
        for (int i = 0; i < cases.size(); ++i)
            store.setStringList(QStringLiteral("list.%1").arg(i), cases[i]);
        store.setBool(QStringLiteral("flag"), true);
        store.setInt(QStringLiteral("count"), 42);
        store.setString(QStringLiteral("name"), QStringLiteral("Ada"));
        store.sync();
    }
    DefaultsStore reopened(path);
    for (int i = 0; i < cases.size(); ++i) {
        const auto list = reopened.stringList(QStringLiteral("list.%1").arg(i));
        ASSERT_TRUE(list.has_value()) << i;
        EXPECT_EQ(*list, cases[i]) << i;
    }
    EXPECT_FALSE(reopened.stringList(QStringLiteral("absent")).has_value());
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(reopened.intValue(QStringLiteral("count")), 42);
    EXPECT_EQ(reopened.stringValue(QStringLiteral("name")), QStringLiteral("Ada"));
    // "name" holds "Ada", which is not a number, so the given default 7 comes back.
    EXPECT_EQ(reopened.intValue(QStringLiteral("name"), 7), 7);
    EXPECT_FALSE(reopened.optionalString(QStringLiteral("absent")).has_value());
}

TEST(ManualClock, TimersFireInDueOrderOnlyWhenAdvanced)
{
    ManualClock clock;
    QStringList fired;
    clock.after(300, [&] { fired << QStringLiteral("b"); });
    clock.after(100, [&] { fired << QStringLiteral("a"); });
    const TimerId repeating = clock.every(250, [&] { fired << QStringLiteral("r"); });
    const TimerId cancelled = clock.after(50, [&] { fired << QStringLiteral("x"); });
    clock.cancel(cancelled);
    EXPECT_TRUE(fired.isEmpty());
    // The clock is at 99 and "a" is due at 100, so nothing fires yet.
    clock.advance(99);
    EXPECT_TRUE(fired.isEmpty());
    // The clock reaches 599: "a" fires at 100, "r" at 250, "b" at 300 and "r" again at 500; the
    // next "r" would be at 750, and the cancelled "x" at 50 never runs.
    clock.advance(500);
    EXPECT_EQ(fired, (QStringList{"a", "r", "b", "r"}));
    clock.cancel(repeating);
    clock.advance(10'000);
    EXPECT_EQ(fired.size(), 4);
    // 99 + 500 + 10,000 = 10,599.
    EXPECT_EQ(clock.elapsedMs(), 10'599);
}

TEST(ManualClock, WorkerWaitEndsAtTheManualDeadlineOrWhenThePredicateHolds)
{
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> outcome{-1};
    std::thread worker([&] {
        std::unique_lock lock(m);
        outcome = clock.waitUntil(lock, cv, 45'000, [&] { return flag; }) ? 1 : 0;
    });
    // The test waits until the worker is registered as a waiter, so the advances below cannot
    // happen before its wait begins.
    ASSERT_TRUE(test::runUntil([&] { return clock.waiters() == 1; }));
    clock.advance(44'999);
    EXPECT_EQ(outcome.load(), -1);
    // The deadline of 45,000 is reached exactly while the predicate is still false, so waitUntil
    // returns false.
    clock.advance(1);
    worker.join();
    EXPECT_EQ(outcome.load(), 0);

    std::thread second([&] {
        std::unique_lock lock(m);
        // The deadline is absolute: it is the current 45,000 plus 1000.
        outcome = clock.waitUntil(lock, cv, clock.elapsedMs() + 1000, [&] { return flag; }) ? 1 : 0;
    });
    ASSERT_TRUE(test::runUntil([&] { return clock.waiters() == 1; }));
    {
        std::lock_guard lock(m);
        // Setting the flag under the mutex means the worker cannot miss it between checking the
        // predicate and starting to wait.
        flag = true;
    }
    cv.notify_all();
    second.join();
    // The clock is never advanced here, so only the predicate could end this wait.
    EXPECT_EQ(outcome.load(), 1);
}

TEST(SerialQueue, RunsJobsOneAtATimeInOrderAndSurvivesAThrow)
{
    SerialQueue queue("com.kelvara.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 50; ++i) {
        queue.async([&, i] {
            // maxRunning keeps the peak number of jobs running at once. The order vector has no
            // lock, so a peak of 1 is what makes these pushes sound.
            maxRunning = std::max(maxRunning.load(), ++running);
            order.push_back(i);
            --running;
            // Job 10 throws after it has recorded itself; the size check below shows that the jobs
            // after it still ran.
            if (i == 10)
                throw std::runtime_error("job failure");
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(MainThread, OnMainIsAlwaysQueuedAndRunsOnTheMainThread)
{
    bool ran = false;
    // The job has not run by the time onMain returns, even though the caller is the main thread.
    onMain([&] { ran = isMainThread(); });
    EXPECT_FALSE(ran); // queued even from the main thread
    test::processEvents();
    EXPECT_TRUE(ran);

    std::atomic<bool> fromWorker{false};
    std::thread t([&] { onMain([&] { fromWorker = isMainThread(); }); });
    // The worker is joined first, so its job waits in the queue until runUntil processes events.
    t.join();
    EXPECT_TRUE(test::runUntil([&] { return fromWorker.load(); }));
}

TEST(AppPaths, FoldersFollowXdgAndInsideResolvesLinks)
{
    EXPECT_TRUE(AppPaths::dataFolder().startsWith(test::sandboxDir()));
    EXPECT_TRUE(AppPaths::dataFolder().endsWith(QStringLiteral("/Kelvara")));
    const QString base = test::makeTempDir(QStringLiteral("base"));
    const QString outside = test::makeTempDir(QStringLiteral("outside"));
    QDir().mkpath(base + QStringLiteral("/audio/x"));
    // A link inside "audio" that points to a folder outside it.
    QFile::link(outside, base + QStringLiteral("/audio/link"));
    EXPECT_TRUE(AppPaths::isInside(base + QStringLiteral("/audio/x"), base + QStringLiteral("/audio")));
    // The link is resolved to its target, which lies outside, so the answer is false.
    EXPECT_FALSE(AppPaths::isInside(base + QStringLiteral("/audio/link"), base + QStringLiteral("/audio")));
    // A folder does not count as inside itself; the next two lines reject an escape through ".."
    // and a path that does not exist.
    EXPECT_FALSE(AppPaths::isInside(base + QStringLiteral("/audio"), base + QStringLiteral("/audio")));
    EXPECT_FALSE(AppPaths::isInside(base + QStringLiteral("/audio/../../x"), base + QStringLiteral("/audio")));
    EXPECT_FALSE(AppPaths::isInside(base + QStringLiteral("/audio/missing"), base + QStringLiteral("/audio")));
}

// Issue reports read the log's recent entries by their UTC stamps, also those whose wall time does
// not exist in the local zone.
TEST(Logging, EntriesSinceReadsStampsAsUtc)
{
    // In New York, 02:00 to 03:00 on 2024-03-10 is skipped, so the stamps at 02:10 and 02:40 only
    // make sense when read as UTC.
    qputenv("TZ", "America/New_York");
    tzset();
    QDir().mkpath(QFileInfo(Logging::logFilePath()).absolutePath());
    QFile file(Logging::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // With a cutoff of 02:00 UTC, the 01:50 entry is dropped and the two later ones are kept; the
    // line without a stamp is not among the results.
    file.write("2024-03-10 01:50:00.000 [com.kelvara.Test] info: too early\n"
               "2024-03-10 02:10:00.000 [com.kelvara.Test] info: in the local gap\n"
               "a continuation line without a stamp\n"
               "2024-03-10 02:40:00.000 [Kelvara] later\n");
    file.close();
    const QStringList lines = Logging::entriesSince(QDateTime(QDate(2024, 3, 10), QTime(2, 0), QTimeZone::utc()));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("2024-03-10 02:10:00.000 [com.kelvara.Test] info: in the local gap"),
                                  QStringLiteral("2024-03-10 02:40:00.000 [Kelvara] later")}));
}

TEST(TaskPool, TasksThatWaitOnEachOtherAllRunWhateverTheCoreCount)
{
    // Each task waits until all have started: with a pool sized by the cores, the later ones would
    // never get a thread and the first ones would wait for ever.
    const int count = std::max(16, QThread::idealThreadCount() * 2);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < count; ++i) {
        runTask([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            // The 30-second bound keeps a stalled pool from hanging the test; a task counts as
            // finished only if it saw every task start.
            if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == count; }))
                ++finished;
        });
    }
    // 40 seconds is longer than each task's 30-second wait, so a pool that cannot run all tasks
    // fails here instead of blocking.
    EXPECT_TRUE(test::runUntil([&] { return finished.load() == count; }, std::chrono::seconds(40)));
}

// The tests' own output: a failed comparison of texts shows the texts, not each character's bytes.
TEST(TestOutput, AFailedComparisonOfTextsShowsTheTexts)
{
    // EXPECT_NONFATAL_FAILURE checks that the inner failure's message contains this text, which
    // pins how QString values are printed.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QStringLiteral("Recording started"), QStringLiteral("Recording ended")),
                            "Which is: \"Recording ended\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QStringList({QStringLiteral("Me"), QStringLiteral("Them")}), QStringList{}),
                            "Which is: { \"Me\", \"Them\" }");
    // Non-ASCII characters print as the characters themselves, not as escaped bytes.
    EXPECT_EQ(::testing::PrintToString(QStringLiteral("Caf\u00e9 \u2026")), "\"Caf\u00e9 \u2026\"");
}
