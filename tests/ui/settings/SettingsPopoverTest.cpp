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
#include "support/PopoverChecks.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/settings/PermissionsSectionView.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/SpeakSectionView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/ListenTabView.h"
#include "ui/shell/PopoverWindow.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

// Builds a real popover over fake devices and shell services. It photographs the Listen tab's
// picker closed and open, then switches to the Settings tab and scrolls each section into view to
// check its width and clipping. It ends by pressing Redo Setup.
TEST(SettingsPopover, TheTabHoldsTheSectionsAboveItsCommandsAndTheListenTabHasThePicker)
{
    SettingsFixture f;
    // Two fake devices; the picker is expected to list one entry beyond them.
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
    // Counts calls to the redo callback so the button press at the end can be checked.
    SettingsTabContext settings{world.recording, [&] { ++redo; }, {}, {}, {}, {}};
    settings.makeSettingsView = [&](QWidget* parent) -> QWidget* {
        auto* model = new SettingsViewModel(f.services());
        auto* view = new SettingsView(*model, parent);
        // The model is parented to the view so it is deleted with the view.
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

    // The picker's list, open, is in the popover's dark look too.
    QImage withList;
    QColor listFill;
    // The open list is its own top-level window, so it is grabbed separately and painted onto the
    // window shot at its offset.
    picker->picker()->showPopup();
    processEvents();
    {
        QWidget* list = picker->picker()->view()->window();
        const QImage listShot = list->grab().toImage();
        // Samples 6 px in from the list's bottom-right corner, away from item text. Lightness runs
        // 0 to 255, and under 110 counts as dark.
        listFill = listShot.pixelColor(listShot.width() - 6, listShot.height() - 6);
        withList = window.grab().toImage();
        QPainter painter(&withList);
        painter.drawImage(list->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), listShot);
        painter.end();
        picker->picker()->hidePopup();
    }
    EXPECT_LT(listFill.lightness(), 110) << listFill.name().toStdString();
    const QImage closed = window.grab().toImage();
    // A point 40 px in from the closed picker's right edge at half its height, mapped into window
    // coordinates.
    const QPoint inside = picker->picker()->mapTo(&window, QPoint(picker->picker()->width() - 40, picker->picker()->height() / 2));
    EXPECT_LT(closed.pixelColor(inside).lightness(), 110) << "the closed picker is dark";
    withList.save(settingsArtifactsDir() + QStringLiteral("/popover-listen-picker-open.png"));

    // Clears the recorded reads first, so that a "projects" read afterwards can only come from
    // showing the Settings tab.
    f.clearReads();
    world.state.setSelectedTab(2);
    processEvents();
    EXPECT_TRUE(f.reads().contains(QStringLiteral("projects"))); // selecting the tab is its appearance
    ASSERT_TRUE(window.findChild<SettingsView*>());
    window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-settings-top.png"));

    // Each section where the popover shows it, at the width the popover gives it.
    QScrollArea* page = popoverPage(&window);
    ASSERT_TRUE(page);
    const std::pair<QWidget*, const char*> sections[] = {
        {window.findChild<SpeakSectionView*>(), "speak"},
        {window.findChild<PermissionsSectionView*>(), "permissions"},
        {window.findChild<RecordingSectionView*>(), "recording"},
        {window.findChild<FoldersSectionView*>(), "folders"},
        {window.findChild<FeedbackSectionView*>(), "feedback"},
    };
    for (const auto& [section, name] : sections) {
        ASSERT_TRUE(section) << name;
        // Zero margins scroll just far enough to bring the section into view before it is
        // measured.
        page->ensureWidgetVisible(section, 0, 0);
        processEvents();
        // Each section must fit the width the tab gives it.
        EXPECT_EQ(section->width() <= tabWidth(page), true) << name;
        expectNothingCutOff(page, name);
        window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-settings-%1.png").arg(QLatin1String(name)));
    }
    // Without a feedback service in the build the form can't be typed into.
    auto* feedback = window.findChild<FeedbackSectionView*>();
    EXPECT_TRUE(feedback->messageField()->isReadOnly());
    EXPECT_FALSE(feedback->messageField()->isEnabled());
    // Scrolls every scroll area to its end for the bottom screenshot.
    for (QScrollArea* area : window.findChildren<QScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    processEvents();
    window.grab().save(settingsArtifactsDir() + QStringLiteral("/popover-settings-bottom.png"));

    // Redo Setup stays where it was, below the sections.
    QPushButton* redoButton = nullptr;
    // Finds the button by its visible text; if several match, the last one wins.
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Redo Setup…"))
            redoButton = b;
    ASSERT_TRUE(redoButton);
    redoButton->click();
    EXPECT_EQ(redo, 1);
    // Releases the fake system audio and waits for the shared task pool, so no background task is
    // still running when the locals are destroyed.
    f.systemAudio.releaseAll();
    taskPool().waitForDone();
}
