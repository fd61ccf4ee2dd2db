#include "core/common/Clock.h"
#include "core/detection/RunningApplications.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara;

namespace {
// A copy of sleep under a name nothing else on the machine runs.
QString sleeperCopy()
{
    const QString exe = test::makeTempDir() + QStringLiteral("/kelvara-test-sleeper");
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe)
        || !QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner))
        return {};
    return exe;
}

// This process's own sleepers: another test of this file may run its own beside it.
bool ownSleepers(const ProcessRecord& r)
{
    return r.executable == QStringLiteral("kelvara-test-sleeper") && r.ppid == QCoreApplication::applicationPid();
}
} // namespace

// The real /proc: a process started by the test is found by the scan under its executable's name
// and its exit arrives without another scan (pidfd).
TEST(LinuxProcessTable, FindsNewProcessesAndTheirExits)
{
    const QString exe = sleeperCopy();
    ASSERT_FALSE(exe.isEmpty());

    ManualClock clock;
    LinuxProcessTable table(clock);
    table.setInterest(ownSleepers);
    std::vector<ProcessRecord> started, exited;
    QObject::connect(&table, &ProcessTable::processStarted, [&](const ProcessRecord& r) { started.push_back(r); });
    QObject::connect(&table, &ProcessTable::processExited, [&](const ProcessRecord& r) { exited.push_back(r); });

    QProcess before;
    before.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(before.waitForStarted());
    ASSERT_EQ(table.trackedProcesses().size(), 1u) << "not watching: read fresh";
    table.startWatching();
    ASSERT_EQ(table.trackedProcesses().size(), 1u) << "already running: known at once";
    EXPECT_TRUE(started.empty()) << "and not announced";

    QProcess sleeper;
    sleeper.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    clock.advance(LinuxProcessTable::scanIntervalMs);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].pid, sleeper.processId());
    EXPECT_EQ(started[0].ppid, QCoreApplication::applicationPid());
    EXPECT_EQ(table.parentOf(sleeper.processId()), QCoreApplication::applicationPid());

    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_TRUE(test::runUntil([&] { return !exited.empty(); })) << "no scan needed";
    EXPECT_EQ(exited[0].pid, started[0].pid);
    EXPECT_EQ(table.trackedProcesses().size(), 1u);

    table.stopWatching();
    before.kill();
    before.waitForFinished();
    EXPECT_EQ(table.record(0), std::nullopt);
}

// Between fork and exec a new process still runs its parent's program. A scan that sees it then
// (a loaded machine can hold that moment for a second) must look again once it runs its own:
// a meeting application launched that way would otherwise never count as running.
TEST(LinuxProcessTable, AProcessSeenBeforeItsExecIsKnownByTheProgramItThenRuns)
{
    const QString exe = sleeperCopy();
    ASSERT_FALSE(exe.isEmpty());
    ManualClock clock;
    LinuxProcessTable table(clock);
    table.setInterest(ownSleepers);
    std::vector<ProcessRecord> started;
    QObject::connect(&table, &ProcessTable::processStarted, [&](const ProcessRecord& r) { started.push_back(r); });
    table.startWatching();

    // The child waits between its fork and its exec until the gate opens. (QProcess would hold
    // this thread until the exec.)
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const QByteArray path = exe.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("30"), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char byte;
        while (::read(gate[0], &byte, 1) < 0) {
        }
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(gate[0]);
    const auto forked = table.record(pid);
    ASSERT_TRUE(forked);
    EXPECT_NE(forked->executable, QStringLiteral("kelvara-test-sleeper"));
    clock.advance(LinuxProcessTable::scanIntervalMs);
    EXPECT_TRUE(started.empty());

    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    ::close(gate[1]);
    ASSERT_TRUE(test::runUntil([&] { return table.record(pid) && table.record(pid)->executable == QStringLiteral("kelvara-test-sleeper"); }));
    clock.advance(LinuxProcessTable::scanIntervalMs);
    EXPECT_EQ(started.size(), 1u) << "the program it runs after exec was never read";
    EXPECT_EQ(table.trackedProcesses().size(), 1u);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    table.stopWatching();
}

namespace {

const QString meetingKey = QStringLiteral("test.meeting");

const uint nobody = 65534;

// A meeting application of its own (a copy of sleep, or of source, under a name no other test runs)
// and the applications of user (this process's unless given) over the real /proc, with scans on a
// hand-driven clock.
struct MeetingRig {
    explicit MeetingRig(const QString& source = QStandardPaths::findExecutable(QStringLiteral("sleep")),
                        uint user = RunningApplications::currentUser())
    {
        // Anyone may run it: a row runs it as another user.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                           | QFile::ReadGroup | QFile::ExeGroup);
        name = QStringLiteral("kelvara-meeting-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        program = dir.path() + QLatin1Char('/') + name;
        QFile::copy(source, program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                           | QFile::ReadGroup | QFile::ExeGroup);
        gate = dir.path() + QStringLiteral("/gate");
        ::mkfifo(QFile::encodeName(gate).constData(), 0600);
        ApplicationCatalog catalog = ApplicationCatalog::standard();
        catalog.addMeetingApp({meetingKey, QStringLiteral("Meeting"), {name}, {}});
        apps = std::make_unique<RunningApplications>(table, catalog, user);
        apps->retain();
    }
    ~MeetingRig()
    {
        apps->release();
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        for (auto& launcher : launchers)
            launcher->waitForFinished(5000);
        // Children of this process are reaped here; the others by whoever adopted them.
        for (qint64 pid : pids)
            ::waitpid(pid_t(pid), nullptr, WNOHANG);
    }
    void scan() { clock.advance(LinuxProcessTable::scanIntervalMs); }
    QProcess& launch(const QString& exe, const QStringList& args)
    {
        launchers.push_back(std::make_unique<QProcess>());
        launchers.back()->start(exe, args);
        launchers.back()->waitForStarted();
        return *launchers.back();
    }
    // Runs the program as uid (another user when it is not this process's), with in and out as its
    // standard input and output when given; the rig ends it.
    pid_t startAs(uint uid, int in = -1, int out = -1)
    {
        const QByteArray path = QFile::encodeName(program);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("30"), nullptr};
        const bool otherUser = uid != ::geteuid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if ((in < 0 || ::dup2(in, 0) == 0) && (out < 0 || ::dup2(out, 1) == 1)
                && (!otherUser
                    || (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)))
                ::fexecve(fd, argv, environ);
            ::_exit(127);
        }
        ::close(fd);
        if (pid > 0)
            pids.push_back(pid);
        return pid;
    }
    // Lets a waiting wrapper go on to its exec.
    bool openGate()
    {
        int fd = -1;
        // A writer opens only while the wrapper waits to read.
        if (!test::runUntil([&] { return (fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
            return false;
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return written;
    }
    std::vector<qint64> running() const
    {
        const auto app = apps->find(meetingKey);
        return app ? app->pids : std::vector<qint64>{};
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kelvara-process-XXXXXX")};
    QString name, program, gate;
    ManualClock clock;
    LinuxProcessTable table{clock};
    std::unique_ptr<RunningApplications> apps;
    std::vector<std::unique_ptr<QProcess>> launchers;
    std::vector<qint64> pids; // ended when the rig goes
};

// How launchers and start scripts run a program: set-up in a shell (until the gate opens), then an
// exec of the program in the same process.
const QString wrapper = QStringLiteral("read gate <\"$0\"; exec \"$1\" 30");

} // namespace

// Whichever way the user's meeting application came to run, the scan after it runs knows it; a copy
// that another user runs never counts.
TEST(LinuxProcessTable, TheUsersMeetingApplicationIsKnownHoweverItWasStarted)
{
    const QString sh = QStandardPaths::findExecutable(QStringLiteral("sh"));
    ASSERT_FALSE(sh.isEmpty());
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        // Starts the process that ends up running the meeting program; its pid.
        std::function<qint64(MeetingRig&)> start;
        uint uid;
        bool counts;
    } rows[] = {
        {"started directly", false,
         [](MeetingRig& rig) { return rig.launch(rig.program, {QStringLiteral("30")}).processId(); }, ::getuid(), true},
        {"a wrapper under a parent that runs another program", false,
         [&](MeetingRig& rig) {
             const qint64 pid = rig.launch(sh, {QStringLiteral("-c"), wrapper, rig.gate, rig.program}).processId();
             rig.scan(); // sees the shell
             return rig.openGate() ? pid : 0;
         },
         ::getuid(), true},
        {"a wrapper whose parent is gone", false,
         [&](MeetingRig& rig) {
             QProcess& launcher = rig.launch(sh, {QStringLiteral("-c"),
                                                  QStringLiteral("sh -c \"$0\" \"$1\" \"$2\" </dev/null >/dev/null 2>&1 & echo $!"),
                                                  wrapper, rig.gate, rig.program});
             if (!launcher.waitForFinished(20000))
                 return qint64(0);
             const qint64 pid = launcher.readAllStandardOutput().trimmed().toLongLong();
             rig.pids.push_back(pid);
             if (pid <= 0 || !test::runUntil([&] { return rig.table.parentOf(pid) != launcher.processId(); }))
                 return qint64(0);
             rig.scan(); // sees the orphaned shell
             return rig.openGate() ? pid : 0;
         },
         ::getuid(), true},
        {"another user's copy", true, [&](MeetingRig& rig) { return qint64(rig.startAs(nobody)); }, nobody, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root) {
            std::printf("not root: \"%s\" is left to the fixture's rows\n", row.name);
            continue;
        }
        MeetingRig rig;
        ASSERT_TRUE(rig.dir.isValid());
        const qint64 pid = row.start(rig);
        ASSERT_GT(pid, 0);
        rig.pids.push_back(pid);
        ASSERT_TRUE(test::runUntil([&] {
            const auto r = rig.table.record(pid);
            return r && r->executable == rig.name;
        })) << "the process never ran the meeting program";
        rig.scan();
        EXPECT_EQ(rig.table.record(pid)->uid, row.uid);
        EXPECT_EQ(rig.running(), row.counts ? std::vector<qint64>{pid} : std::vector<qint64>{});
    }
}

namespace {

// This thread reads /proc as user would: with that user's file-system ids and without root's right
// to look into any process (which reads the program of a non-dumpable one too). Credentials belong
// to a thread, and the scans run on this one. Without root the thread reads as itself already.
class ReadingAs {
public:
    explicit ReadingAs(uint user)
    {
        if (::geteuid() != 0) {
            ok_ = true;
            return;
        }
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        if (::syscall(SYS_capset, &header_, lowered) != 0)
            return;
        lowered_ = true;
        ::setfsgid(user);
        ::setfsuid(user);
        ok_ = uint(::setfsuid(uid_t(-1))) == user && uint(::setfsgid(gid_t(-1))) == user;
    }
    ~ReadingAs()
    {
        if (!lowered_)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
        ::syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool lowered_ = false;
    bool ok_ = false;
};

} // namespace

// A process that makes itself non-dumpable once it runs (sandboxes and anti-debugging code do) hides
// its program from its own user from then on. It still runs, and so does its application, until its
// pidfd tells its end.
TEST(LinuxProcessTable, AProcessThatHidesItsProgramStaysKnownUntilItEnds)
{
    // As root the program of any process reads: the subject runs as another user, whose view the
    // table takes.
    const uint user = ::geteuid() == 0 ? nobody : ::getuid();
    MeetingRig rig(QStringLiteral(KELVARA_NONDUMPABLE_PROCESS), user);
    ASSERT_TRUE(rig.dir.isValid());
    int quits = 0;
    QObject::connect(rig.apps.get(), &RunningApplications::terminated, [&](const RunningApplication&) { ++quits; });
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = rig.startAs(user, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);

    ReadingAs reading(user);
    ASSERT_TRUE(reading.ok());
    ASSERT_TRUE(test::runUntil([&] {
        const auto r = rig.table.record(pid);
        return r && r->executable == rig.name;
    })) << "the process never ran the meeting program";
    rig.scan();
    ASSERT_EQ(rig.running(), std::vector<qint64>{pid});

    ASSERT_EQ(::write(in[1], "x", 1), 1);
    pollfd said{out[0], POLLIN, 0};
    ASSERT_TRUE(test::runUntil([&] { return ::poll(&said, 1, 0) == 1; })) << "the process never turned non-dumpable";
    char byte = 0;
    ASSERT_EQ(::read(out[0], &byte, 1), 1) << "the process ended instead";
    ASSERT_EQ(rig.table.record(pid)->executable, QString()) << "its program still reads: the test shows nothing";
    for (int i = 0; i < 3; ++i) {
        rig.scan();
        EXPECT_EQ(rig.running(), std::vector<qint64>{pid}) << "scan " << i + 1;
    }
    EXPECT_EQ(quits, 0);

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::runUntil([&] { return quits == 1; })) << "its end was not told";
    EXPECT_EQ(rig.running(), std::vector<qint64>{});
    ::close(in[1]);
    ::close(out[0]);
}

namespace {

// A /proc of its own: processes of any owner and program, at pids no process of this machine can
// have (above the kernel's limit), so no pidfd ever reports them.
struct FixtureProc {
    static constexpr qint64 firstPid = 5000001;

    void run(qint64 pid, const QString& program, uint uid)
    {
        const QString dir = root + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(dir);
        write(dir + QStringLiteral("/stat"), QByteArray::number(pid) + " (x) S 1 1 1 0 -1\n");
        write(dir + QStringLiteral("/status"), "Name:\tx\nUid:\t" + QByteArray::number(uid) + "\t" + QByteArray::number(uid)
                                                   + "\t" + QByteArray::number(uid) + "\t" + QByteArray::number(uid) + "\n");
        write(dir + QStringLiteral("/cgroup"), "0::/user.slice\n");
        exec(pid, program);
    }
    void exec(qint64 pid, const QString& program)
    {
        const QString exe = root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe");
        QFile::remove(exe);
        QFile::link(program, exe);
    }
    // As /proc shows a process that made itself non-dumpable to its user: no exe link.
    void hide(qint64 pid) { QFile::remove(root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe")); }
    void end(qint64 pid) { QDir(root + QLatin1Char('/') + QString::number(pid)).removeRecursively(); }
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }

    QString root = test::makeTempDir(QStringLiteral("proc"));
};

} // namespace

// A process is read again whenever it runs another program than at the last scan, and only then; a
// program that stops reading (a process turned non-dumpable) is no exec. A pid that ended is
// forgotten, so one that comes back is read afresh. An application quits and launches as a whole,
// and an exec between two programs of one application is neither.
TEST(LinuxProcessTable, ExecsOwnersAndEndsInAFixtureTree)
{
    const uint user = 1000, other = 1001;
    const qint64 a = FixtureProc::firstPid, b = a + 1, c = a + 2, d = a + 3;
    const QString zoom = QStringLiteral("/opt/zoom/zoom"), launcher = QStringLiteral("/opt/zoom/ZoomLauncher"),
                  teams = QStringLiteral("/usr/bin/teams-for-linux"), bash = QStringLiteral("/usr/bin/bash");
    const QString zoomKey = QStringLiteral("us.zoom.xos"), teamsKey = QStringLiteral("com.microsoft.teams");
    FixtureProc proc;
    ManualClock clock;
    LinuxProcessTable table(clock, proc.root);
    RunningApplications apps(table, ApplicationCatalog::standard(), user);
    int exits = 0;
    QStringList launched, quit;
    QObject::connect(&table, &ProcessTable::processExited, [&](const ProcessRecord&) { ++exits; });
    QObject::connect(&apps, &RunningApplications::launched, [&](const RunningApplication& app) { launched << app.bundleID; });
    QObject::connect(&apps, &RunningApplications::terminated, [&](const RunningApplication& app) { quit << app.bundleID; });
    apps.retain();

    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<qint64> running; // Zoom's
        int exits;
        QStringList launched = {};
        QStringList quit = {};
    } steps[] = {
        {"another user's copy runs", [&] { proc.run(a, zoom, other); }, {}, 0},
        {"the user's launcher runs", [&] { proc.run(b, launcher, user); }, {b}, 0, {zoomKey}},
        {"the launcher execs the application's main program", [&] { proc.exec(b, zoom); }, {b}, 0},
        {"a shell of the user runs", [&] { proc.run(c, bash, user); }, {b}, 0},
        {"the shell execs the meeting program", [&] { proc.exec(c, zoom); }, {b, c}, 0},
        {"a copy's program stops reading while it runs", [&] { proc.hide(c); }, {b, c}, 0},
        {"an update replaces a running copy's file", [&] { proc.exec(b, zoom + QStringLiteral(" (deleted)")); }, {b, c}, 0},
        {"the hidden copy execs another program", [&] { proc.exec(c, bash); }, {b}, 1},
        {"a copy execs another application's program", [&] { proc.exec(b, teams); }, {}, 0, {teamsKey}, {zoomKey}},
        {"the other user's copy ends", [&] { proc.end(a); }, {}, 0},
        {"its pid comes back as the user's copy", [&] { proc.run(a, zoom, user); }, {a}, 0, {zoomKey}},
        {"a process starts with its program unreadable", [&] {
             proc.run(d, zoom, user);
             proc.hide(d);
         }, {a}, 0},
        {"its program reads", [&] { proc.exec(d, zoom); }, {a, d}, 0},
        {"everything ends", [&] {
             proc.end(a);
             proc.end(b);
             proc.end(c);
             proc.end(d);
         }, {}, 3, {}, {teamsKey, zoomKey}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int exitsBefore = exits;
        launched.clear();
        quit.clear();
        step.change();
        clock.advance(LinuxProcessTable::scanIntervalMs);
        const auto app = apps.find(zoomKey);
        EXPECT_EQ(app ? app->pids : std::vector<qint64>{}, step.running);
        EXPECT_EQ(exits - exitsBefore, step.exits);
        EXPECT_EQ(launched.join(u' ').toStdString(), step.launched.join(u' ').toStdString());
        EXPECT_EQ(quit.join(u' ').toStdString(), step.quit.join(u' ').toStdString());
    }
    apps.release();
}
