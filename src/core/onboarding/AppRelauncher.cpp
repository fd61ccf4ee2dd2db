/*
 * Starts this same executable again as a detached process with "-relaunch", reporting whether it
 * started.
 */
#include "core/onboarding/AppRelauncher.h"

#include <QCoreApplication>
#include <QProcess>

namespace kelvara {

bool ProcessAppRelauncher::startNewInstance()
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("-relaunch")});
}

} // namespace kelvara
