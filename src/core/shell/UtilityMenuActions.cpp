#include "core/shell/UtilityMenuActions.h"

#include "core/common/AppEvents.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/notices/NotificationPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUtilityMenu, "com.kelvara.UtilityMenu")

namespace kelvara {

namespace {
void run(const std::function<void()>& step)
{
    if (step)
        step();
}
} // namespace

namespace UninstallGuard {

std::optional<QString> refusal(const QString& path, const QString& homeFolder)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("the path is empty");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the path is not absolute");
    const QString clean = QDir::cleanPath(path);
    if (clean == QStringLiteral("/"))
        return QStringLiteral("the path is the root folder");
    const QString home = QDir::cleanPath(homeFolder);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (clean == home || (!canonical.isEmpty() && canonical == QFileInfo(home).canonicalFilePath()))
        return QStringLiteral("the path is the home folder");
    if (QFileInfo(clean).fileName() != QStringLiteral("Kelvara"))
        return QStringLiteral("the folder is not named Kelvara");
    return std::nullopt;
}

bool deleteDataFolder(const QString& path, const QString& homeFolder)
{
    if (const auto reason = refusal(path, homeFolder)) {
        qCWarning(lcUtilityMenu).noquote() << "Not deleting" << Logging::privateText(path) << "-" << *reason;
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (info.isSymLink())
        return QFile::remove(clean); // the link goes; what it points at is not ours to delete
    if (!info.exists())
        return true;
    // removeRecursively removes links inside as links and never descends into them.
    return QDir(clean).removeRecursively();
}

} // namespace UninstallGuard

UtilityMenuActions::UtilityMenuActions(DefaultsStore& defaults, AppEvents& events, NotificationPanel& panel,
                                       UninstallAlert& alert, Steps steps, QString dataFolder, QString homeFolder,
                                       QObject* parent)
    : QObject(parent), defaults_(defaults), events_(events), panel_(panel), alert_(alert), steps_(std::move(steps)),
      dataFolder_(std::move(dataFolder)), homeFolder_(std::move(homeFolder))
{
}

void UtilityMenuActions::resetLayout()
{
    run(steps_.clearStaleWindowState);
    panel_.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Layout reset"),
                QStringLiteral("Window position cleared. Click the tray icon to reopen."), std::nullopt, {}, 8.0);
}

void UtilityMenuActions::redoSetup()
{
    run(steps_.closeOnboardingWindows);
    defaults_.setBool(QStringLiteral("onboarding.completed"), false);
    emit events_.showOnboarding();
}

void UtilityMenuActions::checkForUpdates() { run(steps_.checkForUpdates); }

void UtilityMenuActions::reportIssue() { run(steps_.reportIssue); }

void UtilityMenuActions::quit() { run(steps_.quit); }

void UtilityMenuActions::uninstall()
{
    qCInfo(lcUtilityMenu) << "Asking whether to uninstall";
    if (!alert_.confirmUninstall()) {
        qCInfo(lcUtilityMenu) << "Uninstall cancelled";
        return;
    }
    qCInfo(lcUtilityMenu) << "Uninstalling: deleting Kelvara's data";
    run(steps_.resetCapture);
    run(steps_.stopCallDetection);
    run(steps_.stopProcessWatcher);
    run(steps_.stopDictation);
    run(steps_.closeDatabase);
    if (!UninstallGuard::deleteDataFolder(dataFolder_, homeFolder_))
        qCWarning(lcUtilityMenu) << "The data folder could not be deleted completely";
    defaults_.clear();
    alert_.showDataDeleted();
    run(steps_.quit);
}

} // namespace kelvara
