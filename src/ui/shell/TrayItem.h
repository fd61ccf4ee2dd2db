#pragma once

#include "core/shell/MenuBarIconModel.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

namespace kelvara::ui {

// The tray icon: its image follows MenuBarIconModel; a click opens the popover, a right-click or
// an Alt-click the utility menu.
class TrayItem : public QObject {
    Q_OBJECT
public:
    TrayItem(MenuBarIconModel& model, std::function<void(const QRect& iconRect)> openPopover, std::function<void()> quit,
             QObject* parent = nullptr);
    ~TrayItem() override;

    // The tray image for an icon decision: the symbol at 16 points (the asset at 18), tinted blue
    // or red, or as a template in one neutral colour.
    static QIcon render(const MenuBarIcon& icon);
    // The utility menu, titled "Kelvara"; only Quit works in this build.
    static QMenu* makeUtilityMenu(std::function<void()> quit);

    void show();
    QRect geometry() const;
    QSystemTrayIcon& icon() { return tray_; }

private:
    void showUtilityMenu();

    MenuBarIconModel& model_;
    std::function<void(const QRect&)> openPopover_;
    std::function<void()> quit_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> menu_;
};

} // namespace kelvara::ui
