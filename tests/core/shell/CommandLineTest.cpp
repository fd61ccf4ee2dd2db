/*
 * Checks how command-line arguments become an action or a usage error, the refusal messages for
 * Speak and pause commands, and how a running instance answers a command it refuses. Parse results
 * are compared on action and error text only. The delivery tests run the sending side on a
 * std::async thread while the main thread's event loop serves the SingleInstance, since both ends
 * share one process and one thread could not do both.
 */
#include "core/shell/CommandLine.h"
#include "core/shell/SingleInstance.h"
#include "support/TestSupport.h"

#include <QLocalSocket>
#include <gtest/gtest.h>

#include <future>

using namespace kelvara;
using namespace kelvara::test;
using Action = CommandLine::Action;

// Rules the table shows: help wins over other actions but not over a bad option; a known Qt option
// takes the next argument as its value; other single-dash options pass through to Qt; an unknown
// double-dash option, a bare word or a missing value is an error.
TEST(CommandLine, ArgumentsDecideWhatKelvaraDoes)
{
    const struct {
        QStringList arguments;
        Action action;
        const char* error;
    } cases[] = {
        {{}, Action::run, ""},
        {{"--speak"}, Action::speak, ""},
        {{"--pause"}, Action::pause, ""},
        {{"--speak", "--speak"}, Action::speak, ""},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--speak", "--help"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"--help", "--version"}, Action::help, ""},
        // What the relauncher and Qt's start-up options pass on stays a plain start.
        {{"-relaunch"}, Action::run, ""},
        {{"-platform", "wayland"}, Action::run, ""},
        {{"--platform", "xcb", "-reverse"}, Action::run, ""},
        {{"-session", "10d3f1a2b"}, Action::run, ""},
        {{"-style", "Fusion", "--pause"}, Action::pause, ""},
        // A value is never read as an option.
        {{"-name", "--speak"}, Action::run, ""},
        // Qt reads more than any list keeps up with: a single-dash option is left to it.
        {{"-geometry", "640x480+10+10"}, Action::run, ""},
        {{"-style=Fusion"}, Action::run, ""},
        {{"--style=Fusion", "--speak"}, Action::speak, ""},
        {{"-stylesheet=/tmp/a.qss"}, Action::run, ""},
        {{"-qmljsdebugger=port:3768,block"}, Action::run, ""},
        {{"--nograb", "-title", "Kelvara"}, Action::run, ""},
        // Anything else is a mistake, said before any Kelvara is reached.
        {{"--bogus"}, Action::usageError, "unknown option '--bogus'"},
        {{"--help", "--bogus"}, Action::usageError, "unknown option '--bogus'"},
        {{"-speak"}, Action::usageError, "unknown option '-speak'"},
        {{"-pause"}, Action::usageError, "unknown option '-pause'"},
        {{"-version"}, Action::usageError, "unknown option '-version'"},
        {{"--geometry"}, Action::usageError, "option '--geometry' needs a value"},
        {{"--qmljsdebugger=port:3768"}, Action::usageError, "unknown option '--qmljsdebugger=port:3768'"},
        {{"--Speak"}, Action::usageError, "unknown option '--Speak'"},
        {{"--speak=1"}, Action::usageError, "unknown option '--speak=1'"},
        {{"speak"}, Action::usageError, "unexpected argument 'speak'"},
        {{"--"}, Action::usageError, "unexpected argument '--'"},
        {{""}, Action::usageError, "unexpected argument ''"},
        {{"-platform"}, Action::usageError, "option '-platform' needs a value"},
        {{"--speak", "--pause"}, Action::usageError, "--speak and --pause can't be given together"},
    };
    // Only the action and the error text are compared; an empty error means the arguments were
    // accepted.
    for (const auto& c : cases) {
        const CommandLine parsed = CommandLine::parse(c.arguments);
        // The joined arguments label each failure, so a broken row can be found in the table.
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.action, c.action) << label;
        EXPECT_EQ(parsed.error, QString::fromUtf8(c.error)) << label;
    }

    // The last part spans a wrapped line with its indent, so the layout of the usage text is
    // checked as well as its words.
    const QString usage = CommandLine::usage();
    for (const char* part : {"Usage: kelvara", "kelvara --speak", "kelvara --pause", "kelvara --help", "kelvara --version",
                             "open\n                     the popover of the Kelvara already running"})
        EXPECT_TRUE(usage.contains(QString::fromUtf8(part))) << part;
    EXPECT_EQ(CommandLine::versionLine(), QStringLiteral("kelvara 0.1.0"));
}

// Every refusal of a start the command could meet is said, with what to do; a start Speak allows
// is not refused.
TEST(CommandLine, ASpeakCommandSpeakCantStartSaysWhy)
{
    // speakCommandRefusal maps a start error to the message the command prints; nullopt in means
    // Speak may start and nothing is said.
    const struct {
        std::optional<DictationServiceError> startRefusal;
        std::optional<QString> said;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {DictationServiceError::disabled(),
         QStringLiteral("Speak is turned off. Turn on \"Enable Speak\" in Kelvara's Settings, then try again.")},
        {DictationServiceError::accessibilityPermissionMissing(),
         QStringLiteral("Speak needs Accessibility access. Turn on accessibility in your desktop's settings so Speak can "
                        "insert your text.")},
        {DictationServiceError::meetingRecordingActive(),
         QStringLiteral("Speak isn't available. Stop the meeting recording before using Speak.")},
    };
    for (const auto& c : cases) {
        // Each row is labelled with the error kind's name, or "none" for the row with no error.
        SCOPED_TRACE(c.startRefusal ? toString(c.startRefusal->kind()).toStdString() : "none");
        EXPECT_EQ(speakCommandRefusal(c.startRefusal), c.said);
    }
}

TEST(CommandLine, APauseWithNothingRecordingIsRefused)
{
    // pauseCommandRefusal takes whether something is recording; only the not-recording case gives
    // a message.
    EXPECT_EQ(pauseCommandRefusal(false), QStringLiteral("Nothing is recording. Start a recording in Kelvara, then pause it."));
    EXPECT_EQ(pauseCommandRefusal(true), std::nullopt);
}

namespace {

// The command's side runs on a thread of its own, as in the second process: the running side
// answers from this thread's event loop.
SingleInstance::Delivery deliverAndWait(const QString& folder, SingleInstance::Request request)
{
    // The lambda captures by reference; that holds because get() below waits for the thread before
    // the function returns.
    auto pending = std::async(std::launch::async, [&] { return SingleInstance::deliver(folder, request, 1000, 5000); });
    // A zero-length wait polls the future while runUntil pumps the events the running side needs
    // to answer.
    runUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return pending.get();
}

} // namespace

TEST(SingleInstance, ARefusedCommandIsAnsweredWithItsReasonAndNotCarriedOut)
{
    const QString folder = makeTempDir(QStringLiteral("runtime"));
    SingleInstance running(folder);
    ASSERT_EQ(running.acquire(0), SingleInstance::Outcome::primary);
    QStringList heard;
    QObject::connect(&running, &SingleInstance::speakRequested, [&] { heard << QStringLiteral("speak"); });
    QObject::connect(&running, &SingleInstance::pauseRequested, [&] { heard << QStringLiteral("pause"); });
    QList<SingleInstance::Request> checked;
    // The check runs for each request before it is acted on; returned text refuses the request and
    // is sent back, nullopt lets it through.
    running.setCommandCheck([&](SingleInstance::Request request) -> std::optional<QString> {
        checked << request;
        if (request == SingleInstance::Request::speak)
            return QStringLiteral("Speak is turned off.\n\x1b[31mred");
        return std::nullopt;
    });

    const SingleInstance::Delivery speak = deliverAndWait(folder, SingleInstance::Request::speak);
    EXPECT_TRUE(speak.delivered);
    // One line, and no control character reaches the command's terminal.
    EXPECT_EQ(speak.refusal, QStringLiteral("Speak is turned off. [31mred"));
    const SingleInstance::Delivery pause = deliverAndWait(folder, SingleInstance::Request::pause);
    EXPECT_TRUE(pause.delivered);
    EXPECT_EQ(pause.refusal, std::nullopt);
    processEvents();
    // The refused speak request emitted nothing; only pause reached its signal.
    EXPECT_EQ(heard, QStringList{"pause"});
    // The check saw both requests, in the order they were delivered.
    EXPECT_EQ(checked, (QList<SingleInstance::Request>{SingleInstance::Request::speak, SingleInstance::Request::pause}));

    // A process that hangs up without an answer (an older Kelvara) took the request.
    running.setCommandCheck({});
    const QString silent = makeTempDir(QStringLiteral("silent"));
    // A bare server that reads a line and hangs up without replying.
    QLocalServer older;
    ASSERT_TRUE(older.listen(silent + QStringLiteral("/kelvara.socket")));
    QObject::connect(&older, &QLocalServer::newConnection, [&] {
        QLocalSocket* client = older.nextPendingConnection();
        QObject::connect(client, &QLocalSocket::readyRead, client, [client] { client->disconnectFromServer(); });
    });
    const SingleInstance::Delivery old = deliverAndWait(silent, SingleInstance::Request::speak);
    // Hanging up without a reply counts as delivered with no refusal.
    EXPECT_TRUE(old.delivered);
    EXPECT_EQ(old.refusal, std::nullopt);
    // Nobody at all: not delivered.
    EXPECT_FALSE(deliverAndWait(makeTempDir(QStringLiteral("empty")), SingleInstance::Request::speak).delivered);
}
