/*
 * Registers the Listen and Speak system shortcuts and turns their presses into recording or
 * dictation operations. Listen and keyed Speak chords go through the injected registrar; a
 * modifier-only Speak chord goes through the modifier watcher instead. Each setup step works out
 * which chord is actually used (saved, fallback or refused) and records a registration state,
 * announced by a changed signal. A later desktop answer may replace that state. Presses go through
 * runOperation or toggleDictation, which run the chosen operation on the main thread and send
 * refusals to the injected handler, and every callback holds alive_ weakly so it does nothing once
 * the manager is gone.
 */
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
// The generic text, also used by refusalReason for every refusal other than inUse.
QString unsupportedReason(const char* which)
{
    return QStringLiteral("%1 shortcut isn't supported by the system hotkey registrar.").arg(QLatin1String(which));
}

// Only an inUse refusal names the chord, for example "Speak shortcut Ctrl+Alt+D is in use by
// another application."; any other refusal gets the unsupported text.
QString refusalReason(const char* which, const DictationHotkey& chord, HotkeyRefusal refusal)
{
    if (refusal == HotkeyRefusal::inUse)
        return QStringLiteral("%1 shortcut %2 is in use by another application.").arg(QLatin1String(which), chord.displayName());
    return unsupportedReason(which);
}

// The row says so until the desktop answers; a desktop may first ask the user to confirm.
QString registeringReason(const char* which)
{
    return QStringLiteral("Registering the %1 shortcut with the desktop…").arg(QLatin1String(which));
}

QString boundReason(const QString& trigger)
{
    return QStringLiteral("Your desktop bound this shortcut to %1.").arg(trigger);
}

QString unboundReason(const char* which)
{
    return QStringLiteral("The desktop didn't bind the %1 shortcut.").arg(QLatin1String(which));
}

QString noKeyYetReason(const char* which)
{
    return QStringLiteral("The desktop hasn't assigned a key to the %1 shortcut yet; choose one in its keyboard settings.")
        .arg(QLatin1String(which));
}

// What a shortcut that asked the desktop for chord is once the desktop has answered.
DictationHotkeyRegistrationState answeredState(const char* which, const HotkeyAnswer& answer, const DictationHotkey& chord,
                                               bool usesFallback)
{
    // An unbound answer leaves the shortcut unregistered and shows the chord that was requested.
    if (!answer.bound)
        return {false, chord.displayName(), usesFallback, unboundReason(which)};
    // The trigger the desktop chose is the one that works, whatever was asked for.
    if (answer.trigger.isEmpty())
        return {true, chord.displayName(), usesFallback, noKeyYetReason(which)};
    return {true, answer.trigger, usesFallback, boundReason(answer.trigger)};
}

// Used both when the configured Speak chord equals the effective Listen chord and when the
// fallback chord does.
QString conflictReason(const DictationHotkey& listen)
{
    return QStringLiteral("Speak shortcut conflicts with ") + listen.displayName() + QStringLiteral(" (Listen pause / resume).");
}
} // namespace

// Both states start unregistered until setup runs: Speak shows the default settings' chord with
// the fallback flag set, and Listen shows commandOptionP's name.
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

// Listen is set up first, then Speak; each step returns at once while its shortcut is still held,
// so a second setup call registers nothing new.
void HotkeyManager::setup()
{
    setupPauseResumeHotkey();
    setupDictationHotkey();
}

void HotkeyManager::reloadDictationHotkey()
{
    // The token must be dropped first, because setupDictationHotkey returns early while a token or
    // modifier monitor is held.
    dictationHotKey_.reset();
    // Also clears the active and interrupted flags, so a chord still held under the old watch
    // cannot block the new one.
    teardownDictationModifierMonitors();
    setupDictationHotkey();
}

void HotkeyManager::reloadPauseHotkey()
{
    pauseHotKey_.reset();
    setupPauseResumeHotkey();
    // Speak is reloaded as well, because its collision and fallback checks compare against the
    // effective Listen chord, which may just have changed.
    reloadDictationHotkey();
}

// The saved chord when isRegistrablePauseChord accepts it, otherwise commandOptionP.
DictationHotkey HotkeyManager::effectivePauseHotkey() const { return kelvara::effectivePauseHotkey(pauseHotkeyProvider_()); }

// Emits on every call, even when the new state equals the old one.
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
    // True only when the saved chord was not registrable and commandOptionP replaced it; for
    // example, a saved chord with no modifiers gives fallback true.
    const bool fallback = !(effective == saved);
    const auto key = hotKeyKey(effective.key);
    if (!key) {
        setPauseState({false, effective.displayName(), false, unsupportedReason("Listen")});
        return;
    }
    // The fallback note is shown only when registration finishes at once (the last line); a
    // pending registration shows the answered text instead.
    std::optional<QString> reason;
    if (fallback) {
        reason = QStringLiteral("Saved Listen shortcut ") + saved.displayName() + QStringLiteral(" isn't supported; using ") +
                 effective.displayName() + QStringLiteral(".");
    }
    std::weak_ptr<bool> alive = alive_;
    auto registration = registrar_.registerShortcut(
        listenPurpose(), *key, eventModifiers(effective),
        [this, alive] {
            // togglePause may be empty, for example in an injected MeetingHotkeyActions, so the
            // press is ignored.
            if (alive.lock() && meetingActions_.togglePause)
                meetingActions_.togglePause();
        },
        {},
        [this, alive, effective, fallback](const HotkeyAnswer& answer) {
            if (!alive.lock())
                return;
            // Dropping the token on an unbound answer lets a later setupPauseResumeHotkey try
            // again, since it returns early while pauseHotKey_ is set.
            if (!answer.bound)
                pauseHotKey_.reset();
            // When the desktop reports no service, the state uses the no-service guidance rather
            // than the unbound text.
            if (answer.noService)
                setPauseState({false, effective.displayName(), fallback, noShortcutReason("Listen", HotkeyRefusal::unsupported, effective, false)});
            else
                setPauseState(answeredState("Listen", answer, effective, fallback));
        });
    // A refused chord holds nothing and is never shown as working.
    if (!registration.token) {
        setPauseState({false, effective.displayName(), fallback, noShortcutReason("Listen", registration.refusal, effective, false)});
        return;
    }
    pauseHotKey_ = std::move(registration.token);
    // The token is kept so the desktop's answer can still arrive; the trailing true marks the
    // state as waiting for it.
    if (registration.pending) {
        setPauseState({false, effective.displayName(), fallback, registeringReason("Listen"), true});
        return;
    }
    setPauseState({true, effective.displayName(), fallback, reason});
}

void HotkeyManager::setupDictationHotkey()
{
    // Either a registered key or a modifier watch counts as holding Speak, so both must be
    // released before it registers again.
    if (dictationHotKey_ || dictationModifierMonitor_)
        return;
    const DictationHotkey configured = settingsProvider_().hotkey;
    // Modifier-only chords never reach the registrar; the modifier watcher handles them.
    if (configured.isModifierOnly()) {
        setupModifierOnlyDictation(configured);
        return;
    }
    const DictationHotkey fallbackChord = DictationHotkey::fallbackChord();
    const DictationHotkey listen = effectivePauseHotkey();
    // A chord equal to Listen is refused before any fallback is tried; the third field here only
    // records whether the configured chord is the fallback itself.
    if (configured == listen) {
        setDictationState({false, configured.displayName(), configured == fallbackChord, conflictReason(listen)});
        return;
    }

    DictationHotkey chord = configured;
    // An unsupported key falls back to fallbackChord, unless the configured chord already is the
    // fallback or the fallback's key is unsupported too, in which case Speak stays unregistered.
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

    // True both when the fallback replaced the configured chord and when the configured chord was
    // the fallback all along.
    const bool usesFallback = chord == fallbackChord;
    std::optional<QString> reason;
    // Two notes: one when the configured chord already is the fallback, one naming the configured
    // key that was replaced.
    if (usesFallback && configured == fallbackChord)
        reason = QStringLiteral("Right Alt hold-to-talk is not supported by chord registration; using ") +
                 fallbackChord.displayName() + QStringLiteral(".");
    else if (usesFallback)
        reason = QStringLiteral("Configured key '") + configured.key + QStringLiteral("' is not supported; using ") +
                 fallbackChord.displayName() + QStringLiteral(".");
    std::weak_ptr<bool> alive = alive_;
    auto registration = registrar_.registerShortcut(
        speakPurpose(), *hotKeyKey(chord.key), eventModifiers(chord),
        [this, alive] {
            // Both key-down and key-up are forwarded; handleDictationKeyUp ignores the release in
            // toggle mode.
            if (alive.lock())
                handleDictationKeyDown();
        },
        [this, alive] {
            if (alive.lock())
                handleDictationKeyUp();
        },
        [this, alive, chord, usesFallback](const HotkeyAnswer& answer) {
            if (!alive.lock())
                return;
            // As for Listen, an unbound answer drops the token so a reload can register again.
            if (!answer.bound)
                dictationHotKey_.reset();
            // Read when the answer arrives; it only changes the no-service text.
            const bool holdToTalk = settingsProvider_().activationMode == DictationActivationMode::holdToTalk;
            if (answer.noService)
                setDictationState({false, chord.displayName(), usesFallback, noShortcutReason("Speak", HotkeyRefusal::unsupported, chord, holdToTalk)});
            else
                setDictationState(answeredState("Speak", answer, chord, usesFallback));
        });
    if (!registration.token) {
        // The settings are read again here, because the pending callback above reads them only
        // when the desktop answers.
        const bool holdToTalk = settingsProvider_().activationMode == DictationActivationMode::holdToTalk;
        setDictationState({false, chord.displayName(), usesFallback,
                           noShortcutReason("Speak", registration.refusal, chord, holdToTalk)});
        return;
    }
    dictationHotKey_ = std::move(registration.token);
    // Pending: the token is kept, and the trailing true marks the state as waiting for the
    // desktop.
    if (registration.pending) {
        setDictationState({false, chord.displayName(), usesFallback, registeringReason("Speak"), true});
        return;
    }
    setDictationState({true, chord.displayName(), usesFallback, reason});
}

QString HotkeyManager::noShortcutReason(const char* which, HotkeyRefusal refusal, const DictationHotkey& chord,
                                        bool holdToTalk) const
{
    // With a global-shortcut service the registrar's refusal explains it; without one, the text
    // points the user to binding the command-line switches in the desktop settings.
    if (registrar_.hasService())
        return refusalReason(which, chord, refusal);
    // The desktop's own keyboard settings can still run a command on a key.
    if (QLatin1String(which) == QLatin1String("Listen")) {
        return QStringLiteral("This session has no global-shortcut service. To pause or resume Listen with a key, bind the "
                              "command \"kelvara --pause\" in your desktop's keyboard settings.");
    }
    QString reason = QStringLiteral("This session has no global-shortcut service. To use Speak with a key, bind the command "
                                    "\"kelvara --speak\" in your desktop's keyboard settings; each press starts or stops Speak.");
    // A bound command only toggles, so hold-to-talk users are told it cannot work.
    if (holdToTalk)
        reason += QStringLiteral(" Hold to talk can't work that way.");
    return reason;
}

void HotkeyManager::setupModifierOnlyDictation(const DictationHotkey& hotkey)
{
    // With an empty key, validation only requires two or more modifiers; the Listen chord passed
    // in plays no part in that case.
    if (validateDictationHotkey(hotkey, effectivePauseHotkey()) != DictationHotkeyValidation::ok) {
        setDictationState({false, hotkey.displayName(), false,
                           QStringLiteral("A modifier-only shortcut needs at least two modifiers (e.g. Ctrl+Alt).")});
        return;
    }
    // The exact modifier bits the chord needs; extra modifiers do not match.
    const quint32 required = eventModifiers(hotkey);
    std::weak_ptr<bool> alive = alive_;
    auto handler = [this, alive, required](quint32 flags) {
        if (!alive.lock())
            return;
        // Masking to the modifier bits needs an exact match: with Ctrl+Alt required,
        // Ctrl+Alt+Shift counts as leaving the chord and ends a running session.
        if ((flags & HotkeyModifierFlag::all) == required) {
            // Repeated flag events while the chord is held do not begin twice, and after an
            // interruption nothing begins until the chord is released.
            if (dictationModifierActive_ || dictationModifierInterrupted_)
                return;
            dictationModifierActive_ = true;
            beginModifierDictation();
        } else {
            // Any other modifier set clears the interruption, so the next full press can begin
            // again.
            dictationModifierInterrupted_ = false;
            if (!dictationModifierActive_)
                return;
            dictationModifierActive_ = false;
            endModifierDictation();
        }
    };
    // Ctrl+Alt+T or Ctrl+Alt+Left held on the way: the user meant the desktop's shortcut, not
    // dictation, so nothing of that session is inserted or kept.
    auto otherKey = [this, alive] {
        if (!alive.lock() || !dictationModifierActive_)
            return;
        dictationModifierActive_ = false;
        dictationModifierInterrupted_ = true;
        cancelModifierDictation();
    };
    // A null source gives no monitor, which is reported below the same way as a watch that fails.
    dictationModifierMonitor_ = modifierSource_ ? modifierSource_->watch(handler, otherKey) : nullptr;
    if (!dictationModifierMonitor_) {
        // With a registrar service the failure is put down to the session type; without one, the
        // no-service guidance is shown with the hold-to-talk note.
        setDictationState({false, hotkey.displayName(), false,
                           registrar_.hasService() ? QStringLiteral("Modifier-only shortcuts need an X11 session.")
                                                   : noShortcutReason("Speak", HotkeyRefusal::unsupported, hotkey, true)});
        return;
    }
    setDictationState({true, hotkey.displayName(), false, std::nullopt});
}

// Releasing the monitor first stops its handlers from firing while the flags reset.
void HotkeyManager::teardownDictationModifierMonitors()
{
    dictationModifierMonitor_.reset();
    dictationModifierActive_ = false;
    dictationModifierInterrupted_ = false;
}

void HotkeyManager::beginModifierDictation()
{
    // Begins only when no session is active, so a chord pressed during a toggle session does
    // nothing.
    runOperation(&DictationHotkeyActions::beginHoldToTalk, "Modifier dictation begin refused: %1",
                 "Modifier dictation begin failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return !active.has_value(); });
}

void HotkeyManager::endModifierDictation()
{
    // Releases only a hold-to-talk session; a toggle session started elsewhere is left running.
    runOperation(&DictationHotkeyActions::releaseHoldToTalk, "Modifier dictation release refused: %1",
                 "Modifier dictation release failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return active == DictationSessionMode::holdToTalk; });
}

void HotkeyManager::cancelModifierDictation()
{
    std::weak_ptr<bool> alive = alive_;
    // Queued behind the begin task, so a session that is still starting is the one cancelled.
    onMain([this, alive] {
        if (!alive.lock() || !dictationActions_.activeMode || !dictationActions_.cancelActiveSession)
            return;
        // Only a hold-to-talk session is cancelled, so a toggle session is never dropped by an
        // extra key.
        if (dictationActions_.activeMode() != DictationSessionMode::holdToTalk)
            return;
        qCInfo(lcHotkeyManager) << "Modifier dictation cancelled: another key joined the shortcut";
        dictationActions_.cancelActiveSession();
    });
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
    // Toggle mode, or any other mode value, starts or stops a toggle session.
    toggleDictation(refused, unexpected);
}

// The choice is made inside the main-thread task, using the mode at run time; an active
// hold-to-talk session makes it do nothing.
void HotkeyManager::toggleDictation(const char* refused, const char* unexpected)
{
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive, refused, unexpected] {
        if (!alive.lock())
            return;
        const auto active = dictationActions_.activeMode ? dictationActions_.activeMode() : std::nullopt;
        // A null condition makes runOperation run the operation at once inside this task, rather
        // than queue a second one.
        if (active == DictationSessionMode::toggle)
            runOperation(&DictationHotkeyActions::stopToggleDictation, refused, unexpected, nullptr);
        else if (!active)
            runOperation(&DictationHotkeyActions::startToggleDictation, refused, unexpected, nullptr);
    });
}

void HotkeyManager::commandSpeak()
{
    qCInfo(lcHotkeyManager) << "Speak command received";
    // The command always toggles, whatever the activation mode, because it sends no release.
    toggleDictation("Speak command refused: %1", "Speak command failed unexpectedly: %1");
}

void HotkeyManager::commandPause()
{
    qCInfo(lcHotkeyManager) << "Pause command received";
    if (meetingActions_.togglePause)
        meetingActions_.togglePause();
}

HotkeyPurpose HotkeyManager::speakPurpose()
{
    return {QStringLiteral("speak"), QStringLiteral("Speak: dictate into the focused text field")};
}

HotkeyPurpose HotkeyManager::listenPurpose()
{
    return {QStringLiteral("listen-pause"), QStringLiteral("Listen: pause or resume the recording")};
}

void HotkeyManager::handleDictationKeyUp()
{
    // In toggle mode the press alone decides, so the release is ignored.
    if (settingsProvider_().activationMode == DictationActivationMode::toggle)
        return;
    runOperation(&DictationHotkeyActions::releaseHoldToTalk, "Dictation keyup refused: %1",
                 "Dictation keyup failed unexpectedly: %1",
                 [](std::optional<DictationSessionMode> active) { return active == DictationSessionMode::holdToTalk; });
}

// A non-null condition queues the run on the main thread and checks the active mode there; a null
// condition runs it immediately, because the caller is already a main-thread task.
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
        // Picks the chosen member through the pointer to member; an empty operation is skipped.
        const auto& op = dictationActions_.*operation;
        if (!op)
            return;
        try {
            // done may be called later, so it checks alive again; a success (no error) is ignored.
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
    // A refusal during a meeting recording is expected, so it is not logged as critical, but it is
    // still passed to the handler.
    if (error.kind() != DictationServiceError::Kind::meetingRecordingActive)
        qCCritical(lcHotkeyManager).noquote() << QString::fromLatin1(refusalText).arg(error.description());
    if (notifyDictationRefusal_)
        notifyDictationRefusal_(error);
}

// Only two error kinds produce a notice: a meeting recording shown for 5 seconds, and an
// unresponsive sound server shown for 8 seconds.
std::optional<Notice> HotkeyManager::dictationRefusalNotice(const DictationServiceError& error)
{
    Notice notice;
    notice.icon = QStringLiteral("mic.slash.fill");
    notice.iconColor = NoticeColor::systemOrange;
    notice.body = error.description();
    switch (error.kind()) {
    case DictationServiceError::Kind::meetingRecordingActive:
        notice.title = QStringLiteral("Speak isn't available");
        notice.autoDismissSeconds = 5;
        return notice;
    case DictationServiceError::Kind::soundServerNotResponding:
        // Speak had started listening when the microphone could not be reached; the user has to
        // act (restart the sound server) before a press can work, so the notice stays as long as
        // the other ones that ask for something.
        notice.title = QStringLiteral("Couldn't start Speak");
        notice.autoDismissSeconds = 8;
        return notice;
    default:
        return std::nullopt;
    }
}

void HotkeyManager::showDictationRefusal(const DictationServiceError& error)
{
    if (auto notice = dictationRefusalNotice(error))
        NotificationPanel::shared().show(std::move(*notice));
}

HotkeyManager& HotkeyManager::shared()
{
    // Created on first call and never deleted, so its alive flag holds for the rest of the
    // program; refusals go to the default showDictationRefusal.
    static HotkeyManager* manager = new HotkeyManager(
        systemHotkeyRegistrar(), systemModifierKeySource(), [] { return DictationSettingsStore::standard().load(); },
        [] { return PauseHotkeyStore::standard().load(); }, DictationHotkeyActions::live(), MeetingHotkeyActions::live());
    return *manager;
}

// Each adapter turns a SessionResult into a Done call, passing the error or nothing; the UUID or
// text result is dropped.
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
            [finished](Done done) { DictationService::shared().stopToggleDictation(finished(std::move(done))); },
            [] { DictationService::shared().cancelActiveSession(); }};
}

MeetingHotkeyActions MeetingHotkeyActions::live()
{
    return {[] { RecordingCoordinator::shared().togglePause(); }};
}

} // namespace kelvara
