#include "KelvaraProcess.h"

#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>

namespace kelvara::test {

namespace {
// Captures 1 to 4 are x, y, width and height. For example, "record button at -5,20 48x48" gives
// QRect(-5,20,48,48); only x and y may be negative.
QList<QRect> rects(const QString& log, const QRegularExpression& pattern)
{
    QList<QRect> found;
    auto it = pattern.globalMatch(log);
    while (it.hasNext()) {
        const auto m = it.next();
        found << QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    return found;
}

QRect lastRect(const QString& log, const QRegularExpression& pattern)
{
    const QList<QRect> found = rects(log, pattern);
    // No match gives a null QRect, which callers detect with isEmpty.
    return found.isEmpty() ? QRect() : found.last();
}

const QRegularExpression& recordButtonLine()
{
    static const QRegularExpression pattern(QStringLiteral("record button at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)"));
    return pattern;
}

// The places of controls that recordButton(), onboardingButton() and control() read are logged
// only where their layout categories are switched on, as here for every program these tests start.
QProcessEnvironment withLayoutLines(QProcessEnvironment env)
{
    QString rules = env.value(QStringLiteral("QT_LOGGING_RULES"));
    // Existing rules are kept; the separator is added only when there are some.
    if (!rules.isEmpty())
        rules += QLatin1Char(';');
    rules += QStringLiteral("com.kelvara.MenuBarContentView.layout.debug=true;com.kelvara.OnboardingView.layout.debug=true;"
                            "com.kelvara.MeetingAlertView.layout.debug=true;com.kelvara.NotificationPanelView.layout.debug=true;"
                            "com.kelvara.MeetingEndView.layout.debug=true;com.kelvara.MenuBarItem.layout.debug=true");
    env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    return env;
}
} // namespace

Kelvara::Kelvara(const TrayDesktop& desktop, const QProcessEnvironment& env, const QString& outputFile)
    : outputFile_(outputFile)
{
    process_.setProcessEnvironment(withLayoutLines(desktop.environment(env)));
    // Merged channels put Qt's logging, which goes to stderr, into the same log or file as stdout.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (outputFile_.isEmpty())
        QObject::connect(&process_, &QProcess::readyRead, [this] { log_ += QString::fromUtf8(process_.readAll()); });
    else
        process_.setStandardOutputFile(outputFile_);
    process_.start(QStringLiteral(KELVARA_BINARY), {});
}

Kelvara::Kelvara(const QProcessEnvironment& env, const QStringList& arguments)
{
    process_.setProcessEnvironment(withLayoutLines(env));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this] { log_ += QString::fromUtf8(process_.readAll()); });
    process_.start(QStringLiteral(KELVARA_BINARY), arguments);
}

QString Kelvara::log() const
{
    if (!outputFile_.isEmpty()) {
        QFile file(outputFile_);
        if (file.open(QIODevice::ReadOnly))
            log_ = QString::fromUtf8(file.readAll());
    }
    return log_;
}

Kelvara::~Kelvara() { stopProcess(process_); }

bool Kelvara::waitFor(const QString& text, int count)
{
    // The wait also ends when the process exits; the count is checked again so that an exit
    // without the text fails.
    return runUntil([&] { return log().count(text) >= count || process_.state() == QProcess::NotRunning; }, std::chrono::seconds(30))
           && log().count(text) >= count;
}

QRect Kelvara::recordButton() const { return lastRect(log(), recordButtonLine()); }

QList<QRect> Kelvara::recordButtonPlaces(qsizetype since) const { return rects(log().mid(since), recordButtonLine()); }

QRect Kelvara::onboardingButton(const QString& step, const QString& title) const
{
    // Step and title are escaped so characters such as parentheses match literally.
    const QRegularExpression pattern(QStringLiteral("onboarding %1 button \"%2\" at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)")
                                         .arg(QRegularExpression::escape(step), QRegularExpression::escape(title)));
    return lastRect(log(), pattern);
}

QRect Kelvara::control(const QString& name, qsizetype since) const
{
    const QRegularExpression pattern(QStringLiteral("control \"%1\" at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)")
                                         .arg(QRegularExpression::escape(name)));
    return lastRect(log().mid(since), pattern);
}

QRect Kelvara::menuItem(const QString& title, qsizetype since) const
{
    const QRegularExpression pattern(QStringLiteral("menu item \"%1\" at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)")
                                         .arg(QRegularExpression::escape(title)));
    return lastRect(log().mid(since), pattern);
}

void Kelvara::settle()
{
    qsizetype size = -1;
    // Stops once the log did not grow across a 300 ms wait, or after 20 rounds (about six
    // seconds). The starting -1 forces at least one wait.
    for (int i = 0; i < 20 && size != log().size(); ++i) {
        size = log_.size();
        runUntil([] { return false; }, std::chrono::milliseconds(300));
    }
}

QRect Kelvara::waitForControl(const QString& name, qsizetype since)
{
    if (!settledOn([&] { return !control(name, since).isEmpty(); }))
        return {};
    return control(name, since);
}

QRect Kelvara::waitForRecordButton()
{
    if (!settledOn([&] { return !recordButton().isEmpty(); }))
        return {};
    return recordButton();
}

bool Kelvara::settledOn(const std::function<bool()>& logged)
{
    // A busy machine may log a control long after the line that led to it.
    if (!runUntil([&] { return logged() || process_.state() == QProcess::NotRunning; }, std::chrono::seconds(30)) || !logged())
        return false;
    settle();
    return true;
}

// The signal goes to the pid QProcess reports for the child.
void Kelvara::signal(int sig) { ::kill(pid_t(process_.processId()), sig); }

bool Kelvara::waitForExit()
{
    return runUntil([&] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
}

QProcessEnvironment withHome(QProcessEnvironment env, const QString& home)
{
    const QString runtime = makeTempDir(QStringLiteral("run"));
    // The runtime folder is made owner-only, as the XDG base directory rules require.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

StandInSettingsProgram::StandInSettingsProgram(QProcessEnvironment& env)
{
    const QString bin = makeTempDir(QStringLiteral("bin"));
    asked_ = bin + QStringLiteral("/asked");
    QFile program(bin + QStringLiteral("/gnome-control-center"));
    // If the script cannot be created, PATH is left unchanged and ready() stays false.
    if (!program.open(QIODevice::WriteOnly))
        return;
    // Written whole at once: the test reads it as soon as it is there.
    ready_ = program.write(QStringLiteral("#!/bin/sh\necho \"$@\" >\"%1.new\" && mv \"%1.new\" \"%1\"\n").arg(asked_).toUtf8()) > 0
        && program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
}

QByteArray StandInSettingsProgram::waitForPage() const
{
    if (!runUntil([&] { return QFile::exists(asked_); }, std::chrono::seconds(30)))
        return {};
    QFile page(asked_);
    // trimmed drops the newline echo appends.
    return page.open(QIODevice::ReadOnly) ? page.readAll().trimmed() : QByteArray();
}

QString artifactPath(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

std::vector<MeetingRow> meetings(const QString& dbPath)
{
    std::vector<MeetingRow> rows;
    // A missing database gives no rows rather than an empty file created by opening it.
    if (!QFile::exists(dbPath))
        return rows;
    try {
        SQLite::Database db(dbPath.toStdString(), SQLite::OPEN_READONLY);
        // Waits up to 2000 ms on a locked database. Any exception returns the rows collected so
        // far.
        db.setBusyTimeout(2000);
        for (const Meeting& m : Meeting::fetchAll(db))
            rows.push_back({m.id, rawValue(m.status), m.audioDirectory, m.errorMessage.value_or(QString())});
    } catch (const std::exception&) {
    }
    return rows;
}

QStringList speakers(const QString& dbPath, const QUuid& meetingId)
{
    QStringList result;
    // Unlike meetings, opening or reading errors propagate to the caller as exceptions.
    SQLite::Database db(dbPath.toStdString(), SQLite::OPEN_READONLY);
    const auto transcript = Transcript::latestForMeeting(db, meetingId);
    if (!transcript)
        return result;
    // Each speaker is kept once, in the order segments first name them; segments without a speaker
    // are skipped.
    for (const Segment& s : Segment::forTranscript(db, transcript->id)) {
        if (s.speaker && !result.contains(*s.speaker))
            result << *s.speaker;
    }
    return result;
}

} // namespace kelvara::test
