#pragma once

#include "core/shell/MenuBarIconModel.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QLoggingCategory;
class QMenu;

namespace kelvara::ui {

// The utility menu's commands; an empty one shows disabled.
struct UtilityMenuCommands {
    std::function<void()> resetLayout;
    std::function<void()> redoSetup;
    std::function<void()> checkForUpdates;
    std::function<void()> reportIssue;
    std::function<void()> uninstall;
    std::function<void()> quit;
};

// The tray icon: its image follows MenuBarIconModel; a click opens the popover, a right-click or
// an Alt-click the utility menu.
class TrayItem : public QObject {
    Q_OBJECT
public:
    TrayItem(MenuBarIconModel& model, std::function<void(const QRect& iconRect)> openPopover, UtilityMenuCommands commands,
             QObject* parent = nullptr);
    ~TrayItem() override;

    // The tray image for an icon decision: the symbol at 16 points (the asset at 18), tinted blue
    // or red, or as a template in one neutral colour.
    static QIcon render(const MenuBarIcon& icon);
    // The utility menu, titled "Kelvara". A command runs once the menu has closed.
    static QMenu* makeUtilityMenu(const UtilityMenuCommands& commands);
    // For scripted runs that click a menu's commands as a user would: where each of them is on
    // screen, at debug level in category, once the open menu has been placed.
    static void logMenuItems(const QMenu& menu, const QLoggingCategory& category);

    // Whether a tray host takes our icon now. Qt decides once, at its first question, whether the
    // desktop has a D-Bus tray, and keeps that answer for good; so off X11 (which Qt looks at
    // afresh each time) Qt is asked only once the tray's watcher (watcherService) is on the bus and
    // says a host has registered with it, which a panel does a moment after the watcher appears.
    static bool hostAvailable();
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    void show();
    QRect geometry() const;
    QSystemTrayIcon& icon() { return tray_; }

private:
    void showUtilityMenu();

    MenuBarIconModel& model_;
    std::function<void(const QRect&)> openPopover_;
    UtilityMenuCommands commands_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> menu_;
};

// Tells when the D-Bus tray's watcher says a host has registered with it (a panel's tray that
// has come up), whenever that watcher appears on the session bus. Main thread.
class TrayHostRegistrations : public QObject {
    Q_OBJECT
public:
    explicit TrayHostRegistrations(QObject* parent = nullptr);

signals:
    void hostRegistered();

private slots:
    void onHostRegistered();
};

} // namespace kelvara::ui
