/*
 * Builds a SettingsView over the live services, with the desktop clipboard, folder chooser and
 * file manager filled in.
 */
#include "ui/settings/LiveSettings.h"

#include "core/settings/SettingsViewModel.h"
#include "ui/records/QtFolderChooser.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/QtClipboard.h"

#include <QDesktopServices>
#include <QUrl>

namespace kelvara::ui {

QWidget* makeLiveSettingsView(QWidget* parent)
{
    // Function-local statics are shared by every view this makes and outlive each of them.
    static QtClipboard clipboard;
    static QtFolderChooser chooser;
    SettingsServices services = SettingsServices::live();
    services.clipboard = &clipboard;
    services.folderChooser = &chooser;
    services.openDirectory = [](const QString& directory) { QDesktopServices::openUrl(QUrl::fromLocalFile(directory)); };
    auto* model = new SettingsViewModel(std::move(services));
    auto* view = new SettingsView(*model, parent);
    // Parenting the model to the view makes Qt delete the model together with the view.
    model->setParent(view);
    return view;
}

} // namespace kelvara::ui
