// The microphone pickers on the test PulseAudio server: a source that comes and goes.
#include "LiveAudio.h"
#include "SettingsRender.h"

#include "core/capture/MicrophoneManager.h"
#include "core/common/DefaultsStore.h"
#include "platform/audio/PulseDeviceList.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/settings/SettingsSections.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>

#include <optional>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

namespace {

// The command's output, none when it failed.
std::optional<QString> pactl(const QStringList& args)
{
    // Runs pactl synchronously with a 10 s limit. A timeout or non-zero exit records a non-fatal
    // failure with pactl's stderr and yields nullopt, so callers can assert on the result.
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << "pactl " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(SettingsLive, ASourceThatComesAndGoesIsFollowedByBothPickers)
{
    const LiveServer server = liveServer();
    KELVARA_REQUIRE_LIVE_SERVER(server);
    // Keeps the chosen microphone in a fresh temporary file, so the checks on the stored key see
    // only this test's writes.
    DefaultsStore defaults(makeTempDir() + QStringLiteral("/defaults.ini"));
    PulseDeviceList devices;
    MicrophoneManager mics(devices, defaults);
    RecordingSectionView settingsSection(mics);
    MicPickerWidget listenPicker(mics);
    const QString name = QStringLiteral("KelvaraLiveMic");

    // load-module prints the new module's index; on failure, value_or gives an empty string and
    // the assert below stops the test.
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                  QStringLiteral("source_name=kelvara_settings_live"),
                                  QStringLiteral("description=KelvaraLiveMic")})
                               .value_or(QString());
    ASSERT_FALSE(module.isEmpty());
    // If the test stops early, the destructor unloads the source. The module is cleared after the
    // explicit unload so that it is not unloaded twice.
    struct Unload {
        QString module;
        ~Unload()
        {
            if (!module.isEmpty())
                pactl({QStringLiteral("unload-module"), module});
        }
    } unload{module};

    // No refresh pressed: the manager follows the server by itself.
    ASSERT_TRUE(runUntil([&] {
        // Requires an index above 0 because index 0 holds another entry, shown later as "System
        // Default".
        return settingsSection.picker()->picker()->findText(name) > 0 && listenPicker.picker()->findText(name) > 0;
    }));
    const int index = listenPicker.picker()->findText(name);
    // Emits the picker's activated signal directly, as a user's pick would.
    listenPicker.picker()->activated(index);
    // The stored value is the source name, not its description.
    EXPECT_EQ(defaults.stringValue(MicrophoneManager::userDefaultsKey), QStringLiteral("kelvara_settings_live"));
    EXPECT_EQ(settingsSection.picker()->picker()->currentText(), name);
    EXPECT_EQ(settingsSection.usingLine()->text(), QStringLiteral("Using: ") + name);

    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), module}));
    unload.module.clear();
    ASSERT_TRUE(runUntil([&] { return listenPicker.picker()->findText(name) < 0 && settingsSection.picker()->picker()->findText(name) < 0; }));
    EXPECT_EQ(listenPicker.picker()->currentText(), QStringLiteral("System Default"));
    EXPECT_EQ(settingsSection.picker()->picker()->currentText(), QStringLiteral("System Default"));
    // Once the source is gone, both pickers fall back to "System Default" and the stored choice is
    // removed.
    EXPECT_FALSE(defaults.contains(MicrophoneManager::userDefaultsKey));
}
