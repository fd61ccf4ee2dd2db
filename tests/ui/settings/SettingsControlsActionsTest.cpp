// The settings' check boxes and segments worked the way an assistive tool works them: through
// their accessible actions, which change the control without any click. The stored setting must
// follow the control every time, so that what shows and what is kept never disagree.

#include "SectionsFixture.h"
#include "core/settings/DetectionSectionModel.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/SpeakSectionView.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Runs the control's accessible "Toggle" action, as a screen reader's command does.
void toggleAccessibly(QAbstractButton* control)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << actions->actionNames().join(',').toStdString();
    actions->doAction(QAccessibleActionInterface::toggleAction());
}

QAbstractButton* segment(QWidget& view, const char* picker, const QString& title)
{
    for (auto* button : view.findChild<QWidget*>(QString::fromLatin1(picker))->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace

TEST(SettingsControlsActions, TheSpeakSectionsToggleActionsChangeTheStoredSettings)
{
    SectionsFixture f;
    f.hotkeys.setup();
    f.build();
    ui::SpeakSectionView view(f.speak());
    auto* enable = view.findChild<QCheckBox*>(QStringLiteral("enableSpeak"));
    ASSERT_NE(enable, nullptr);
    ASSERT_FALSE(f.dictationStore.load().isEnabled);

    struct Step {
        QString name;
        std::function<QAbstractButton*()> control;
        std::function<bool(const DictationSettings&)> stored;
    };
    const std::vector<Step> steps = {
        {QStringLiteral("Enable Speak on"), [&] { return enable; }, [](const DictationSettings& s) { return s.isEnabled; }},
        {QStringLiteral("Toggle"), [&] { return segment(view, "speakMode", QStringLiteral("Toggle")); },
         [](const DictationSettings& s) { return s.activationMode == DictationActivationMode::toggle; }},
        {QStringLiteral("Hold to Talk"), [&] { return segment(view, "speakMode", QStringLiteral("Hold to Talk")); },
         [](const DictationSettings& s) { return s.activationMode == DictationActivationMode::holdToTalk; }},
        {QStringLiteral("Heavy"), [&] { return segment(view, "cleanupLevel", QStringLiteral("Heavy")); },
         [](const DictationSettings& s) { return s.cleanupAggressiveness == DictationCleanupAggressiveness::heavy; }},
        {QStringLiteral("Enable Speak off"), [&] { return enable; }, [](const DictationSettings& s) { return !s.isEnabled; }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name.toStdString());
        QAbstractButton* control = step.control();
        ASSERT_NE(control, nullptr);
        toggleAccessibly(control);
        EXPECT_TRUE(step.stored(f.dictationStore.load()));
        EXPECT_TRUE(step.stored(f.speak().dictationSettings())) << "the section's state follows too";
    }
    // What shows is what is kept.
    const DictationSettings kept = f.dictationStore.load();
    EXPECT_EQ(enable->isChecked(), kept.isEnabled);
    EXPECT_TRUE(segment(view, "speakMode", QStringLiteral("Hold to Talk"))->isChecked());
    EXPECT_TRUE(segment(view, "cleanupLevel", QStringLiteral("Heavy"))->isChecked());
}

// A change the section makes itself (from another window, or a refused edit) shows in the box
// without being taken for the user's own edit and saved back.
TEST(SettingsControlsActions, ShowingTheStoredValueIsNoEdit)
{
    SectionsFixture f;
    f.hotkeys.setup();
    // Every save the section makes goes through here; the test's own writes go to the store.
    int saves = 0;
    SettingsServices services = f.services();
    const auto save = services.saveDictationSettings;
    services.saveDictationSettings = [&](const DictationSettings& settings) {
        ++saves;
        save(settings);
    };
    f.view = std::make_unique<SettingsViewModel>(services);
    ui::SpeakSectionView view(f.speak());
    auto* enable = view.findChild<QCheckBox*>(QStringLiteral("enableSpeak"));
    ASSERT_NE(enable, nullptr);

    // Both the box and a segment change with the reload.
    DictationSettings settings = f.dictationStore.load();
    ASSERT_NE(settings.activationMode, DictationActivationMode::toggle);
    settings.isEnabled = !settings.isEnabled;
    settings.activationMode = DictationActivationMode::toggle;
    f.dictationStore.save(settings);
    const int beforeReload = saves;
    f.view->onAppear();
    EXPECT_EQ(enable->isChecked(), settings.isEnabled);
    EXPECT_TRUE(segment(view, "speakMode", QStringLiteral("Toggle"))->isChecked());
    EXPECT_EQ(saves, beforeReload) << "showing the stored value saved it back";
    EXPECT_EQ(f.dictationStore.load().activationMode, DictationActivationMode::toggle);
    EXPECT_EQ(f.dictationStore.load().isEnabled, settings.isEnabled);
}

TEST(SettingsControlsActions, TheAutoDetectBoxsToggleActionChangesTheSetting)
{
    SectionsFixture f;
    bool autoRecord = true;
    SettingsServices services = f.services();
    services.autoRecordEnabled = [&] { return autoRecord; };
    services.setAutoRecordEnabled = [&](bool on) { autoRecord = on; };
    DetectionSectionModel model(services);
    ui::DetectionSectionView view(model);
    ASSERT_TRUE(view.autoDetect()->isChecked());
    toggleAccessibly(view.autoDetect());
    EXPECT_FALSE(autoRecord);
    toggleAccessibly(view.autoDetect());
    EXPECT_TRUE(autoRecord);
}
