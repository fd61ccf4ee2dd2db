#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

class AppEvents;
class DefaultsStore;
class NotificationPanel;

// The uninstall question and the closing message: modal dialogs in the program, a script in tests.
class UninstallAlert {
public:
    virtual ~UninstallAlert() = default;
    // "Uninstall Kelvara?" with "Cancel" as the default; true only for "Uninstall".
    virtual bool confirmUninstall() = 0;
    // Says the data is gone and the program itself stays; returns once the user has read it.
    virtual void showDataDeleted() = 0;

    static QString messageText() { return QStringLiteral("Uninstall Kelvara?"); }
    static QString informativeText()
    {
        return QStringLiteral("This will permanently delete all your meeting transcripts. This cannot be undone.");
    }
    static QString dataDeletedText()
    {
        return QStringLiteral("Kelvara's data has been deleted. To remove the program itself, uninstall it the way you installed it.");
    }
};

// Deleting the data folder: only a folder named "Kelvara" that is neither "/" nor the home folder,
// and never through a link.
namespace UninstallGuard {
// Why path may not be deleted, or none when it may.
std::optional<QString> refusal(const QString& path, const QString& homeFolder);
// Deletes the folder (a link is removed itself, its target left alone) without leaving its file
// system: a folder mounted inside stays as it is. False when refused or when something stayed.
bool deleteDataFolder(const QString& path, const QString& homeFolder);
} // namespace UninstallGuard

// The commands of the tray icon's utility menu. Main thread.
class UtilityMenuActions : public QObject {
    Q_OBJECT
public:
    // One entry per operation on other services; empty entries are skipped.
    struct Steps {
        std::function<void()> clearStaleWindowState;
        // Closes every window titled "Onboarding" or named "onboarding".
        std::function<void()> closeOnboardingWindows;
        std::function<void()> checkForUpdates;
        std::function<void()> reportIssue;
        std::function<void()> quit;
        // Uninstall, in this order.
        std::function<void()> resetCapture;
        std::function<void()> stopCallDetection;
        std::function<void()> stopProcessWatcher;
        std::function<void()> stopDictation;
        std::function<void()> closeDatabase;
        // Lines logged after this reach stderr only, so the log's deleted folder stays deleted.
        std::function<void()> closeLog;
    };

    // ownFolders: Kelvara's other folders that uninstall deletes with the data folder (its logs, its
    // diagnostics cache).
    UtilityMenuActions(DefaultsStore& defaults, AppEvents& events, NotificationPanel& panel, UninstallAlert& alert,
                       Steps steps, QString dataFolder, QString homeFolder, QStringList ownFolders = {},
                       QObject* parent = nullptr);

    // Forgets remembered window positions and says so for 8 s.
    void resetLayout();
    // Marks onboarding as not completed and asks for a fresh onboarding window.
    void redoSetup();
    void checkForUpdates();
    void reportIssue();
    // Asks first; on "Uninstall" the capture is reset without finishing its meeting (nothing is
    // transcribed or exported), detection, watcher and Speak stop, the database closes, the data
    // folder, the log and cache folders and the settings are deleted, one message says the program stays, and Kelvara quits.
    void uninstall();
    void quit();

private:
    DefaultsStore& defaults_;
    AppEvents& events_;
    NotificationPanel& panel_;
    UninstallAlert& alert_;
    Steps steps_;
    QString dataFolder_;
    QString homeFolder_;
    QStringList ownFolders_;
};

} // namespace kelvara
