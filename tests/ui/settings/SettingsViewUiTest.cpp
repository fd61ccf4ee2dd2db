#include "SettingsRender.h"
#include "SettingsTestSupport.h"

#include "ui/settings/SettingsView.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

TEST(SettingsViewUi, SectionsStackInOrderAndEmptyPlacesTakeNoRoom)
{
    SettingsFixture f;
    auto model = f.makeModel();
    SettingsView view(*model);
    auto* layout = static_cast<QVBoxLayout*>(view.layout());
    int previous = -1;
    for (int i = 0; i < settingsSectionCount; ++i) {
        const int at = layout->indexOf(view.slot(SettingsSection(i)));
        EXPECT_GT(at, previous) << i;
        previous = at;
    }
    view.setSectionWidget(SettingsSection::speak, new QLabel(QStringLiteral("Speak")));
    view.setSectionWidget(SettingsSection::shortcuts, nullptr);
    renderSettings(&view, QStringLiteral("skeleton.png"));
    EXPECT_TRUE(view.slot(SettingsSection::speak)->isVisible());
    EXPECT_FALSE(view.slot(SettingsSection::shortcuts)->isVisible());
}

TEST(SettingsViewUi, ShowingTheViewIsAnAppearance)
{
    SettingsFixture f;
    auto model = f.makeModel();
    SettingsView view(*model);
    f.clearReads();
    view.show();
    processEvents();
    EXPECT_TRUE(f.reads().contains(QStringLiteral("projects")));
}
