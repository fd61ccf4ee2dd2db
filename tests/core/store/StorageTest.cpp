/*
 * Checks the storage error texts and StorageService::stats. The error picks its sentence from
 * freeMB: zero or below gives the out-of-storage wording, and a positive amount gives "Almost out"
 * with the count. The start-refused variant says "didn't start" instead of "stopped", and differs
 * from the stopped variant at equal freeMB.
 */
#include "core/store/KelvaraError.h"
#include "core/store/StorageService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

TEST(KelvaraError, TextsFollowTheFreeSpace)
{
    const QString out = QStringLiteral("Your computer is out of storage. Recording stopped. Free up space and try again.");
    struct Case {
        qint64 freeMB;
        QString text;
    };
    // -5 and 0 both give the out-of-storage text, and 1 is the smallest amount shown as a count.
    for (const auto& c : {Case{-5, out}, Case{0, out},
             Case{1, "Almost out of storage (1 MB remaining). Recording stopped. Free up space and try again."},
             Case{499, "Almost out of storage (499 MB remaining). Recording stopped. Free up space and try again."}}) {
        const auto error = KelvaraError::insufficientStorage(c.freeMB);
        EXPECT_EQ(error.description(), c.text) << c.freeMB;
        EXPECT_EQ(error.recoverySuggestion(), QStringLiteral("Open your file manager to see what's using space."));
        EXPECT_EQ(errorDescription(error), c.text);
        EXPECT_EQ(error.freeMB(), c.freeMB);
    }
}

// A start refused for the disk: no recording ran, so none "stopped".
TEST(KelvaraError, ARefusedStartSaysNoRecordingStarted)
{
    struct Case {
        qint64 freeMB;
        QString text;
    };
    for (const auto& c : {Case{0, "Your computer is out of storage. Recording didn't start. Free up space and try again."},
             Case{499, "Almost out of storage (499 MB remaining). Recording didn't start. Free up space and try again."}}) {
        const auto error = KelvaraError::insufficientStorageToStart(c.freeMB);
        EXPECT_EQ(error.description(), c.text) << c.freeMB;
        EXPECT_FALSE(error.recordingStopped());
        EXPECT_EQ(error.freeMB(), c.freeMB);
        // Equal freeMB but a different kind must compare unequal.
        EXPECT_FALSE(error == KelvaraError::insufficientStorage(c.freeMB));
    }
}

TEST(StorageService, StatsOfAVolumeAndZerosWhenItCannotBeRead)
{
    // A fresh temporary directory sits on a readable volume, so total must be positive and used
    // must equal total minus free.
    const auto stats = StorageService::stats(test::makeTempDir());
    EXPECT_GT(stats.totalBytes, 0);
    EXPECT_GE(stats.freeBytes, 0);
    EXPECT_LE(stats.freeBytes, stats.totalBytes);
    EXPECT_EQ(stats.usedBytes, stats.totalBytes - stats.freeBytes);

    // A missing path and an empty string must both give a default-constructed Stats.
    for (const QString& path : {QStringLiteral("/no/such/place/at/all"), QString()})
        EXPECT_EQ(StorageService::stats(path), StorageService::Stats{}) << path.toStdString();
}
