#include "core/dictation/HotkeyManager.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/MainThread.h"
#include "core/dictation/DictationService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "platform/hotkeys/SystemHotkeys.h"
#include "core/notices/NotificationPanel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHotkeyManager, "com.kelvara.HotkeyManager")

namespace kelvara {

namespace {
QString unsupportedReason(const char* which)
{
    return QStringLiteral("%1 shortcut isn't supported by the system hotkey registrar.").arg(QLatin1String(which));
}

QString refusalReason(const char* which, const DictationHotkey& chord, HotkeyRefusal refusal)
{
    if (refusal == HotkeyRefusal::inUse)
        return QStringLiteral("%1 shortcut %2 is in use by another application.").arg(QLatin1String(which), chord.displayName());
    return unsupportedReason(which);
}

QString conflictReason(const DictationHotkey& listen)
{
    return QStringLiteral("Speak shortcut conflicts with ") + listen.displayName() + QStringLiteral(" (Listen pause / resume).");
}
} // namespace

HotkeyManager::HotkeyManager(HotkeyRegistering& registrar, ModifierKeySource* modifierSource,
                             std::function<DictationSettings()> settingsProvider,
                             std::function<DictationHotkey()> pauseHotkeyProvider, DictationHotkeyActions dictationActions,
                             MeetingHotkeyActions meetingActions,
                             std::function<void(const DictationServiceError&)> notifyDictationRefusal, QObject* parent)
    : QObject(parent),
      registrar_(registrar),
      modifierSource_(modifierSource),
      settingsProvider_(std::move(settingsProvider)),
      pauseHotkeyProvider_(std::move(pauseHotkeyProvider)),
      dictationActions_(std::move(dictationActions)),
      meetingActions_(std::move(meetingActions)),
      notifyDictationRefusal_(std::move(notifyDictationRefusal)),
      dictationHotkeyState_{false, DictationSettings::defaultSettings().hotkey.displayName(), true,
                            QStringLiteral("Speak shortcut isn't registered yet.")},
      pauseHotkeyState_{false, DictationHotkey::commandOptionP().displayName(), false,
                        QStringLiteral("Listen shortcut isn't registered yet.")}
{
}

HotkeyManager::~HotkeyManager()
{
    *alive_ = false;
}

void HotkeyManager::setup()
{
    setupPauseResumeHotkey();
    setupDictationHotkey();
}

void HotkeyManager::reloadDictationHotkey()
{
    dictationHotKey_.reset();
    teardownDictationModifierMonitors();
    setupDictationHotkey();
}

void HotkeyManager::reloadPauseHotkey()
{
    pauseHotKey_.reset();
    setupPauseResumeHotkey();
    reloadDictationHotkey();
}

DictationHotkey HotkeyManager::effectivePauseHotkey() const { return kelvara::effectivePauseHotkey(pauseHotkeyProvider_()); }

void HotkeyManager::setDictationState(DictationHotkeyRegistrationState state)
{
    dictationHotkeyState_ = std::move(state);
    emit dictationHotkeyStateChanged();
}

void HotkeyManager::setPauseState(DictationHotkeyRegistrationState state)
{
    pauseHotkeyState_ = std::move(state);
    emit pauseHotkeyStateChanged();
}

void HotkeyManager::setupPauseResumeHotkey()
{
    if (pauseHotKey_)
        return;
    const DictationHotkey saved = pauseHotkeyProvider_();
    const DictationHotkey effective = effectivePauseHotkey();
    const bool fallback = !(effective == saved);
    const auto key = hotKeyKey(effective.key);
    if (!key) {
        setPauseState({false, effective.displayName(), false, unsupportedReason("Listen")});
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto registration = registrar_.registerHotkey(*key, eventModifiers(effective), [this, alive] {
        if (alive.lock() && meetingActions_.togglePause)
            meetingActions_.togglePause();
    });
    // A refused chord holds nothing and is never shown as working.
    if (!registration.token) {
        setPauseState({false, effective.displayName(), fallback, refusalReason("Listen", effective, registration.refusal)});
        return;
    }
    pauseHotKey_ = std::move(registration.token);
    std::optional<QString> reason;
    if (fallback) {
        reason = QStringLiteral("Saved Listen shortcut ") + saved.displayName() + QStringLiteral(" isn't supported; using ") +
                 effective.displayName() + QStringLiteral(".");
    }
    setPauseState({true, effective.displayName(), fallback, reason});
}

void HotkeyManager::setupDictationHotkey()
{
    if (dictationHotKey_ || dictationModifierMonitor_)
        return;
    const DictationHotkey configured = settingsProvider_().hotkey;
    if (configured.isModifierOnly()) {
        setupModifierOnlyDictation(configured);
        return;
    }
    const DictationHotkey fallbackChord = DictationHotkey::fallbackChord();
    const DictationHotkey listen = effectivePauseHotkey();
    if (configured == listen) {
        setDictationState({false, configured.displayName(), configured == fallbackChord, conflictReason(listen)});
        return;
    }

    DictationHotkey chord = configured;
    if (!hotKeyKey(configured.key)) {
        if (configured == fallbackChord || !hotKeyKey(fallbackChord.key)) {
            setDictationState({false, configured.displayName(), configured == fallbackChord, unsupportedReason("Speak")});
            return;
        }
        qCCritical(lcHotkeyManager).noquote() << QStringLiteral("Dictation hotkey key '%1' unsupported; using fallback chord %2")
                                                     .arg(configured.key, fallbackChord.displayName());
        chord = fallbackChord;
        // The fallback may be the Listen shortcut itself.
        if (chord == listen) {
            setDictationState({false, chord.displayName(), true, conflictReason(listen)});
            return;
        }
    }

    std::weak_ptr<bool> alive = alive_;
    auto registration = registrar_.registerHotkey(
        *hotKeyKey(chord.key), eventModifiers(chord),
        [this, alive] {
            if (alive.lock())
                handleDictationKeyDown();
        },
        [this, alive] {
            if (alive.lock())
                handleDictationKeyUp();
        });
    const bool usesFallback = chord == fallbackChord;
    if (!registration.token) {
        setDictationState({false, chord.displayName(), usesFallback, refusalReason("Speak", chord, registration.refusal)});
        return;
    }
    dictationHotKey_ = std::move(registration.token);
    std::optional<QString> reason;
    if (usesFallback && configured == fallbackChord)
        reason = QStringLiteral("Right Alt hold-to-talk is not supported by chord registration; using ") +
                 fallbackChord.displayName() + QStringLiteral(".");
    else if (usesFallback)
        reason = QStringLiteral("Configured key '") + configured.key + QStringLiteral("' is not supported; using ") +
                 fallbackChord.displayName() + QStringLiteral(".");
    setDictationState({true, chord.displayName(), usesFallback, reason});
}

void HotkeyManager::setupModifierOnlyDictation(const DictationHotkey& hotkey)
{
    if (validateDictationHotkey(hotkey, effectivePauseHotkey()) != DictationHotkeyValidation::ok) {
        setDictationState({false, hotkey.displayName(), false,
                           QStringLiteral("A modifier-only shortcut needs at least two modifiers (e.g. Ctrl+Alt).")});
        return;
    }
    const quint32 required = eventModifiers(hotkey);
    std::weak_ptr<bool> alive = alive_;
    auto handler = [this, alive, required](quint32 flags) {
        if (!alive.lock())
            return;
        if ((flags & HotkeyModifierFlag::all) == required) {
            if (dictationModifierActive_)
                return;
            dictationModifierActive_ = true;
            beginModifierDictation();
        } else {
            if (!dictationModifierActive_)
                return;
            dictationModifierActive_ = false;
            endModifierDictation();
        }
    };
    dictationModifierMonitor_ = modifierSource_ ? modifierSource_->watch(handler) : nullptr;
    if (!dictationModifierMonitor_) {
        setDictationState({false, hotkey.displayName(), false, QStringLiteral("Modifier-only shortcuts need an X11 session.")});
        return;
    }
    setDictationState({true, hotkey.displayName(), false, std::nullopt});
}

void HotkeyManager::teardownDictationModifierMonitors()
{
    dictationModifierMonitor_.reset();
    dictationModifierActive_ = false;
}

void HotkeyManager::beginModifierDictation()
{
    runOperation(&DictationHotkeyActions::beginHoldToTalk, "Modifier dictation begin refused: %1",
                 "Modifier dictation begin failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return !active.has_value(); });
}

void HotkeyManager::endModifierDictation()
{
    runOperation(&DictationHotkeyActions::releaseHoldToTalk, "Modifier dictation release refused: %1",
                 "Modifier dictation release failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return active == DictationSessionMode::holdToTalk; });
}

void HotkeyManager::handleDictationKeyDown()
{
    // The mode at the moment of the press, not when the task runs.
    const DictationActivationMode mode = settingsProvider_().activationMode;
    const char* refused = "Dictation keydown refused: %1";
    const char* unexpected = "Dictation keydown failed unexpectedly: %1";
    if (mode == DictationActivationMode::holdToTalk) {
        runOperation(&DictationHotkeyActions::beginHoldToTalk, refused, unexpected,
                     [](std::optional<DictationSessionMode> active) { return !active.has_value(); });
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive, refused, unexpected] {
        if (!alive.lock())
            return;
        const auto active = dictationActions_.activeMode ? dictationActions_.activeMode() : std::nullopt;
        if (active == DictationSessionMode::toggle)
            runOperation(&DictationHotkeyActions::stopToggleDictation, refused, unexpected, nullptr);
        else if (!active)
            runOperation(&DictationHotkeyActions::startToggleDictation, refused, unexpected, nullptr);
    });
}

void HotkeyManager::handleDictationKeyUp()
{
    if (settingsProvider_().activationMode == DictationActivationMode::toggle)
        return;
    runOperation(&DictationHotkeyActions::releaseHoldToTalk, "Dictation keyup refused: %1",
                 "Dictation keyup failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return active == DictationSessionMode::holdToTalk; });
}

void HotkeyManager::runOperation(DictationHotkeyActions::Operation DictationHotkeyActions::*operation, const char* refusalText,
                                 const char* unexpectedText, std::function<bool(std::optional<DictationSessionMode>)> when)
{
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive, operation, refusalText, unexpectedText, when] {
        if (!alive.lock())
            return;
        if (when) {
            const auto active = dictationActions_.activeMode ? dictationActions_.activeMode() : std::nullopt;
            if (!when(active))
                return;
        }
        const auto& op = dictationActions_.*operation;
        if (!op)
            return;
        try {
            op([this, alive, refusalText](std::optional<DictationServiceError> error) {
                if (alive.lock() && error)
                    handleRefusal(*error, refusalText);
            });
        } catch (const DictationServiceError& error) {
            handleRefusal(error, refusalText);
        } catch (const std::exception& error) {
            qCCritical(lcHotkeyManager).noquote() << QString::fromLatin1(unexpectedText).arg(errorDescription(error));
            if (notifyDictationRefusal_)
                notifyDictationRefusal_(DictationServiceError::transcriptionFailed());
        }
    };
    // A run that is already a main-thread task (the toggle choice) goes on at once.
    if (!when) {
        run();
        return;
    }
    onMain(std::move(run));
}

void HotkeyManager::handleRefusal(const DictationServiceError& error, const char* refusalText)
{
    if (error.kind() != DictationServiceError::Kind::meetingRecordingActive)
        qCCritical(lcHotkeyManager).noquote() << QString::fromLatin1(refusalText).arg(error.description());
    if (notifyDictationRefusal_)
        notifyDictationRefusal_(error);
}

void HotkeyManager::showDictationRefusal(const DictationServiceError& error)
{
    if (error.kind() != DictationServiceError::Kind::meetingRecordingActive)
        return;
    QString body = error.description();
    if (body.isEmpty())
        body = QStringLiteral("Speak can't start right now.");
    NotificationPanel::shared().show(QStringLiteral("mic.slash.fill"), NoticeColor::systemOrange,
                                     QStringLiteral("Speak isn't available"), body, std::nullopt, nullptr, 5);
}

HotkeyManager& HotkeyManager::shared()
{
    static HotkeyManager* manager = new HotkeyManager(
        systemHotkeyRegistrar(), systemModifierKeySource(), [] { return DictationSettingsStore::standard().load(); },
        [] { return PauseHotkeyStore::standard().load(); }, DictationHotkeyActions::live(), MeetingHotkeyActions::live());
    return *manager;
}

DictationHotkeyActions DictationHotkeyActions::live()
{
    // Results are discarded; only a refusal reaches the handler.
    auto started = [](Done done) {
        return [done](SessionResult<QUuid> result) { done(result.ok() ? std::nullopt : std::optional(result.error())); };
    };
    auto finished = [](Done done) {
        return [done](SessionResult<QString> result) { done(result.ok() ? std::nullopt : std::optional(result.error())); };
    };
    return {[] { return DictationService::shared().activeMode(); },
            [started](Done done) { DictationService::shared().beginHoldToTalk(started(std::move(done))); },
            [finished](Done done) { DictationService::shared().releaseHoldToTalk(finished(std::move(done))); },
            [started](Done done) { DictationService::shared().startToggleDictation(started(std::move(done))); },
            [finished](Done done) { DictationService::shared().stopToggleDictation(finished(std::move(done))); }};
}

MeetingHotkeyActions MeetingHotkeyActions::live()
{
    return {[] { RecordingCoordinator::shared().togglePause(); }};
}

} // namespace kelvara
