/*
 * Checks the settings view's skeleton and one path widget. The section slots sit in the layout in
 * enum order, and a slot given a null widget stays hidden. Showing the view counts as an
 * appearance that reads projects. A long path is elided in the middle and shown whole at its
 * preferred width.
 */
#include "SettingsRender.h"
#include "SettingsTestSupport.h"

#include "ui/settings/ElidedPathLink.h"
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
    // Each slot's layout index must be greater than the previous one, which pins slots to enum
    // order.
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
    // Earlier reads are cleared, so only reads caused by showing the view count.
    f.clearReads();
    view.show();
    processEvents();
    EXPECT_TRUE(f.reads().contains(QStringLiteral("projects")));
}

TEST(SettingsViewUi, ALongPathIsShortenedInTheMiddle)
{
    const QString path = QStringLiteral("/home/ann/Documents/Work/Clients/Very Long Client Name Incorporated/Exports/Transcripts");
    ElidedPathLink link(path, ShellStyle::font(ShellStyle::TextStyle::caption), Qt::white);
    // 160 points is too narrow for the path, which forces elision. The ellipsis, U+2026, lands
    // between the kept start and end.
    link.resize(160, link.sizeHint().height());
    const QString shown = link.shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Transcripts")));
    link.resize(link.sizeHint());
    EXPECT_EQ(link.shownText(), path);
}
