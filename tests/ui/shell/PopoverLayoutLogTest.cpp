#include "ShellFakes.h"

#include "core/common/Logging.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/PopoverModel.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "support/TestSupport.h"
#include "ui/shell/PopoverWindow.h"

#include <QFile>
#include <QLoggingCategory>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

// Every layout pass of the popover knows where each control landed; scripted runs read that to
// click, while in a user's log (and the report made from it) it would be most of the lines. It is
// written only when its category is switched on.
TEST(PopoverLayoutLog, WhereControlsSitIsLoggedOnlyWhenSwitchedOn)
{
    Logging::install();
    const struct {
        const char* rules;
        bool layoutLines;
    } cases[] = {
        {"", false},
        // The view's own debug lines do not bring the layout along.
        {"com.kelvara.MenuBarContentView.debug=true", false},
        {"com.kelvara.MenuBarContentView.layout.debug=true", true},
        {"*.layout.debug=true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
        QFile::remove(Logging::logFilePath());

        ShellWorld world;
        world.defaults->setBool(QStringLiteral("onboarding.completed"), true);
        FakeNotificationAuthorization notifications;
        notifications.current = {NotificationAuthorization::Status::authorized, NotificationAuthorization::AlertStyle::alert};
        PopoverModel model(world.state, world.recording, *world.defaults, notifications, world.services(), PopoverModel::Hooks{});
        ListenTabModel listen(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, world.services());
        {
            PopoverWindow window(PopoverWindow::Mode::window, model, listen, world.state,
                                 RecordsTabContext{world.router, world.recording, world.services(), &world.clock},
                                 SettingsTabContext{world.recording, {}, {}, [] { return true; }, [] {}, {}}, [] {});
            window.show();
            for (int i = 0; i < 5; ++i)
                processEvents();
            window.resize(window.size() + QSize(0, 40));
            for (int i = 0; i < 5; ++i)
                processEvents();
        }

        QFile file(Logging::logFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(log.contains(QStringLiteral("Popover shown"))) << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("control \"Start Listening\" at ")), c.layoutLines) << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("record button at ")), c.layoutLines) << log.toStdString();
    }
    QLoggingCategory::setFilterRules(QString());
}
