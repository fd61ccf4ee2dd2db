#include "core/shell/CommandLine.h"

#include "core/dictation/DictationService.h"
#include "core/shell/BuildSettings.h"
#include "core/shell/DictationRefusalNotifier.h"

#include <QSet>

namespace kelvara {

namespace {

// Qt's start-up options that take their value as the next argument, which QGuiApplication and the
// xcb platform read; Qt takes them with one dash or two.
const QSet<QString>& qtOptionsWithValue()
{
    static const QSet<QString> names{QStringLiteral("platform"),     QStringLiteral("platformpluginpath"),
                                     QStringLiteral("platformtheme"), QStringLiteral("plugin"),
                                     QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
                                     QStringLiteral("qwindowtitle"), QStringLiteral("session"),
                                     QStringLiteral("display"),      QStringLiteral("name"),
                                     QStringLiteral("style"),        QStringLiteral("stylesheet"),
                                     QStringLiteral("geometry"),     QStringLiteral("title"),
                                     QStringLiteral("visual"),       QStringLiteral("ncols"),
                                     QStringLiteral("cmap"),         QStringLiteral("im")};
    return names;
}

const QSet<QString>& qtFlags()
{
    static const QSet<QString> names{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                     QStringLiteral("dograb"), QStringLiteral("sync")};
    return names;
}

// Kelvara's own commands: with one dash they are a typo, not an option for Qt.
const QSet<QString>& ownCommands()
{
    static const QSet<QString> names{QStringLiteral("speak"), QStringLiteral("pause"), QStringLiteral("help"),
                                     QStringLiteral("version")};
    return names;
}

// "-platform", "--platform" and "-style=Fusion" alike: the name without its dashes and value; empty
// for no option.
QString qtOptionName(const QString& argument)
{
    QString name;
    if (argument.startsWith(QLatin1String("--")))
        name = argument.mid(2);
    else if (argument.startsWith(QLatin1Char('-')))
        name = argument.mid(1);
    return name.section(QLatin1Char('='), 0, 0);
}

CommandLine usageError(QString error) { return {CommandLine::Action::usageError, std::move(error)}; }

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    std::optional<Action> command;
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            version = true;
            continue;
        }
        if (argument == QLatin1String("--speak") || argument == QLatin1String("--pause")) {
            const Action action = argument == QLatin1String("--speak") ? Action::speak : Action::pause;
            if (command && *command != action)
                return usageError(QStringLiteral("--speak and --pause can't be given together"));
            command = action;
            continue;
        }
        // Written by the relauncher, which restarts Kelvara after a permission change.
        if (argument == QLatin1String("-relaunch"))
            continue;
        const QString name = qtOptionName(argument);
        if (name.isEmpty() || argument == QLatin1String("-") || argument == QLatin1String("--"))
            return usageError(QStringLiteral("unexpected argument '%1'").arg(argument));
        const bool singleDash = !argument.startsWith(QLatin1String("--"));
        const bool withValue = argument.contains(QLatin1Char('='));
        if (qtOptionsWithValue().contains(name) && !withValue) {
            if (++i >= arguments.size())
                return usageError(QStringLiteral("option '%1' needs a value").arg(argument));
            continue;
        }
        // Qt reads more start-up options than any list here keeps up with (-qmljsdebugger=…, a
        // style's own); an option of one dash that is not one of ours is left to Qt.
        if (qtFlags().contains(name) || qtOptionsWithValue().contains(name) || (singleDash && !ownCommands().contains(name)))
            continue;
        return usageError(QStringLiteral("unknown option '%1'").arg(argument));
    }
    if (help)
        return {Action::help, {}};
    if (version)
        return {Action::version, {}};
    return {command.value_or(Action::run), {}};
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: kelvara [--speak | --pause | --help | --version]\n"
        "\n"
        "Kelvara records and transcribes meetings and dictates into the focused text field (Speak).\n"
        "\n"
        "  kelvara            Start Kelvara in the system tray (a small window without a tray), or open\n"
        "                     the popover of the Kelvara already running.\n"
        "  kelvara --speak    Start a Speak session in the running Kelvara, or stop the one running.\n"
        "  kelvara --pause    Pause or resume the recording of the running Kelvara.\n"
        "  kelvara --help     Show this help.\n"
        "  kelvara --version  Show the version.\n"
        "\n"
        "--speak and --pause are for the desktop's keyboard shortcuts; they fail with a message when\n"
        "Kelvara isn't running or can't do what was asked.\n");
}

QString CommandLine::versionLine()
{
    const QString build = BuildSettings::build();
    const QString version = BuildSettings::version().isEmpty() ? QStringLiteral("?") : BuildSettings::version();
    return QStringLiteral("kelvara ") + version + (build.isEmpty() ? QString() : QStringLiteral(" (build %1)").arg(build));
}

std::optional<QString> speakCommandRefusal(const std::optional<DictationServiceError>& startRefusal)
{
    if (!startRefusal)
        return std::nullopt;
    if (startRefusal->kind() == DictationServiceError::Kind::disabled)
        return QStringLiteral("Speak is turned off. Turn on \"Enable Speak\" in Kelvara's Settings, then try again.");
    // The same words as the notice a refused shortcut press shows.
    if (const auto notice = DictationRefusalNotifier::noticeFor(DictationService::refusalReason(*startRefusal), {}, false))
        return notice->title + QStringLiteral(". ") + notice->body;
    return startRefusal->description();
}

std::optional<QString> pauseCommandRefusal(bool recordingOrStarting)
{
    if (!recordingOrStarting)
        return QStringLiteral("Nothing is recording. Start a recording in Kelvara, then pause it.");
    return std::nullopt;
}

} // namespace kelvara
