/*
 * Backs the settings folders section through the settings services. It caches the project list,
 * runs the add-folder card from the chooser through validation to storage, holds one pending
 * removal, opens folder directories, and reads and writes the default export format. Each action
 * that can change the store reloads the list from allProjects() afterwards, and each state change
 * ends by emitting changed().
 */
#include "core/settings/FoldersSectionModel.h"

#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/library/ProjectService.h"
#include "core/records/FolderChooser.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcSettingsView)

namespace kelvara {

FoldersSectionModel::FoldersSectionModel(const SettingsServices& services, QObject* parent) : QObject(parent), services_(services) {}

void FoldersSectionModel::reloadProjects()
{
    // When no allProjects callback is wired, the list is empty.
    projects_ = services_.allProjects ? services_.allProjects() : std::vector<Project>{};
    emit changed();
}

void FoldersSectionModel::addFolder()
{
    // Opening the card drops any error left from an earlier attempt.
    folderValidationError_.clear();
    showAddFolder_ = true;
    emit changed();
}

void FoldersSectionModel::chooseFolder()
{
    if (!services_.folderChooser)
        return;
    QPointer<FoldersSectionModel> self(this);
    // The model may be gone when the chooser answers; the guarded pointer is then null and the
    // answer is dropped.
    services_.folderChooser->choose([self](const std::optional<QString>& path) {
        // A cancelled chooser leaves the card as it is.
        if (self && path)
            self->folderChosen(*path);
    });
}

void FoldersSectionModel::folderChosen(const QString& path)
{
    // validateFolder returns a refusal message when the folder cannot be used; the message is
    // shown and the card stays open.
    if (const auto refusal = ProjectService::validateFolder(path, services_.canWrite)) {
        folderValidationError_ = *refusal;
        emit changed();
        return;
    }
    // The project takes the path's last component as its name: /home/a/Meetings gives Meetings.
    const QString name = QFileInfo(path).fileName();
    // A missing createProject callback is treated like a refusal from the store.
    const std::optional<Project> created = services_.createProject ? services_.createProject(name, path) : std::nullopt;
    // Reloaded before the result is checked, so the list reflects the store either way.
    projects_ = services_.allProjects ? services_.allProjects() : std::vector<Project>{};
    if (!created) {
        // The store refused it: the card stays, so the choice is not silently lost.
        folderValidationError_ = couldNotSaveText;
        emit changed();
        return;
    }
    folderValidationError_.clear();
    // A stored folder also sets folderTipKey to true.
    if (services_.defaults)
        services_.defaults->setBool(folderTipKey, true);
    showAddFolder_ = false;
    emit changed();
}

void FoldersSectionModel::cancelAddFolder()
{
    showAddFolder_ = false;
    emit changed();
}

void FoldersSectionModel::askToRemove(const Project& project)
{
    // Only one project can await confirmation at a time; asking about another one replaces it.
    projectToDelete_ = project;
    emit changed();
}

void FoldersSectionModel::confirmRemoval()
{
    if (!projectToDelete_)
        return;
    // The pending removal is cleared and the list reloaded even when no delete callback is wired.
    if (services_.deleteProject)
        services_.deleteProject(projectToDelete_->id);
    projects_ = services_.allProjects ? services_.allProjects() : std::vector<Project>{};
    projectToDelete_.reset();
    emit changed();
}

void FoldersSectionModel::cancelRemoval()
{
    projectToDelete_.reset();
    emit changed();
}

QString FoldersSectionModel::removalTitle(const Project& project)
{
    return QStringLiteral("Remove \"") + project.name + QStringLiteral("\"?");
}

void FoldersSectionModel::openFolder(const Project& project)
{
    if (!project.folderPath || project.folderPath->isEmpty())
        return;
    // Only a directory is handed on: the file manager would run or open anything else.
    if (!QFileInfo(*project.folderPath).isDir()) {
        qCWarning(lcSettingsView).noquote() << "Not opening folder path, not a directory:" << Logging::privateText(*project.folderPath);
        return;
    }
    if (services_.openDirectory)
        services_.openDirectory(*project.folderPath);
}

QString FoldersSectionModel::defaultExportFormat() const
{
    // Returns the stored string as it is, without checking it against any list of formats.
    return services_.defaults ? services_.defaults->stringValue(exportFormatKey, QStringLiteral("md")) : QStringLiteral("md");
}

void FoldersSectionModel::setDefaultExportFormat(const QString& rawValue)
{
    if (services_.defaults)
        services_.defaults->setString(exportFormatKey, rawValue);
    emit changed();
}

} // namespace kelvara
