/*
 * Edits the Speak settings record through the shared settings view and works out the caption that
 * says why clean-up cannot run. Each setter copies the whole record, changes one field and passes
 * it to saveDictationSettings. That writes the view, calls the optional save service and refreshes
 * the hotkey state. Changing the clean-up level also recomputes availability. Off clears the
 * caption, the local server engine is probed asynchronously behind a shared question counter, and
 * the on-device model answers at once. The static reachability check is a separate blocking probe
 * that uses no instance state.
 */
#include "core/settings/SpeakSectionModel.h"

#include "core/llm/LMStudioLanguageModel.h"
#include "core/llm/SummarizationService.h"
#include "core/settings/SettingsViewModel.h"
#include "core/store/DatabaseManager.h"

#include <QPointer>

namespace kelvara {

namespace {
// Passed to checkReachability as the probe's timeout in seconds.
constexpr double reachabilityTimeoutSeconds = 2.0;
} // namespace

SpeakSectionModel::SpeakSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent)
    : QObject(parent), view_(view), services_(services)
{
    connect(&view_, &SettingsViewModel::changed, this, &SpeakSectionModel::changed);
}

const DictationSettings& SpeakSectionModel::dictationSettings() const { return view_.dictationSettings(); }

const std::optional<QString>& SpeakSectionModel::cleanupUnavailableCaption() const { return view_.cleanupUnavailableCaption(); }

std::optional<QString> SpeakSectionModel::modeCaption() const
{
    const DictationHotkey& hotkey = view_.dictationSettings().hotkey;
    // A shortcut with a key gets no caption, because both modes work with it.
    if (!hotkey.isModifierOnly())
        return std::nullopt;
    return QStringLiteral("A shortcut of modifiers alone (%1) always works as Hold to Talk; Toggle needs a shortcut with a key.")
        .arg(hotkey.displayName());
}

// The link is shown only when a caption exists, mentions the model by that phrase, and a link
// service exists and reports that the pane can open; any missing piece gives false.
bool SpeakSectionModel::showsOpenSettingsLink() const
{
    const auto& caption = view_.cleanupUnavailableCaption();
    // The on-device model's captions name it; LM Studio's caption does not.
    return caption && caption->contains(QStringLiteral("language model")) && services_.canOpenSettingsLink &&
           services_.canOpenSettingsLink(appleIntelligenceSettingsURL);
}

void SpeakSectionModel::openSettingsLink()
{
    if (services_.openSettingsLink)
        services_.openSettingsLink(appleIntelligenceSettingsURL);
}

void SpeakSectionModel::setEnabled(bool enabled)
{
    DictationSettings settings = view_.dictationSettings();
    settings.isEnabled = enabled;
    saveDictationSettings(settings);
}

void SpeakSectionModel::setActivationMode(DictationActivationMode mode)
{
    DictationSettings settings = view_.dictationSettings();
    settings.activationMode = mode;
    saveDictationSettings(settings);
}

void SpeakSectionModel::setCleanupAggressiveness(DictationCleanupAggressiveness level)
{
    DictationSettings settings = view_.dictationSettings();
    settings.cleanupAggressiveness = level;
    saveDictationSettings(settings);
    // Refreshed after the save, so the check reads the new level from the view.
    refreshCleanupAvailability();
}

void SpeakSectionModel::saveDictationSettings(const DictationSettings& settings)
{
    view_.setDictationSettings(settings);
    if (services_.saveDictationSettings)
        services_.saveDictationSettings(settings);
    // The hotkey state is read again after each save, whichever field changed.
    if (services_.dictationHotkeyState)
        view_.setDictationHotkeyState(services_.dictationHotkeyState());
}

void SpeakSectionModel::refreshCleanupAvailability()
{
    // The counter goes up before any branch, including the off branch, so every probe still
    // running becomes stale. Example: a probe is asked as question 3, then clean-up is turned off;
    // the counter becomes 4 and the answer to 3 is dropped.
    const quint64 asked = ++*question_;
    if (view_.dictationSettings().cleanupAggressiveness == DictationCleanupAggressiveness::off) {
        view_.setCleanupUnavailableCaption(std::nullopt);
        return;
    }
    if (view_.selectedNotesEngine() == NotesEngine::lmStudio) {
        // Without a probe service the existing caption is left as it is.
        if (!services_.checkLMStudioReachable)
            return;
        // Earlier probes are not cancelled; their answers are dropped once a newer question was asked.
        services_.checkLMStudioReachable([view = QPointer<SettingsViewModel>(&view_), question = question_, asked](bool reachable) {
            // The engine and the level are checked again when the answer arrives, because either
            // may have changed while the probe ran.
            if (!view || *question != asked || view->selectedNotesEngine() != NotesEngine::lmStudio ||
                view->dictationSettings().cleanupAggressiveness == DictationCleanupAggressiveness::off)
                return;
            view->setCleanupUnavailableCaption(reachable ? std::nullopt
                                                         : std::optional<QString>(QStringLiteral(
                                                               "Cleanup unavailable. LM Studio not reachable.")));
        });
        return;
    }
    const AppleIntelligenceAvailability availability =
        services_.onDeviceModelAvailability ? services_.onDeviceModelAvailability() : AppleIntelligenceAvailability::available();
    // Only a reason message produces a caption, prefixed with the unavailable sentence.
    if (const auto message = availability.message())
        view_.setCleanupUnavailableCaption(QStringLiteral("Cleanup unavailable. ") + *message);
    else
        view_.setCleanupUnavailableCaption(std::nullopt);
}

bool SpeakSectionModel::isLMStudioReachable(DatabaseManager& databases)
{
    // No probe is made without an open database.
    const auto database = databases.databaseIfOpen();
    if (!database)
        return false;
    std::shared_ptr<LanguageModel> model;
    // Any exception while reading the configured model counts as unreachable.
    try {
        model = SummarizationService::configuredLanguageModel(*database);
    } catch (...) {
        return false;
    }
    // The cast gives null for any other back end or a null model, and the && then returns false
    // without probing.
    auto* lmStudio = dynamic_cast<LMStudioLanguageModel*>(model.get());
    return lmStudio && lmStudio->checkReachability(reachabilityTimeoutSeconds);
}

} // namespace kelvara
