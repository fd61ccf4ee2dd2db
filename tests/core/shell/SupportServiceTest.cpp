/*
 * Tests SupportService's report parts against a manual clock and a fake desktop: mail link
 * encoding, the diagnostics header, log export with filtering and redaction, and the fallback
 * chain when the desktop can't compose mail or show a file. The later tests drive the Linux
 * desktop bridge for real. A shell script named xdg-email, placed first on PATH, records its
 * arguments, and a private D-Bus session bus hosts a fake org.freedesktop.FileManager1. Most log
 * tests overwrite the file at Logging::logFilePath() with their own lines, since the service reads
 * entries back from it by time window.
 */
#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/shell/SupportService.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "platform/desktop/FakeIssueReportDesktop.h"
#include "platform/desktop/LinuxIssueReportDesktop.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvara;

// A category with the app's prefix, used to show that output from real logging passes the report's
// category filter.
Q_LOGGING_CATEGORY(lcProbe, "com.kelvara.Probe")

namespace {

// Fixed UTC instant for the manual clock; log stamps in the tests are offsets from it, so window
// edges are exact.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc());

// Stamps lines in the form the log file is written in; the report rewrites them in ISO form, as
// the export test checks.
QString fileStamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

void writeLog(const QStringList& lines)
{
    QDir().mkpath(QFileInfo(Logging::logFilePath()).absolutePath());
    QFile file(Logging::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each line ends with a newline, so an empty list leaves a file holding one newline.
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

class SupportServiceTest : public ::testing::Test {
protected:
    ManualClock clock{kNow};
    SpeechModelDiagnosticsStore diagnostics{clock, [] { return std::optional<qint64>(1000); }};
    FakeIssueReportDesktop desktop;
    // Options give a version, an empty build and a support address; the empty build shows as ? in
    // the block and subject.
    SupportService service{clock, diagnostics, desktop, {QStringLiteral("0.1.0"), QString(), QStringLiteral("help@kelvara.test")}};
};

TEST_F(SupportServiceTest, MailLinksEncodeEverythingButUnreservedAscii)
{
    // Only ASCII letters, digits and -._~ pass through; everything else is percent-encoded from
    // its UTF-8 bytes, with space as %20 rather than +, e.g. é gives %C3%A9 and the emoji gives
    // four escapes.
    const struct {
        QString text;
        QString encoded;
    } cases[] = {
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("x&y=z"), QStringLiteral("x%26y%3Dz")},
        {QStringLiteral("why?"), QStringLiteral("why%3F")},
        {QStringLiteral("one\ntwo"), QStringLiteral("one%0Atwo")},
        {QStringLiteral("café"), QStringLiteral("caf%C3%A9")},
        {QStringLiteral("ok 👍"), QStringLiteral("ok%20%F0%9F%91%8D")},
        {QStringLiteral("-._~AZaz09"), QStringLiteral("-._~AZaz09")},
        {QStringLiteral("a+b/c#d%"), QStringLiteral("a%2Bb%2Fc%23d%25")},
    };
    for (const auto& c : cases) {
        // Subject and body get the same text, so one expectation checks both parameters.
        const auto url = SupportService::mailtoURL(QStringLiteral("help@kelvara.test"), c.text, c.text);
        ASSERT_TRUE(url) << c.text.toStdString();
        EXPECT_EQ(url->toString(QUrl::FullyEncoded),
                  QStringLiteral("mailto:help@kelvara.test?subject=") + c.encoded + QStringLiteral("&body=") + c.encoded)
            << c.text.toStdString();
    }
}

TEST_F(SupportServiceTest, DiagnosticsBlockHasSixLinesAndQuestionMarksForMissingValues)
{
    const QString block = service.diagnosticBlock();
    const QStringList lines = block.split(QLatin1Char('\n'));
    // Six lines: a header, the app line, system, machine ending in the CPU architecture, speech
    // model, and a rule of 37 dashes.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("----- Diagnostics (please keep) -----"));
    EXPECT_EQ(lines[1], QStringLiteral("App: Kelvara 0.1.0 (build ?)"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("System: ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Machine: ")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" (") + QSysInfo::currentCpuArchitecture() + QStringLiteral(")")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Speech model: ")));
    EXPECT_EQ(lines[5], QString(37, QLatin1Char('-')));
    EXPECT_EQ(service.issueSubject(), QStringLiteral("Kelvara issue report, 0.1.0 (?)"));

    // With empty options, both version and build fall back to ?.
    SupportService bare(clock, diagnostics, desktop, {});
    EXPECT_EQ(bare.issueSubject(), QStringLiteral("Kelvara issue report, ? (?)"));
}

TEST_F(SupportServiceTest, ReportKeepsTheNewestEntriesOfOurCategoriesOnly)
{
    // Worked window: the export asks for 1800 s and 5000 entries; 6000 entries 100 ms apart begin
    // 1700 s back, so all fall inside and only the newest 5000, entries 1000 to 5999, are kept,
    // while the line at 1900 s back is outside.
    QStringList lines;
    // Older than the window, another program's category, and a plain process line: all left out.
    lines << fileStamp(kNow.addSecs(-1900)) + QStringLiteral(" [com.kelvara.old] info: too old");
    for (int i = 0; i < 6000; ++i) {
        const QDateTime t = kNow.addSecs(-1700).addMSecs(i * 100);
        lines << fileStamp(t) + QStringLiteral(" [com.kelvara.Test] info: entry ") + QString::number(i);
        // Every thousandth entry adds a foreign-category line and a plain line with the same
        // stamp; entry 1000 still being kept shows they don't count toward the 5000.
        if (i % 1000 == 0) {
            lines << fileStamp(t) + QStringLiteral(" [qt.core] warning: not ours");
            lines << fileStamp(t) + QStringLiteral(" [Kelvara] CRITICAL: plain line");
        }
    }
    writeLog(lines);

    const auto path = service.exportRecentLogs(1800, 5000);
    ASSERT_TRUE(path);
    // The file goes in a folder under ~/.cache, named with the clock's epoch seconds, with mode
    // 0600 in a folder with mode 0700.
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir::homePath() + QStringLiteral("/.cache/Kelvara"));
    EXPECT_EQ(QFileInfo(*path).fileName(),
              QStringLiteral("Kelvara-diagnostics-") + QString::number(kNow.toSecsSinceEpoch()) + QStringLiteral(".log"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(*path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Layout: the diagnostics block, a blank line, then a header with the count and the window in
    // minutes (1800 s gives 30 min).
    EXPECT_TRUE(text.startsWith(service.diagnosticBlock() + QStringLiteral("\n\nRecent logs (5000 entries, last 30 min):\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("[com.kelvara.Test] entry 5999\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("entry 999\n")));
    // Kept entries are rewritten with an ISO UTC stamp and without the level text.
    EXPECT_TRUE(text.contains(QStringLiteral("\n") + kNow.addSecs(-1700).addMSecs(1000 * 100).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                              + QStringLiteral(" [com.kelvara.Test] entry 1000\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("not ours")));
    EXPECT_FALSE(text.contains(QStringLiteral("plain line")));
    EXPECT_FALSE(text.contains(QStringLiteral("too old")));
}

// Lines of where controls sat on screen, written when a scripted run switched them on, are no help
// to whoever reads a report: they stay out of it, and the lines around them stay in.
TEST_F(SupportServiceTest, LayoutLinesStayOutOfReports)
{
    const QString at = fileStamp(kNow.addSecs(-60));
    // Here the three lines whose categories end in .layout are dropped; the other three stay in
    // their order.
    writeLog({at + QStringLiteral(" [com.kelvara.MenuBarContentView] info: Popover shown at 10,20"),
              at + QStringLiteral(" [com.kelvara.MenuBarContentView.layout] debug: control \"Start Listening\" at 12,40 300x32"),
              at + QStringLiteral(" [com.kelvara.MenuBarContentView.layout] debug: record button at 12,40 300x32"),
              at + QStringLiteral(" [com.kelvara.OnboardingView.layout] debug: onboarding welcome button \"Continue\" at 1,2 3x4 enabled 1"),
              at + QStringLiteral(" [com.kelvara.Layout] info: a category that only looks alike"),
              at + QStringLiteral(" [com.kelvara.RecordingManager] info: Recording started")});
    const auto lines = service.recentLogLines(1800, 500);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3) << lines->join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines->at(0).endsWith(QStringLiteral("[com.kelvara.MenuBarContentView] Popover shown at 10,20")));
    EXPECT_TRUE(lines->at(1).endsWith(QStringLiteral("[com.kelvara.Layout] a category that only looks alike")));
    EXPECT_TRUE(lines->at(2).endsWith(QStringLiteral("[com.kelvara.RecordingManager] Recording started")));
}

TEST_F(SupportServiceTest, NoEntriesStillGiveTheBlockAndAnEmptyList)
{
    writeLog({}); // not the lines an earlier case left behind
    const auto text = service.recentLogText(1800, 5000);
    ASSERT_TRUE(text);
    // With no entries the header still shows, reporting 0 entries and followed by an empty list.
    EXPECT_EQ(*text, service.diagnosticBlock() + QStringLiteral("\n\nRecent logs (0 entries, last 30 min):\n\n"));
}

TEST_F(SupportServiceTest, MarkedMeetingValuesReachReportsAsPrivate)
{
    // Installs the real log handler so qCInfo output reaches the file; the clock moves to the real
    // time so the new line falls inside the 1800 s window.
    Logging::install();
    clock.setNow(QDateTime::currentDateTimeUtc());
    // Values wrapped by privateText become <private> in the report, and the plain words around
    // them stay.
    qCInfo(lcProbe).noquote() << "Saved" << Logging::privateText(QStringLiteral("Board \uE001meeting")) << "to"
                              << Logging::privateText(QStringLiteral("/home/x/Notes/plan.md")) << "ok";
    const auto lines = service.recentLogLines(1800, 500);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1);
    EXPECT_TRUE(lines->first().endsWith(QStringLiteral(" [com.kelvara.Probe] Saved <private> to <private> ok")))
        << lines->first().toStdString();

    EXPECT_EQ(Logging::redacted(QStringLiteral("a ") + Logging::privateText(QStringLiteral("x")) + QStringLiteral(" b")),
              QStringLiteral("a <private> b"));
    // A mark cut off by the end of a line hides the rest of it.
    EXPECT_EQ(Logging::redacted(QStringLiteral("a \uE000secret")), QStringLiteral("a <private>"));
}

TEST_F(SupportServiceTest, ReportIssueFallsBackStepByStep)
{
    // One recent line, so the export has content to attach.
    writeLog({fileStamp(kNow.addSecs(-10)) + QStringLiteral(" [com.kelvara.Test] info: hello")});

    // The first path: the desktop composes mail with subject, body and the exported file attached,
    // and nothing else is tried.
    service.reportIssue(true);
    ASSERT_EQ(desktop.journal.size(), 1);
    EXPECT_EQ(desktop.journal[0], QStringLiteral("mail help@kelvara.test"));
    EXPECT_EQ(desktop.mailSubject, QStringLiteral("Kelvara issue report, 0.1.0 (?)"));
    EXPECT_EQ(desktop.mailBody, service.issueBody(QString()));
    EXPECT_TRUE(QFileInfo::exists(desktop.mailAttachment));

    QStringList noticed;
    service.setFileNotice([&](const QString& path) { noticed << path; });
    desktop.journal.clear();
    desktop.mailWorks = false;
    desktop.revealWorks = false;
    // With mail and reveal both failing, the journal after the mail attempt shows the chain: open
    // a mailto link, reveal the file, then open the diagnostics folder.
    service.reportIssue(true);
    ASSERT_EQ(desktop.journal.size(), 4);
    EXPECT_TRUE(desktop.journal[1].startsWith(QStringLiteral("open mailto:help@kelvara.test?subject=Kelvara%20issue")));
    EXPECT_EQ(desktop.journal[2], QStringLiteral("reveal ") + desktop.mailAttachment);
    EXPECT_EQ(desktop.journal[3], QStringLiteral("open ") + QUrl::fromLocalFile(SupportService::diagnosticsFolder()).toString());
    // No file manager showed it: the user is told where it is.
    EXPECT_EQ(noticed, QStringList{desktop.mailAttachment});

    desktop.journal.clear();
    // With false and mail still failing, only the mailto link is opened and no file steps follow.
    service.reportIssue(false);
    ASSERT_EQ(desktop.journal.size(), 1);
    EXPECT_TRUE(desktop.journal[0].startsWith(QStringLiteral("open mailto:")));

    // Without a support address the file is written and shown, and no mail is started.
    desktop.journal.clear();
    desktop.revealWorks = true;
    // A build of 7 and an empty support address.
    SupportService noAddress(clock, diagnostics, desktop, {QStringLiteral("0.1.0"), QStringLiteral("7"), QString()});
    noAddress.setFileNotice([&](const QString& path) { noticed << path; });
    noAddress.reportIssue(true);
    ASSERT_EQ(desktop.journal.size(), 1);
    EXPECT_TRUE(desktop.journal[0].startsWith(QStringLiteral("reveal ") + SupportService::diagnosticsFolder()));
    EXPECT_EQ(noticed.size(), 1) << "a file the file manager showed needs no notice";
}

TEST(SupportServiceNotice, SaysWhereTheFileIsWithHomeShortened)
{
    const struct {
        QString path, home, expected;
    } cases[] = {
        {"/home/ann/.cache/Kelvara/Kelvara-diagnostics-1.log", "/home/ann",
         "Attach it to your report. It's at ~/.cache/Kelvara/Kelvara-diagnostics-1.log"},
        {"/home/annie/x.log", "/home/ann", "Attach it to your report. It's at /home/annie/x.log"},
        {"/tmp/x.log", "", "Attach it to your report. It's at /tmp/x.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupportService::diagnosticsFileNoticeBody(c.path, c.home), c.expected) << c.path.toStdString();
}

// xdg-email replaced by a script that records its arguments, one per NUL-ended record.
QString installMailStub(int exitCode)
{
    const QString bin = test::makeTempDir(QStringLiteral("bin"));
    const QString record = bin + QStringLiteral("/args");
    QFile script(bin + QStringLiteral("/xdg-email"));
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // printf with '%s\0' writes each argument followed by a NUL, so arguments with spaces or
    // newlines come back whole.
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.toUtf8() + "'\nexit " + QByteArray::number(exitCode) + "\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Putting the stub's folder first on PATH makes it the xdg-email found first; PATH stays
    // changed for the rest of the process.
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    return record;
}

TEST(LinuxIssueReportDesktopTest, MailArgumentsArriveWholeWithoutAShell)
{
    const QString record = installMailStub(0);
    const QString marker = test::sandboxDir() + QStringLiteral("/ran");
    // The subject holds a semicolon, $( ), backticks and quotes, each of which would create the
    // marker file if a shell ran it; the marker staying absent and the argument arriving byte for
    // byte show that no shell parsed it.
    const QString subject = QStringLiteral("Report; touch ") + marker + QStringLiteral(" $(touch ") + marker
        + QStringLiteral(") `touch ") + marker + QStringLiteral("` 'q' \"d\"");
    LinuxIssueReportDesktop desktop;
    std::optional<bool> result;
    desktop.composeMail(QStringLiteral("help@kelvara.test"), subject, QStringLiteral("line 1\nline 2"),
                        QStringLiteral("/tmp/a b.log"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting on NUL leaves an empty piece after the last terminator, which removeLast drops.
    QList<QByteArray> args = file.readAll().split('\0');
    args.removeLast();
    // Expected order: subject, body, attachment as option pairs, then the recipient last.
    const QList<QByteArray> expected{"--subject", subject.toUtf8(), "--body", "line 1\nline 2", "--attach", "/tmp/a b.log",
                                     "help@kelvara.test"};
    EXPECT_EQ(args, expected);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(LinuxIssueReportDesktopTest, AFailingMailProgramIsReported)
{
    // A nonzero exit from the mail program must reach the callback as false.
    installMailStub(3);
    LinuxIssueReportDesktop desktop;
    std::optional<bool> result;
    desktop.composeMail(QStringLiteral("a@b.test"), QStringLiteral("s"), QStringLiteral("b"), QString(),
                        [&](bool ok) { result = ok; });
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

// Answers ShowItems as a file manager would, and remembers what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // Records the URIs it was asked to show; the startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

TEST(LinuxIssueReportDesktopTest, RevealAsksTheFileManagerOnTheSessionBus)
{
    test::PrivateSessionBus bus;
    KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("client"));
    ASSERT_TRUE(client.isConnected());
    LinuxIssueReportDesktop desktop(client);

    // Nobody owns the name yet: the caller hears so.
    std::optional<bool> result;
    desktop.revealFile(QStringLiteral("/tmp/x.log"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    // A second connection takes the well-known name and exports the object at the standard path,
    // so the next call finds a file manager.
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, QStringLiteral("fm"));
    FakeFileManager manager;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    result.reset();
    desktop.revealFile(QStringLiteral("/tmp/Kelvara diagnostics.log"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    // The path arrives as a file URI with the space percent-encoded.
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///tmp/Kelvara%20diagnostics.log")});
    // Connections are removed by the names given to connectToBus.
    QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

} // namespace

#include "SupportServiceTest.moc"
