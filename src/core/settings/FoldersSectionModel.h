#pragma once

#include "core/settings/SettingsServices.h"

#include <QObject>

#include <optional>
#include <vector>

namespace kelvara {

// The folders list, the add-folder card, the removal confirmation and the export format.
// Main thread only.
class FoldersSectionModel : public QObject {
    Q_OBJECT
public:
    static inline const QString exportFormatKey = QStringLiteral("export.defaultFormat");
    static inline const QString folderTipKey = QStringLiteral("kelvara.folderTipDismissed");
    static inline const QString couldNotSaveText = QStringLiteral("The folder could not be saved. Try again.");

    FoldersSectionModel(const SettingsServices& services, QObject* parent = nullptr);

    const std::vector<Project>& projects() const { return projects_; }
    // Reads the folders again (empty when the database is closed).
    void reloadProjects();
    // Whether the list shows rows; otherwise the empty text.
    bool showsList() const { return !projects_.empty() || showAddFolder_; }

    // --- Add-folder card ---
    bool showAddFolder() const { return showAddFolder_; }
    const QString& folderValidationError() const { return folderValidationError_; }
    void addFolder();
    // Opens the directory chooser; its answer arrives through folderChosen.
    void chooseFolder();
    // A directory picked in the chooser: checked, stored and listed, or refused in the card.
    void folderChosen(const QString& path);
    void cancelAddFolder();

    // --- Removal ---
    const std::optional<Project>& projectToDelete() const { return projectToDelete_; }
    bool isConfirmingRemoval(const Project& project) const { return projectToDelete_ && projectToDelete_->id == project.id; }
    void askToRemove(const Project& project);
    void confirmRemoval();
    void cancelRemoval();
    static QString removalTitle(const Project& project);

    // Opens a folder's directory, when it is one.
    void openFolder(const Project& project);

    // --- Export format ---
    // The stored raw value, "md" when none is stored.
    QString defaultExportFormat() const;
    void setDefaultExportFormat(const QString& rawValue);

signals:
    void changed();

private:
    const SettingsServices& services_;
    std::vector<Project> projects_;
    bool showAddFolder_ = false;
    QString folderValidationError_;
    std::optional<Project> projectToDelete_;
};

} // namespace kelvara
