#include "KelvaraApp.h"

#include "QuitSignals.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/SettingsLinks.h"
#include "core/library/MeetingService.h"
#include "core/notices/NavigationRouter.h"
#include "core/shell/AppController.h"
#include "core/shell/AppState.h"
#include "core/shell/DesktopSettingsPanels.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/MenuBarIconModel.h"
#include "core/shell/OnboardingStandIn.h"
#include "core/shell/PopoverModel.h"
#include "core/shell/SingleInstance.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "ui/library/QtSavePanel.h"
#include "ui/notices/NoticePresenters.h"
#include "ui/shell/PopoverWindow.h"
#include "ui/shell/QtClipboard.h"
#include "ui/shell/TrayItem.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>

Q_LOGGING_CATEGORY(lcKelvaraApp, "com.kelvara.KelvaraApp")

namespace kelvara {

namespace {

void openLink(const QString& url)
{
    if (!DesktopSettingsPanels::isSettingsLink(url)) {
        QDesktopServices::openUrl(QUrl(url));
        return;
    }
    const auto command = DesktopSettingsPanels::commandFor(url, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (!command) {
        qCInfo(lcKelvaraApp).noquote() << "No desktop settings panel for" << url;
        return;
    }
    if (!QProcess::startDetached(command->first(), command->mid(1)))
        qCWarning(lcKelvaraApp).noquote() << "Could not start" << command->first();
}

} // namespace

int runKelvara(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setQuitOnLastWindowClosed(false);
    Logging::install();

    const bool relaunch = QCoreApplication::arguments().contains(QStringLiteral("-relaunch"));
    SingleInstance instance;
    switch (instance.acquire(relaunch ? 5000 : 0)) {
    case SingleInstance::Outcome::notifiedRunning:
        return 0;
    case SingleInstance::Outcome::failed:
        Logging::plain(QStringLiteral("[Kelvara] Another Kelvara is running but could not be reached."));
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }
    installQuitSignals();

    ui::installNoticePresenters();
    QtSavePanel::installShared();
    static ui::QtClipboard clipboard;
    ConsentNoticeService::setClipboardWriter([](const QString& text) { clipboard.setText(text); });
    SettingsLinks::setOpener(openLink);

    DefaultsStore& defaults = DefaultsStore::shared();
    RecordingCoordinator& recording = RecordingCoordinator::shared();
    AppEvents& events = AppEvents::shared();
    AppState state;

    AppController::Steps steps;
    steps.clearStaleWindowState = [&defaults] { AppController::clearStaleWindowState(defaults); };
    steps.initializeDatabase = [] { DatabaseManager::shared().initializeDatabase(); };
    steps.createMeetingService = [] { MeetingService::shared(); };
    steps.verifySpeechModel = [](const QString& trigger) { ModelDownloadService::shared().verifyAndStartIfMissing(trigger); };
    steps.resetCapture = [] { AudioCaptureService::shared().reset(); };
    const ShellServices services = ShellServices::fromShared();
    AppController controller(state, recording, defaults, Clock::system(), events, steps, services.updateTitle);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
    QObject::connect(&events, &AppEvents::showOnboarding, &app, [&defaults] { OnboardingStandIn::complete(defaults); });
    QObject::connect(&events, &AppEvents::switchToNotesTab, &state, [&state] { state.setSelectedTab(AppState::recordsTab); });
    QObject::connect(&events, &AppEvents::switchToRecordTab, &state, [&state] { state.setSelectedTab(AppState::listenTab); });
    controller.start();

    DBusNotificationAuthorization notifications;
    PopoverModel::Hooks hooks;
    hooks.openOnboarding = [&defaults] { OnboardingStandIn::complete(defaults); };
    hooks.relaunch = [] {
        if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("-relaunch")}))
            qCWarning(lcKelvaraApp) << "Could not start the new instance";
    };
    hooks.quit = [] { QCoreApplication::quit(); };
    PopoverModel popoverModel(state, recording, defaults, notifications, services, hooks);
    ListenTabModel listenModel(state, recording, NavigationRouter::shared(), defaults, Clock::system(), clipboard, services);

    const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
    ui::SettingsTabContext settingsContext{recording,
                                           [&defaults] {
                                               defaults.setBool(QStringLiteral("onboarding.completed"), false);
                                               OnboardingStandIn::complete(defaults);
                                           },
                                           [] { QCoreApplication::quit(); }};
    ui::PopoverWindow popover(trayHost ? ui::PopoverWindow::Mode::popup : ui::PopoverWindow::Mode::window, popoverModel,
                              listenModel, state, ui::RecordsTabContext{NavigationRouter::shared(), recording, services},
                              settingsContext, [&controller] { controller.popoverShown(); });

    MenuBarIconModel iconModel(recording, true);
    ModelDownloadService& download = ModelDownloadService::shared();
    const auto followDownload = [&] {
        iconModel.setDownloadState(download.state());
        popoverModel.setDownloadState(download.state());
    };
    QObject::connect(&download, &ModelDownloadService::stateChanged, &app, followDownload);
    followDownload();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [&](Qt::ApplicationState appState) {
        if (appState == Qt::ApplicationActive) {
            popoverModel.refreshPermissions();
            listenModel.refreshMicrophone();
        }
    });

    std::unique_ptr<ui::TrayItem> tray;
    if (trayHost) {
        tray = std::make_unique<ui::TrayItem>(iconModel, [&popover](const QRect& icon) { popover.toggleNear(icon); },
                                              [] { QCoreApplication::quit(); });
        tray->show();
    } else {
        qCInfo(lcKelvaraApp) << "No tray host: the popover opens as a window";
        popover.showNear(QRect());
    }
    QObject::connect(&instance, &SingleInstance::showRequested, &popover,
                     [&] { popover.showNear(tray ? tray->geometry() : QRect()); });

    return app.exec();
}

} // namespace kelvara
