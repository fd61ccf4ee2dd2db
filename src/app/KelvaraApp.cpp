/*
 * Starts the desktop program: the command line is read first, and help, version, usage errors and
 * the speak/pause commands finish without any display, the last two by being relayed to the
 * running instance. A normal run picks a Qt platform before QApplication exists and holds Qt's
 * startup messages until the platform is up. It then claims the single-instance lock and hands
 * lambdas over shared services to AppController, the onboarding flow, the popover, the tray and
 * the utility menu. Many of these lambdas capture locals of runKelvara by reference, which stay
 * valid because app.exec() runs inside that same frame.
 */
#include "KelvaraApp.h"

#include "QuitSignals.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/SettingsLinks.h"
#include "core/library/MeetingService.h"
#include "core/notices/NavigationRouter.h"
#include "core/onboarding/AppRelauncher.h"
#include "core/capture/PermissionManager.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "platform/accessibility/AccessibleApplication.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/insertion/QtStringClipboard.h"
#include "platform/notify/DesktopNotifications.h"
#include "ui/detection/BrowserConsentDialog.h"
#include "ui/detection/MeetingAlertPresenter.h"
#include "core/shell/AppController.h"
#include "core/shell/AppState.h"
#include "core/shell/CommandLine.h"
#include "core/common/DesktopSettingsPanels.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/MenuBarIconModel.h"
#include "core/detection/MeetingDetector.h"
#include "core/detection/NotificationDelegate.h"
#include "core/detection/ProcessWatcher.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/TextInsertionService.h"
#include "core/common/AppPaths.h"
#include "core/notices/NotificationPanel.h"
#include "core/shell/DictationRefusalNotifier.h"
#include "core/shell/SettingsSaveNotifier.h"
#include "core/shell/SupportService.h"
#include "core/shell/UpdateService.h"
#include "core/shell/UtilityMenuActions.h"
#include "core/shell/PopoverModel.h"
#include "core/shell/GraphicalSession.h"
#include "core/shell/SingleInstance.h"
#include "core/shell/TrayHostWatch.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "ui/library/QtSavePanel.h"
#include "ui/notices/FloatingPanel.h"
#include "ui/notices/NoticePresenters.h"
#include "ui/settings/LiveSettings.h"
#include "ui/shell/ListenTabView.h"
#include "ui/shell/OnboardingWindow.h"
#include "ui/shell/PopoverWindow.h"
#include "ui/shell/QtUninstallAlert.h"
#include "ui/shell/QtClipboard.h"
#include "ui/shell/TrayItem.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// Messages logged in this file carry this category name, so they can be filtered on their own.
Q_LOGGING_CATEGORY(lcKelvaraApp, "com.kelvara.KelvaraApp")

namespace kelvara {

namespace {

// Ordinary URLs go to the desktop's default handler; settings links are turned into a command line
// whose first element is the program and whose remaining elements are its arguments, started
// detached so it outlives nothing here.
void openLink(const QString& url)
{
    if (!DesktopSettingsPanels::isSettingsLink(url)) {
        QDesktopServices::openUrl(QUrl(url));
        return;
    }
    // The resolver searches the executable path; findExecutable gives an empty string for a name
    // it cannot find, so commandFor can tell which panel programs are installed.
    const auto command = DesktopSettingsPanels::commandFor(url, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    // No matching panel program is only logged: the link simply does nothing.
    if (!command) {
        qCInfo(lcKelvaraApp).noquote() << "No desktop settings panel for" << url;
        return;
    }
    if (!QProcess::startDetached(command->first(), command->mid(1)))
        qCWarning(lcKelvaraApp).noquote() << "Could not start" << command->first();
}

// A one-to-one mapping of dictation states onto the activity shown by the icon and popover.
DictationActivity activityOf(DictationState state)
{
    switch (state) {
    case DictationState::idle: return DictationActivity::idle;
    case DictationState::listening: return DictationActivity::listening;
    case DictationState::transcribing: return DictationActivity::transcribing;
    case DictationState::inserting: return DictationActivity::inserting;
    case DictationState::refused: return DictationActivity::refused;
    case DictationState::failed: return DictationActivity::failed;
    }
    // Reached only for a value outside the listed enumerators; it falls back to idle.
    return DictationActivity::idle;
}

// Qt ends the process with a core dump when its platform cannot start, after warnings of its own
// ("could not connect to display"). While it starts, its messages are held: a failure becomes one
// line and a plain failure, and a start that succeeds passes them on as they came.
struct HeldMessage {
    // Strings are kept as owned copies because the context's pointers are valid only during the
    // handler call.
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString message;
};
// Guards startingPlatform and heldMessages, which the handler may touch from any thread that logs.
std::mutex startupMutex;
bool startingPlatform = false;
std::vector<HeldMessage> heldMessages;
// The handler that was installed before ours; every message is passed on to it once startup has
// ended.
QtMessageHandler qtHandler = nullptr;

// While the platform starts, a fatal message ends the process at once with one line and status 1,
// and any other message is stored; afterwards messages go straight to the previous handler.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(startupMutex);
        if (startingPlatform && type == QtFatalMsg) {
            const QByteArray line =
                noGraphicalSessionMessage(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"))).toLocal8Bit();
            std::fprintf(stderr, "%s\n", line.constData());
            // _Exit ends the process without running exit handlers and before Qt can abort with a
            // core dump.
            std::_Exit(1);
        }
        if (startingPlatform) {
            heldMessages.push_back({type, context.file, context.function, context.category, context.line, message});
            return;
        }
    }
    // Forwarding happens after the lock is released, so a forwarded message that logs again cannot
    // block on the lock.
    if (qtHandler)
        qtHandler(type, context, message);
}

// Must run right after QApplication is constructed: it ends holding and replays the held messages
// in their original order.
void platformStarted()
{
    // The list is swapped out under the lock and replayed outside it; replaying while locked would
    // deadlock, since startupMessageHandler locks the same non-recursive mutex.
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(startupMutex);
        startingPlatform = false;
        held.swap(heldMessages);
    }
    for (const HeldMessage& m : held) {
        // The context points into the held copies, which live until the loop ends.
        const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(), m.category.constData());
        // With startingPlatform now false, each replayed message goes on to the previous handler.
        startupMessageHandler(m.type, context, m.message);
    }
}

// Chooses the Qt platform before the application object exists; false (said in one line) when none
// can start.
bool startGraphicalSession()
{
    // The choice rests only on these five environment variables, read before Qt looks at them.
    const GraphicalSessionChoice choice = chooseGraphicalSession({qEnvironmentVariable("QT_QPA_PLATFORM"),
                                                                  qEnvironmentVariable("DISPLAY"),
                                                                  qEnvironmentVariable("WAYLAND_DISPLAY"),
                                                                  qEnvironmentVariable("WAYLAND_SOCKET"),
                                                                  qEnvironmentVariable("XDG_RUNTIME_DIR")});
    if (!choice.usable) {
        std::fprintf(stderr, "%s\n", noGraphicalSessionMessage(choice.qtPlatform).toLocal8Bit().constData());
        return false;
    }
    // An empty choice leaves QT_QPA_PLATFORM untouched, so Qt keeps its own default or the user's
    // setting.
    if (!choice.qtPlatform.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.qtPlatform.toUtf8());
    // Set before the handler goes in, so holding is already on for the first message it receives.
    startingPlatform = true;
    qtHandler = qInstallMessageHandler(startupMessageHandler);
    return true;
}

// Relays a speak or pause command to the running instance and gives the exit status: 0 only when
// the command was delivered and not refused, 1 otherwise with the reason on stderr.
int sendInstanceCommand(SingleInstance::Request request)
{
    const SingleInstance::Delivery delivery = SingleInstance::deliver(SingleInstance::runtimeFolder(), request, 1000, 3000);
    if (!delivery.delivered) {
        std::fprintf(stderr, "[Kelvara] Kelvara isn't running; start it first.\n");
        return 1;
    }
    if (delivery.refusal) {
        std::fprintf(stderr, "[Kelvara] %s\n", delivery.refusal->toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

} // namespace

// Returns the process exit status; everything built here after the single-instance check lives
// until app.exec() returns.
int runKelvara(int argc, char** argv)
{
    QStringList arguments;
    // Starts at 1 to skip the program name in argv[0].
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = CommandLine::parse(arguments);
    // Every action except run returns from inside this switch, before any graphical object exists.
    switch (commandLine.action) {
    case CommandLine::Action::help:
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::version:
        std::fprintf(stdout, "%s\n", CommandLine::versionLine().toLocal8Bit().constData());
        return 0;
    case CommandLine::Action::usageError:
        std::fprintf(stderr, "kelvara: %s\n\n%s", commandLine.error.toLocal8Bit().constData(),
                     CommandLine::usage().toLocal8Bit().constData());
        return CommandLine::usageErrorStatus;
    case CommandLine::Action::speak:
    case CommandLine::Action::pause: {
        // A desktop shortcut's command goes to the running instance; it needs no display of its own.
        QCoreApplication core(argc, argv);
        return sendInstanceCommand(commandLine.action == CommandLine::Action::speak ? SingleInstance::Request::speak
                                                                                     : SingleInstance::Request::pause);
    }
    case CommandLine::Action::run:
        break;
    }
    // Must come before QApplication, which reads QT_QPA_PLATFORM as it is constructed and is where
    // a failed platform start would be fatal.
    if (!startGraphicalSession())
        return 1;
    QApplication app(argc, argv);
    platformStarted();
    // Before any window shows, so that a screen reader meets the tray popover (a popup).
    AccessibleApplication::install();
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    // Wayland compositors and docks match windows to the installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kelvara.Kelvara"));
    // The popover and onboarding window can close without ending a program that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    Logging::install();
    qCInfo(lcKelvaraApp).noquote() << "Qt platform:" << QGuiApplication::platformName();

    // The flag only changes how long acquire below may wait: 5000 for a relaunched process, 0
    // otherwise.
    const bool relaunch = QCoreApplication::arguments().contains(QStringLiteral("-relaunch"));
    SingleInstance instance;
    // A command that can't be carried out says why to whoever ran it, and fails.
    instance.setCommandCheck([](SingleInstance::Request request) -> std::optional<QString> {
        if (request == SingleInstance::Request::pause) {
            const RecordingCoordinator& recording = RecordingCoordinator::shared();
            // Pause is judged on whether a recording is running or still starting.
            return pauseCommandRefusal(recording.isRecording() || recording.isStartUnderWay());
        }
        if (request != SingleInstance::Request::speak)
            return std::nullopt;
        const DictationService& dictation = DictationService::shared();
        if (dictation.activeMode())
            return std::nullopt; // the command stops the running session
        const auto refusal = dictation.validateCanStart();
        // A desktop shortcut's command has no terminal to be read in: a refusal that has a notice
        // (no Accessibility, a meeting recording) still goes to Speak, which shows it as for a key.
        if (refusal && refusal->kind() != DictationServiceError::Kind::disabled)
            HotkeyManager::shared().commandSpeak();
        return speakCommandRefusal(refusal);
    });
    // notifiedRunning means another instance took the request and this process ends with 0; failed
    // ends with 1 after one plain log line; only primary carries on.
    switch (instance.acquire(relaunch ? 5000 : 0)) {
    case SingleInstance::Outcome::notifiedRunning:
        return 0;
    case SingleInstance::Outcome::failed:
        if (const auto problem = instance.problem())
            Logging::plain(QStringLiteral("[Kelvara] Cannot start: %1.").arg(*problem));
        else
            Logging::plain(QStringLiteral("[Kelvara] Another Kelvara is running but could not be reached."));
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }
    installQuitSignals();

    ui::installNoticePresenters();
    // Without it every detected call is only logged: the panel has nothing to draw it.
    static ui::MeetingAlertPresenters meetingAlert(
        MeetingAlertPanel::shared(),
        ui::windowsTakeFocus(QGuiApplication::platformName()) ? &DesktopNotifications::system() : nullptr);
    QtSavePanel::installShared();
    // Static because listenModel below keeps a reference to it.
    static ui::QtClipboard clipboard;
    // Made now, so that on Wayland it hears the desktop from the start.
    QtStringClipboard::shared();
    // ConsentNoticeService copies through the shared Qt clipboard, reporting the outcome through
    // done.
    ConsentNoticeService::setClipboardWriter([](const QString& text, std::function<void(CopyOutcome)> done) {
        QtStringClipboard::shared().copy(text, std::move(done));
    });
    // Lets consent notices wait for the outcome of a recording start, reported as a bool.
    ConsentNoticeService::setStartWatch(
        [](std::function<void(bool started)> done) { RecordingCoordinator::shared().whenStartEnds(std::move(done)); });
    SettingsLinks::setOpener(openLink);

    DefaultsStore& defaults = DefaultsStore::shared();
    SettingsSaveNotifier::attach(defaults, NotificationPanel::shared());
    RecordingCoordinator& recording = RecordingCoordinator::shared();
    AppEvents& events = AppEvents::shared();
    // The shared UI state; the controller, the popover and listen models and several lambdas below
    // all refer to this one object.
    AppState state;

    // Each step is a lambda over a shared service; AppController decides when each is called.
    AppController::Steps steps;
    steps.clearStaleWindowState = [&defaults] { AppController::clearStaleWindowState(defaults); };
    steps.initializeDatabase = [] { DatabaseManager::shared().initializeDatabase(); };
    steps.createMeetingService = [] { MeetingService::shared(); };
    steps.verifySpeechModel = [](const QString& trigger) { ModelDownloadService::shared().verifyAndStartIfMissing(trigger); };
    steps.resetCapture = [] { AudioCaptureService::shared().reset(); };
    steps.startUpdater = [] { UpdateService::shared().startUpdater(); };
    steps.connectDictation = [] {
        // Final dictated text passes through textForInsertion before being inserted.
        DictationService::shared().onFinalText = [](const QString& text) {
            TextInsertionService::shared().insert(AppController::textForInsertion(text));
        };
        // Focus is followed from the moment Speak is on, so the first dictation knows its field.
        if (DictationSettingsStore::standard().load().isEnabled)
            TextInsertionService::followFocus();
        // No receiver is given, so this connection lasts as long as the DictationService.
        QObject::connect(&DictationService::shared(), &DictationService::stateChanged, [] {
            if (DictationService::shared().state() == DictationState::listening)
                TextInsertionService::followFocus();
        });
    };
    steps.registerShortcuts = [] { HotkeyManager::shared().setup(); };
    steps.installNotificationDelegate = [] { NotificationDelegate::shared().install(); };
    steps.registerNotificationCategories = [] { NotificationDelegate::shared().registerCategories(); };
    steps.startCallDetection = [] { MeetingDetector::shared().startMonitoring(); };
    steps.startProcessWatcher = [] {
        ProcessWatcher::shared().startWatching();
        ProcessWatcher::shared().checkAlreadyRunningApps();
    };
    steps.stopCallDetection = [] { MeetingDetector::shared().stopMonitoring(); };
    steps.stopProcessWatcher = [] { ProcessWatcher::shared().stopWatching(); };
    steps.cancelDictation = [] { DictationService::shared().terminationCleanup(); };
    const ShellServices services = ShellServices::fromShared();
    AppController controller(state, recording, defaults, Clock::system(), events, steps, services.updateTitle);
    // The controller is the context object, so terminate is called only while the controller still
    // exists.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
    // What the quit itself changed, and a save that is still failing, get their last try while the
    // program can still log it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&defaults] { defaults.sync(); });
    // Static, so the relaunch hook below can use it without capturing it.
    static ProcessAppRelauncher relauncher;
    // Local, but referenced by the onboarding services and the popover model, which both live
    // until exec returns.
    DBusNotificationAuthorization notifications;
    static ui::BrowserConsentDialog browserConsent;
    // The dialog is static, so the pointer handed over stays valid for the whole run.
    BrowserAutomationPermissionService::shared().setConsentQuestion(&browserConsent);
    OnboardingModel::Hooks onboardingHooks;
    onboardingHooks.startMeetingDetection = steps.startCallDetection;
    onboardingHooks.startProcessWatcher = steps.startProcessWatcher;
    onboardingHooks.clearShowOnboarding = [&state] { state.setShowOnboarding(false); };
    onboardingHooks.quit = [] { QCoreApplication::quit(); };
    onboardingHooks.trayHost = [] { return ui::TrayItem::hostAvailable(); };
    ui::OnboardingWindow::setFlow(ui::OnboardingWindow::Flow{
        OnboardingModel::Services{AudioPlatform::permissionProbe(), PermissionManager::shared(), notifications,
                                  DesktopNotifications::system(), BrowserAutomationPermissionService::shared(),
                                  ModelDownloadService::shared(), relauncher, defaults, Clock::system()},
        onboardingHooks});
    // Sets the flag before showing a fresh onboarding window.
    QObject::connect(&events, &AppEvents::showOnboarding, &app, [&state] {
        state.setShowOnboarding(true);
        ui::OnboardingWindow::showFresh();
    });
    QObject::connect(&events, &AppEvents::switchToNotesTab, &state, [&state] { state.setSelectedTab(AppState::recordsTab); });
    QObject::connect(&events, &AppEvents::switchToRecordTab, &state, [&state] { state.setSelectedTab(AppState::listenTab); });
    // Started only after the onboarding flow and the event connections above are in place, so
    // whatever its steps trigger finds them wired.
    controller.start();

    PopoverModel::Hooks hooks;
    hooks.openOnboarding = [&events] { emit events.showOnboarding(); };
    // Reports failure without touching settings when no new process could be started; defaults are
    // synced only once one has.
    hooks.relaunch = [&defaults] {
        if (!relauncher.startNewInstance())
            return false;
        defaults.sync();
        return true;
    };
    hooks.quit = [] { QCoreApplication::quit(); };
    PopoverModel popoverModel(state, recording, defaults, notifications, services, hooks);
    ListenTabModel listenModel(state, recording, NavigationRouter::shared(), defaults, Clock::system(), clipboard, services);

    ui::QtUninstallAlert uninstallAlert;
    // Shares the same lambdas as the startup steps, so the menu's reset and shutdown act on the
    // same services.
    UtilityMenuActions::Steps menuSteps;
    menuSteps.clearStaleWindowState = steps.clearStaleWindowState;
    menuSteps.closeOnboardingWindows = [] { ui::OnboardingWindow::closeAll(); };
    menuSteps.checkForUpdates = [] { UpdateService::shared().checkForUpdates(); };
    menuSteps.reportIssue = [] { SupportService::shared().reportIssue(true); };
    menuSteps.quit = [] { QCoreApplication::quit(); };
    menuSteps.resetCapture = steps.resetCapture;
    menuSteps.stopCallDetection = steps.stopCallDetection;
    menuSteps.stopProcessWatcher = steps.stopProcessWatcher;
    menuSteps.stopDictation = steps.cancelDictation;
    menuSteps.closeDatabase = [] { DatabaseManager::shared().close(); };
    menuSteps.closeLog = [] { Logging::stopFileWriting(); };
    UtilityMenuActions menuActions(defaults, events, NotificationPanel::shared(), uninstallAlert, menuSteps,
                                   AppPaths::dataFolder(), QDir::homePath(),
                                   {AppPaths::stateFolder(), SupportService::diagnosticsFolder()});

    DictationService& dictation = DictationService::shared();
    const QString accessibilityLink =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    // The third argument tells the notifier whether this settings link can be opened on this
    // desktop.
    DictationRefusalNotifier refusals(NotificationPanel::shared(),
                                      [] { AccessibilityPermissionService::shared().openAccessibilitySettings(); },
                                      SettingsLinks::canOpen(accessibilityLink));
    // Each change of the last refusal reason is passed on with the reason read at that moment.
    QObject::connect(&dictation, &DictationService::lastRefusalReasonChanged, &refusals,
                     [&] { refusals.reasonChanged(dictation.lastRefusalReason()); });

    // Decides the popover's mode: a popup attached to the tray when a host exists, an ordinary
    // window when none does.
    const bool trayHost = ui::TrayItem::hostAvailable();
    ui::SettingsTabContext settingsContext{recording, [&menuActions] { menuActions.redoSetup(); },
                                           [] { QCoreApplication::quit(); },
                                           [] { return UpdateService::shared().canCheckForUpdates(); },
                                           [] { UpdateService::shared().checkForUpdates(); },
                                           ui::makeLiveSettingsView};
    ui::PopoverWindow popover(trayHost ? ui::PopoverWindow::Mode::popup : ui::PopoverWindow::Mode::window, popoverModel,
                              listenModel, state, ui::RecordsTabContext{NavigationRouter::shared(), recording, services},
                              settingsContext, [&controller] {
                                  controller.popoverShown();
                                  // A notice already up would now sit under the popover.
                                  QTimer::singleShot(0, [] { ui::FloatingPanel::placeShownPanels(); });
                              });
    // Reads the available microphones from the shared manager.
    popover.listenTab()->setMicrophones(MicrophoneManager::shared());

    MenuBarIconModel iconModel(recording, true);
    ModelDownloadService& download = ModelDownloadService::shared();
    // Keeps the icon and the popover on the same download state.
    const auto followDownload = [&] {
        iconModel.setDownloadState(download.state());
        popoverModel.setDownloadState(download.state());
    };
    QObject::connect(&download, &ModelDownloadService::stateChanged, &app, followDownload);
    // Called once now so both start with the current state rather than waiting for the first
    // change.
    followDownload();
    const auto followDictation = [&] {
        // Indexed by the state's integer value, so these six names have to stay in
        // DictationState's enumerator order.
        static const char* const names[] = {"idle", "listening", "transcribing", "inserting", "refused", "failed"};
        qCInfo(lcKelvaraApp) << "Speak:" << names[int(dictation.state())];
        const auto activity = activityOf(dictation.state());
        iconModel.setDictationActivity(activity);
        popoverModel.setDictationActivity(activity);
    };
    QObject::connect(&dictation, &DictationService::stateChanged, &app, followDictation);
    // Called once now so both start with the current dictation state.
    followDictation();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&](Qt::ApplicationState appState) {
        // Permissions and the microphone are read again each time the application becomes active.
        if (appState == Qt::ApplicationActive) {
            popoverModel.refreshPermissions();
            listenModel.refreshMicrophone();
        }
    });

    // The same commands drive the popover's utility menu and the tray's menu.
    ui::UtilityMenuCommands commands;
    commands.resetLayout = [&menuActions] { menuActions.resetLayout(); };
    commands.redoSetup = [&menuActions] { menuActions.redoSetup(); };
    commands.checkForUpdates = [&menuActions] { menuActions.checkForUpdates(); };
    commands.reportIssue = [&menuActions] { menuActions.reportIssue(); };
    commands.uninstall = [&menuActions] { menuActions.uninstall(); };
    commands.quit = [&menuActions] { menuActions.quit(); };
    popover.setUtilityMenu(commands);
    // Stays null until a tray host exists; the obstacle source and the show request both check it
    // before use.
    std::unique_ptr<ui::TrayItem> tray;
    const auto showTray = [&] {
        // Clicking the tray icon toggles the popover next to the icon's rectangle.
        tray = std::make_unique<ui::TrayItem>(iconModel, [&popover](const QRect& icon) { popover.toggleNear(icon); }, commands);
        tray->show();
    };
    // A tray host that comes up later (a panel started after us) takes the popover over.
    TrayHostWatch trayWatch(Clock::system(), [] { return ui::TrayItem::hostAvailable(); }, [&] {
        qCInfo(lcKelvaraApp) << "A tray host appeared: the popover moves to the tray";
        popover.setMode(ui::PopoverWindow::Mode::popup);
        showTray();
    });
    // A D-Bus tray (the only kind off X11) says it has come by taking its name on the bus.
    QDBusServiceWatcher trayWatcherName(ui::TrayItem::watcherService, QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForRegistration);
    // A newly registered watcher name makes the watch probe at once instead of waiting.
    QObject::connect(&trayWatcherName, &QDBusServiceWatcher::serviceRegistered, &app, [&trayWatch] { trayWatch.probeNow(); });
    // A panel's watcher often takes its name a moment before the panel's host registers with it.
    ui::TrayHostRegistrations trayHosts;
    QObject::connect(&trayHosts, &ui::TrayHostRegistrations::hostRegistered, &app, [&trayWatch] { trayWatch.probeNow(); });
    // With a host, the tray appears now; without one, the popover opens as a window with no anchor
    // and the watch starts looking for a host.
    if (trayHost) {
        showTray();
    } else {
        qCInfo(lcKelvaraApp) << "No tray host: the popover opens as a window";
        popover.showNear(QRect());
        trayWatch.start();
    }
    // Floating panels ask this each time they are placed, avoiding the tray icon when there is one
    // and the popover only while it is visible.
    ui::FloatingPanel::setObstacleSource([&] {
        ui::FloatingPanel::Obstacles obstacles;
        if (tray)
            obstacles.trayIcon = tray->geometry();
        if (popover.isVisible())
            obstacles.popover = popover.frameGeometry();
        return obstacles;
    });
    // A panel being opened keeps the popover from closing under it.
    setPanelOpeningHook([&popover](QWidget* panel) { popover.holdOpenFor(panel); });
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::pauseHotkeyStateChanged, &listenModel,
                     &ListenTabModel::pauseShortcutChanged);
    // Commands relayed by later launches act as the shortcuts would.
    QObject::connect(&instance, &SingleInstance::speakRequested, &app, [] { HotkeyManager::shared().commandSpeak(); });
    QObject::connect(&instance, &SingleInstance::pauseRequested, &app, [] { HotkeyManager::shared().commandPause(); });
    QObject::connect(&instance, &SingleInstance::showRequested, &popover,
                     [&] { popover.showNear(tray ? tray->geometry() : QRect()); });

    // All locals captured by reference above stay alive until this returns.
    return app.exec();
}

} // namespace kelvara
