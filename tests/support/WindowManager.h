#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace kelvara::test {

// Starts openbox in env (its DISPLAY) as the window manager, with the system's default settings,
// and returns once it manages the screen (bounded): empty then, else what failed. openbox puts
// each window it manages in a frame of its own and places the frame.
QString startOpenbox(QProcessEnvironment env, std::unique_ptr<QProcess>& process);

} // namespace kelvara::test
