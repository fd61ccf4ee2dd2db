/*
 * Unit tests for the speech-model helpers. They cover the diagnostics store's summary text, its
 * locking and its byte formatting, the install policy's choice of locales to release, and the
 * availability raw-value round trip with its record-start notices. They also cover the back end's
 * status names, the download stall detector's 300-second rule, and how the result collector turns
 * final results into millisecond segments. Each subject is built directly with a ManualClock or
 * fixed timestamps, so no outcome depends on real time.
 */
#include "core/common/Clock.h"
#include "core/transcription/DownloadStallDetector.h"
#include "core/transcription/RecordStartModelNotice.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelAvailability.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/SpeechModelInstallPolicy.h"
#include "core/transcription/SpeechResultCollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace kelvara;

TEST(SpeechModelDiagnosticsStore, SummaryListsThePresentFieldsInOrder)
{
    ManualClock clock;
    // The free-space provider returns 41,200,000,000 bytes. The store calls it on each update and
    // writes the formatted "41.2 GB" into freeDiskSpace.
    SpeechModelDiagnosticsStore store(clock, [] { return std::optional<qint64>(41'200'000'000); });
    EXPECT_TRUE(store.snapshot().isEmpty());
    EXPECT_EQ(store.snapshot().summary(), QStringLiteral("no speech-model checks have run yet"));

    SpeechModelDiagnostics partial;
    partial.reservation = QStringLiteral("reserved");
    partial.freeDiskSpace = QStringLiteral("41.2 GB");
    // summary joins only the fields that are present, each as "label: value", separated by "; ".
    EXPECT_EQ(partial.summary(), QStringLiteral("reservation: reserved; free disk: 41.2 GB"));
    SpeechModelDiagnostics onlyTime;
    onlyTime.capturedAt = clock.now();
    onlyTime.unrecognizableContextWords = {QStringLiteral("Kubernetes")};
    // capturedAt and unrecognizableContextWords do not count toward isEmpty, so a snapshot holding
    // only them still reads as empty.
    EXPECT_TRUE(onlyTime.isEmpty());

    // Every update stamps the time and the free space, replacing a free-space text of its own.
    clock.advance(5000);
    // The "plenty" set here is overwritten by the store's own measurement, which is why the
    // summary ends with "41.2 GB".
    store.update([](SpeechModelDiagnostics& d) {
        d.assetStatus = QStringLiteral("downloading");
        d.freeDiskSpace = QStringLiteral("plenty");
    });
    // Updates mutate one shared snapshot, so fields set by earlier updates stay in it.
    store.update([](SpeechModelDiagnostics& d) { d.installRequest = QStringLiteral("granted"); });
    store.update([](SpeechModelDiagnostics& d) { d.reservation = QStringLiteral("reserved (pre-install)"); });
    const auto snap = store.snapshot();
    // The stamp is the clock time at the last update, after advance(5000).
    EXPECT_EQ(snap.capturedAt, clock.now());
    EXPECT_EQ(snap.summary(), QStringLiteral("asset status: downloading; install request: granted; reservation: reserved (pre-install); "
                                             "free disk: 41.2 GB"));

    // With a provider that yields nullopt, even an update that changes nothing leaves "free disk:
    // unknown".
    SpeechModelDiagnosticsStore unreadable(clock, [] { return std::nullopt; });
    unreadable.update([](SpeechModelDiagnostics&) {});
    EXPECT_EQ(unreadable.snapshot().summary(), QStringLiteral("free disk: unknown"));
    // This one takes no clock or provider, so only that it yields some text is checked.
    EXPECT_NE(SpeechModelDiagnosticsStore::freeDiskSpaceDescription(), QString());
}

TEST(SpeechModelDiagnosticsStore, ConcurrentUpdatesAreNeverLost)
{
    ManualClock clock;
    SpeechModelDiagnosticsStore store(clock, [] { return std::optional<qint64>(1); });
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                store.update([&](SpeechModelDiagnostics& d) { d.installRequest = QString::number(d.installRequest.value_or(QStringLiteral("0")).toInt() + 1); });
            ++done;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(store.snapshot().installRequest, QStringLiteral("2000"));
}

TEST(SpeechModelDiagnosticsStore, ByteCountsReadLikeFileSizes)
{
    // Zero reads "Zero KB", not "0 bytes". Kilobytes are whole (12,345 gives "12 KB"), while MB
    // and larger keep one decimal on 1000-based units (3,400,000 gives "3.4 MB").
    const QList<std::pair<std::optional<qint64>, QString>> cases = {
        {std::nullopt, QStringLiteral("unknown")}, {0, QStringLiteral("Zero KB")},        {512, QStringLiteral("512 bytes")},
        {12'345, QStringLiteral("12 KB")},         {3'400'000, QStringLiteral("3.4 MB")}, {41'234'567'890, QStringLiteral("41.2 GB")},
        {2'500'000'000'000, QStringLiteral("2.5 TB")}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(SpeechModelDiagnosticsStore::formatByteCount(bytes), text);
}

TEST(SpeechModelInstallPolicy, OnlyOtherLocalesAreReleasedInHeldOrder)
{
    using SpeechModelInstallPolicy::localesToRelease;
    const QString en = QStringLiteral("en_US");
    // A held list containing only the current locale, or an empty list, releases nothing.
    EXPECT_TRUE(localesToRelease({en}, en).isEmpty());
    EXPECT_TRUE(localesToRelease({}, en).isEmpty());
    // The output keeps the input order with the current locale removed.
    EXPECT_EQ(localesToRelease({QStringLiteral("de_DE"), en, QStringLiteral("fr_FR")}, en),
              (QStringList{QStringLiteral("de_DE"), QStringLiteral("fr_FR")}));
    // Identifiers are compared as strings, nothing more.
    EXPECT_EQ(localesToRelease({QStringLiteral("en-US"), QStringLiteral("en")}, en), (QStringList{QStringLiteral("en-US"), QStringLiteral("en")}));
}

TEST(SpeechModelAvailability, RawValuesAndNotices)
{
    struct Case {
        SpeechModelAvailability availability;
        const char* raw;
        std::optional<RecordStartModelNotice> notice;
    };
    // Each availability maps to its raw string and back. Only notInstalled and downloading produce
    // a record-start notice.
    for (const Case& c : {Case{SpeechModelAvailability::installed, "installed", std::nullopt},
                          Case{SpeechModelAvailability::notInstalled, "not installed", RecordStartModelNotice::downloadRequired},
                          Case{SpeechModelAvailability::downloading, "downloading", RecordStartModelNotice::downloadInProgress},
                          Case{SpeechModelAvailability::unsupported, "unsupported", std::nullopt},
                          Case{SpeechModelAvailability::unknown, "unknown", std::nullopt}}) {
        EXPECT_EQ(rawValue(c.availability), QString::fromLatin1(c.raw));
        EXPECT_EQ(speechModelAvailabilityFromRawValue(QString::fromLatin1(c.raw)), c.availability);
        EXPECT_EQ(recordStartModelNoticeForAvailability(c.availability), c.notice) << c.raw;
    }
    // Parsing is exact and case-sensitive: other spellings, camel case and the empty string all
    // give nullopt.
    for (const char* other : {"Installed", "notInstalled", "", "not_installed"})
        EXPECT_FALSE(speechModelAvailabilityFromRawValue(QString::fromLatin1(other)).has_value()) << other;
}

TEST(SpeechModelAvailability, StatusNames)
{
    using B = SpeechAnalyzerTranscriptionBackend;
    EXPECT_EQ(B::statusName(SpeechAssetStatus::unsupported), QStringLiteral("unsupported"));
    // supported maps to "supported but not installed" and other to "unknown", so these names
    // differ from the enumerator names.
    EXPECT_EQ(B::statusName(SpeechAssetStatus::supported), QStringLiteral("supported but not installed"));
    EXPECT_EQ(B::statusName(SpeechAssetStatus::downloading), QStringLiteral("downloading"));
    EXPECT_EQ(B::statusName(SpeechAssetStatus::installed), QStringLiteral("installed"));
    EXPECT_EQ(B::statusName(SpeechAssetStatus::other), QStringLiteral("unknown"));
}

TEST(DownloadStallDetector, StallsOnlyAfterFiveMinutesWithoutProgressOrADownloadReport)
{
    const QDateTime t0(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc());
    auto at = [&](double s) { return t0.addMSecs(qint64(s * 1000)); };
    // The stall threshold is 300 seconds, counted from t0 until the first reading.
    DownloadStallDetector d(300, t0);
    EXPECT_FALSE(d.note(0.42, false, at(10))); // the first reading is progress
    // 309.9 s is 299.9 s after the last progress at 10 s, just short of the threshold.
    EXPECT_FALSE(d.note(0.42, false, at(309.9)));
    EXPECT_TRUE(d.note(0.42, false, at(310)));   // exactly 300 s counts
    EXPECT_FALSE(d.note(0.43, false, at(400)));  // moved
    // A download report resets the timer as progress does, so the next stall comes 300 s later, at
    // 950.
    EXPECT_FALSE(d.note(0.43, true, at(650)));   // the inventory says it runs
    EXPECT_FALSE(d.note(0.43, false, at(949)));
    EXPECT_TRUE(d.note(0.43, false, at(950)));

    DownloadStallDetector zero(300, t0);
    // A first reading of 0.0 at t0 still counts as progress, so the stall comes exactly at 300.
    EXPECT_FALSE(zero.note(0.0, false, at(0)));
    EXPECT_TRUE(zero.note(0.0, false, at(300)));
}

TEST(SpeechResultCollector, FinalResultsBecomeClampedTruncatedSortedSegments)
{
    QList<double> processed;
    // The callback receives the end time, in seconds, of each accepted final result.
    SpeechResultCollector c([&](double s) { processed << s; });
    const double inf = std::numeric_limits<double>::infinity();
    c.add({QStringLiteral("b"), 2.0, 3.0, true});
    c.add({QStringLiteral("interim"), 0.0, 1.0, false});
    c.add({QStringLiteral("early"), -0.5, 0.25, true});
    c.add({QStringLiteral("backwards"), 4.0, 3.5, true});
    c.add({QStringLiteral(" \n"), 5.0, 6.0, true});
    c.add({QStringLiteral("a"), 2.0, 2.5, true});
    c.add({QStringLiteral("nan"), std::nan(""), 1.0, true});
    c.add({QStringLiteral("inf"), 1.0, inf, true});
    c.add({QStringLiteral("trunc"), 1.2399, 1.99999, true});
    // Starts below zero clamp to 0, and times truncate to milliseconds (1.2399 gives 1239, not
    // 1240). A backwards end is raised to its start. Blank text, NaN and infinite times are
    // dropped. Segments sort by start, and equal starts keep arrival order ("b" before "a").
    EXPECT_EQ(c.finish(), (QList<SpeechAnalyzerSegment>{{QStringLiteral("early"), 0, 250},
                                                        {QStringLiteral("trunc"), 1239, 1999},
                                                        {QStringLiteral("b"), 2000, 3000},
                                                        {QStringLiteral("a"), 2000, 2500},
                                                        {QStringLiteral("backwards"), 4000, 4000}}));
    // Ends arrive in arrival order, truncated (1.99999 gives 1.999) and clamped (3.5 gives 4.0).
    // The blank result still reports 6.0, while the interim, NaN and infinite results report
    // nothing.
    EXPECT_EQ(processed, (QList<double>{3.0, 0.25, 4.0, 6.0, 2.5, 1.999}));
}
