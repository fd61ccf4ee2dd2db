#pragma once

#include "core/dictation/DictationServiceError.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara {

// What the arguments of `kelvara` ask for. Read before anything starts, so that the help, the
// version and a mistyped option never reach a running Kelvara or need a display.
struct CommandLine {
    enum class Action {
        run,        // start Kelvara, or show the running one's popover
        speak,      // hand "speak" to the running Kelvara
        pause,      // hand "pause" to the running Kelvara
        help,       // print the usage, exit 0
        version,    // print the version, exit 0
        usageError, // print error and the usage on stderr, exit 2
    };
    Action action = Action::run;
    // usageError only: what was wrong, in one line.
    QString error;

    // arguments: as the program got them, without the program's name. Qt's own start-up options
    // (-platform, -display, -session and the like, with their values), any other option of one dash
    // but Kelvara's own commands (Qt reads those), and the relauncher's -relaunch pass with run;
    // anything else unknown is a usage error.
    static CommandLine parse(const QStringList& arguments);
    // The usage: the commands and what plain `kelvara` does.
    static QString usage();
    // "kelvara 0.1.0", with the build number when the build has one.
    static QString versionLine();
    // The exit status of a usage error.
    static constexpr int usageErrorStatus = 2;
};

// Why the running Kelvara refuses `kelvara --speak`, said to the command's user with what to do:
// startRefusal is what Speak's own start rule answers now (none when it may start; the failures a
// started session can meet show their own notices).
std::optional<QString> speakCommandRefusal(const std::optional<DictationServiceError>& startRefusal);
// Why it refuses `kelvara --pause`: nothing records, nor is a recording starting (whose start takes
// the pause once it runs).
std::optional<QString> pauseCommandRefusal(bool recordingOrStarting);

} // namespace kelvara
