#pragma once

#include "core/dictation/HotkeyRules.h"
#include "core/store/DictationSettings.h"
#include "core/store/StoredEnums.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace kelvara {

class DatabaseManager;
class SettingsViewModel;
struct SettingsServices;

// The Speak section of the settings, over the view's shared state: the switch, the mode, the
// clean-up level (each edit saves the whole record at once) and the caption that says why clean-up
// cannot run. Main thread.
class SpeakSectionModel : public QObject {
    Q_OBJECT
public:
    SpeakSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent = nullptr);

    static inline const QString appleIntelligenceSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.Siri-Settings.extension");

    const DictationSettings& dictationSettings() const;
    const std::optional<QString>& cleanupUnavailableCaption() const;
    // Under the Mode row: a shortcut of modifiers alone starts Speak on the press and ends it on the
    // release whatever the mode, so with one the row says so; none otherwise.
    std::optional<QString> modeCaption() const;
    // The "Open Settings" link beside the caption: only for an Apple Intelligence caption whose
    // settings pane exists here.
    bool showsOpenSettingsLink() const;
    void openSettingsLink();

    // The three controls: each stores its value and saves the whole record.
    void setEnabled(bool enabled);
    void setActivationMode(DictationActivationMode mode);
    void setCleanupAggressiveness(DictationCleanupAggressiveness level);

    // Recomputes the caption: none when clean-up is off; LM Studio asks the server (the answer is
    // applied only while the engine is still LM Studio and clean-up still on); the on-device model
    // names its reason.
    void refreshCleanupAvailability();

    // Whether the configured LM Studio server answers within 2 s: false without an open database,
    // when the settings row cannot be read or names no LM Studio back end. Blocks; worker threads.
    static bool isLMStudioReachable(DatabaseManager& databases);

signals:
    void changed();

private:
    void saveDictationSettings(const DictationSettings& settings);

    SettingsViewModel& view_;
    const SettingsServices& services_;
    // Counts the availability questions: an answer counts only while its question is the latest,
    // so a slow answer about an earlier setting never overwrites a newer one.
    std::shared_ptr<std::atomic<quint64>> question_ = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace kelvara
