// The Settings tab and the Listen tab's picker inside the real popover.
#include "SettingsRender.h"
#include "SettingsTestSupport.h"
#include "ShellFakes.h"

#include "core/common/AppEvents.h"
#include "core/common/TaskPool.h"
#include "core/shell/AppController.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/PopoverModel.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/ListenTabView.h"
#include "ui/shell/PopoverWindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

TEST(SettingsPopover, TheTabHoldsTheSectionsAboveItsCommandsAndTheListenTabHasThePicker)
{
    SettingsFixture f;
    f.devices.setDevices({{1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1},
                          {2, QStringLiteral("USB Headset"), QStringLiteral("usb"), 1}});
    f.mics->refresh();
    ShellWorld world;
    world.defaults->setBool(QStringLiteral("onboarding.completed"), true);
    FakeNotificationAuthorization notifications;
    notifications.current = {NotificationAuthorization::Status::authorized, NotificationAuthorization::AlertStyle::alert};
    AppEvents events;
    AppController controller(world.state, world.recording, *world.defaults, world.clock, events, AppController::Steps{},
                             world.services().updateTitle);
    PopoverModel popoverModel(world.state, world.recording, *world.defaults, notifications, world.services(), PopoverModel::Hooks{});
    ListenTabModel listen(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, world.services());
    int redo = 0;
    SettingsTabContext settings{world.recording, [&] { ++redo; }, {}};
    settings.makeSettingsView = [&](QWidget* parent) -> QWidget* {
        auto* model = new SettingsViewModel(f.services());
        auto* view = new SettingsView(*model, parent);
        model->setParent(view);
        return view;
    };
    PopoverWindow window(PopoverWindow::Mode::window, popoverModel, listen, world.state,
                         RecordsTabContext{world.router, world.recording, world.services()}, settings, [] {});
    window.listenTab()->setMicrophones(*f.mics);
    window.show();
    processEvents();

    auto* picker = static_cast<MicPickerWidget*>(window.listenTab()->micPicker());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->picker()->count(), 3);
    window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-listen-picker.png"));

    f.clearReads();
    world.state.setSelectedTab(2);
    processEvents();
    EXPECT_TRUE(f.reads().contains(QStringLiteral("projects"))); // selecting the tab is its appearance
    ASSERT_TRUE(window.findChild<SettingsView*>());
    window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-settings-top.png"));
    for (QScrollArea* area : window.findChildren<QScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    processEvents();
    window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-settings-bottom.png"));

    // Redo Setup stays where it was, below the sections.
    QPushButton* redoButton = nullptr;
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Redo Setup…"))
            redoButton = b;
    ASSERT_TRUE(redoButton);
    redoButton->click();
    EXPECT_EQ(redo, 1);
    f.systemAudio.releaseAll();
    taskPool().waitForDone();
}
