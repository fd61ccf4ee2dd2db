#include "core/settings/SpeakSectionModel.h"

#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"
#include "core/common/TaskPool.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/llm/AppleIntelligenceAvailabilityChecker.h"
#include "core/llm/LMStudioLanguageModel.h"
#include "core/llm/SummarizationService.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"

#include <QPointer>

namespace kelvara {

namespace {
constexpr double reachabilityTimeoutSeconds = 2.0;
} // namespace

SpeakSectionModel::Collaborators SpeakSectionModel::live()
{
    return Collaborators{
        DictationSettingsStore::standard(),
        HotkeyManager::shared(),
        [] { return AppSetting::load().notesEngine; },
        [] { return AppleIntelligenceAvailabilityChecker::current(); },
        [](std::function<void(bool)> answer) {
            runTask([answer = std::move(answer)] {
                const bool reachable = isLMStudioReachable(DatabaseManager::shared());
                onMain([answer, reachable] { answer(reachable); });
            });
        },
        &SettingsLinks::canOpen,
        &SettingsLinks::open,
    };
}

SpeakSectionModel::SpeakSectionModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators))
{
    settings_ = c_.store.load();
    hotkeyState_ = c_.hotkeys.dictationHotkeyState();
    engine_ = c_.notesEngine ? c_.notesEngine() : NotesEngine::appleOnDevice;
}

bool SpeakSectionModel::showsOpenSettingsLink() const
{
    return caption_ && caption_->contains(QStringLiteral("Apple Intelligence")) && c_.canOpen &&
           c_.canOpen(appleIntelligenceSettingsURL);
}

void SpeakSectionModel::openSettingsLink()
{
    if (c_.openLink)
        c_.openLink(appleIntelligenceSettingsURL);
}

void SpeakSectionModel::setEnabled(bool enabled)
{
    settings_.isEnabled = enabled;
    saveDictationSettings();
}

void SpeakSectionModel::setActivationMode(DictationActivationMode mode)
{
    settings_.activationMode = mode;
    saveDictationSettings();
}

void SpeakSectionModel::setCleanupAggressiveness(DictationCleanupAggressiveness level)
{
    settings_.cleanupAggressiveness = level;
    saveDictationSettings();
    refreshCleanupAvailability();
}

void SpeakSectionModel::storeHotkey(const DictationHotkey& hotkey)
{
    settings_.hotkey = hotkey;
    c_.store.save(settings_);
    emit changed();
}

void SpeakSectionModel::setDictationHotkeyState(const DictationHotkeyRegistrationState& state)
{
    hotkeyState_ = state;
    emit changed();
}

void SpeakSectionModel::saveDictationSettings()
{
    c_.store.save(settings_);
    hotkeyState_ = c_.hotkeys.dictationHotkeyState();
    emit changed();
}

void SpeakSectionModel::reloadSettings()
{
    settings_ = c_.store.load();
    emit changed();
}

void SpeakSectionModel::reloadHotkeyState() { setDictationHotkeyState(c_.hotkeys.dictationHotkeyState()); }

void SpeakSectionModel::reloadNotesEngine()
{
    engine_ = c_.notesEngine ? c_.notesEngine() : NotesEngine::appleOnDevice;
    emit changed();
}

void SpeakSectionModel::refreshCleanupAvailability()
{
    if (settings_.cleanupAggressiveness == DictationCleanupAggressiveness::off) {
        caption_.reset();
        emit changed();
        return;
    }
    if (engine_ == NotesEngine::lmStudio) {
        if (!c_.lmStudioReachable)
            return;
        // Earlier probes are not cancelled: each answer is applied only if it still fits the state.
        c_.lmStudioReachable([self = QPointer<SpeakSectionModel>(this)](bool reachable) {
            if (!self || self->engine_ != NotesEngine::lmStudio ||
                self->settings_.cleanupAggressiveness == DictationCleanupAggressiveness::off)
                return;
            if (reachable)
                self->caption_.reset();
            else
                self->caption_ = QStringLiteral("Cleanup unavailable. LM Studio not reachable.");
            emit self->changed();
        });
        return;
    }
    const AppleIntelligenceAvailability availability =
        c_.onDeviceAvailability ? c_.onDeviceAvailability() : AppleIntelligenceAvailabilityChecker::current();
    if (const auto message = availability.message())
        caption_ = QStringLiteral("Cleanup unavailable. ") + *message;
    else
        caption_.reset();
    emit changed();
}

bool SpeakSectionModel::isLMStudioReachable(DatabaseManager& databases)
{
    const auto database = databases.databaseIfOpen();
    if (!database)
        return false;
    std::shared_ptr<LanguageModel> model;
    try {
        model = SummarizationService::configuredLanguageModel(*database);
    } catch (...) {
        return false;
    }
    auto* lmStudio = dynamic_cast<LMStudioLanguageModel*>(model.get());
    return lmStudio && lmStudio->checkReachability(reachabilityTimeoutSeconds);
}

} // namespace kelvara
