// The Settings tab over a full library, off screen: 300 dictionary terms, 50 folders and a database
// of 1,000 meetings. Each measurement is one function called from main, printing its own figures:
//   - opening the tab: from creating the view (its model reading every owner) to its first paint;
//   - one activation re-read on the main thread;
//   - the shortcut recorder: a chord's key-down to the validated chord painted in its chip.
// Platform probes (accessibility, system audio, browsers) are stand-ins that answer at once, so the
// figures are the settings' own work.
//
//   settings_bench [--runs N]
//
// Exits non-zero, printing no figure, when a step does not do what it should.

#include "BenchStats.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/TaskPool.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/detection/RunningApplications.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/library/ProjectService.h"
#include "core/notices/NotificationPanel.h"
#include "core/settings/SettingsViewModel.h"
#include "core/settings/ShortcutRecorderModel.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutRecorderView.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace kelvara;
using namespace kelvara::bench;

namespace {

// Counts for one benchmark run. runs comes from --runs and must be at least 1. The other three set
// how much the rig builds, and measureOpenToFirstPaint checks the loaded model against the folder
// and term counts.
struct Options {
    int runs = 20;
    int terms = 300;
    int folders = 50;
    int meetings = 1000;
};

// Returns 1 so callers can hand it straight back as the exit code; main stops at the first nonzero
// result, and nothing further is printed.
int fail(const char* what)
{
    std::fprintf(stderr, "settings_bench: %s\n", what);
    return 1;
}

// Notes when a widget has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    // Returning false only watches the paint and still lets the widget paint itself. painted is
    // never cleared, so each run needs a fresh PaintWatch.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The settings' collaborators over a full library; later measurements reuse it.
struct Rig {
    // Members are destroyed in reverse order. The services built later, which hold references to
    // the database, defaults, clock and panel, therefore go first, and the temporary folder with
    // the database files goes last.
    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<NotificationPanel> panel;
    AppEvents events;
    std::unique_ptr<ProjectService> projects;
    FakeAudioDeviceList devices;
    std::unique_ptr<MicrophoneManager> mics;
    std::unique_ptr<BrowserAutomationPermissionService> browser;
    std::unique_ptr<ModelDownloadService> modelDownload;
    std::unique_ptr<VocabularyStore> vocabulary;

    // Nothing when the library could not be built.
    std::optional<QString> build(const Options& options)
    {
        if (!folder.isValid())
            return QStringLiteral("no temporary folder");
        database = std::make_unique<DatabaseManager>(folder.path() + QStringLiteral("/data"));
        // initializeDatabase reports failure by throwing, and any exception becomes a message
        // instead of ending the process.
        try {
            database->initializeDatabase();
        } catch (...) {
            return QStringLiteral("the database did not open");
        }
        defaults = std::make_unique<DefaultsStore>(folder.path() + QStringLiteral("/defaults.ini"));
        panel = std::make_unique<NotificationPanel>(clock);
        projects = std::make_unique<ProjectService>(ProjectService::Collaborators{*database, *defaults, clock, *panel, events});
        for (int i = 0; i < options.folders; ++i) {
            // The number is zero-padded to at least two digits: i = 7 gives "Folder 07" and i = 49
            // gives "Folder 49". The same text names both the directory and the project.
            const QString path = folder.path() + QStringLiteral("/exports/Folder %1").arg(i, 2, 10, QLatin1Char('0'));
            QDir().mkpath(path);
            // The mkpath result is not checked; only a false from createProject stops the build.
            if (!projects->createProject(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')), path))
                return QStringLiteral("a folder was not stored");
        }
        const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc());
        // All meetings are inserted inside a single write callback. Meeting i starts i hours after
        // start, so with 1,000 meetings the last starts 999 hours later. Its created and updated
        // times equal its start.
        database->database()->write([&](SQLite::Database& db) {
            for (int i = 0; i < options.meetings; ++i) {
                Meeting m;
                m.id = QUuid::createUuid();
                m.title = QStringLiteral("Meeting %1").arg(i);
                m.startedAt = start.addSecs(qint64(i) * 3600);
                m.status = MeetingStatus::complete;
                m.createdAt = m.updatedAt = m.startedAt;
                m.insert(db);
            }
        });
        QStringList terms;
        for (int i = 0; i < options.terms; ++i)
            terms << QStringLiteral("Term %1").arg(i);
        defaults->setStringList(VocabularyStore::key, terms);
        devices.setDevices({{1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1},
                            {2, QStringLiteral("USB Headset"), QStringLiteral("usb"), 1}});
        mics = std::make_unique<MicrophoneManager>(devices, *defaults);
        browser = std::make_unique<BrowserAutomationPermissionService>(
            [](const QString&) { return BrowserAutomationDecision::notRunning; }, defaults.get());
        modelDownload = std::make_unique<ModelDownloadService>(
            ModelDownloadService::Dependencies{[](const QString&) { return SpeechModelAvailability::installed; }, {}, {}, {}});
        vocabulary = std::make_unique<VocabularyStore>(*defaults);
        return std::nullopt;
    }

    // Builds a fresh bundle on each call. Several lambdas capture this, so the Rig must outlive
    // every SettingsViewModel made from it. The permission, hotkey and audio entries return fixed
    // answers without probing.
    SettingsServices services()
    {
        SettingsServices s;
        s.defaults = defaults.get();
        s.mics = mics.get();
        s.browserPermission = browser.get();
        s.modelDownload = modelDownload.get();
        s.vocabulary = vocabulary.get();
        s.allProjects = [this] { return projects->allProjects(); };
        s.createProject = [this](const QString& name, const QString& path) { return projects->createProject(name, path); };
        s.deleteProject = [this](const QUuid& id) { projects->deleteProject(id); };
        s.loadDictationSettings = [] { return DictationSettings::defaultSettings(); };
        s.accessibilityStatus = [] { return DictationAccessibilityPermissionStatus::granted; };
        s.dictationHotkeyState = [] { return DictationHotkeyRegistrationState{true, QStringLiteral("Ctrl+Option"), false, {}}; };
        s.isPauseHotkeyRegistered = [] { return true; };
        s.loadPauseHotkey = [] { return DictationHotkey::commandOptionP(); };
        s.pauseHotkeyState = [] { return DictationHotkeyRegistrationState{true, QStringLiteral("Option+Cmd+P"), false, {}}; };
        // Unlike the fixed answers, this reads the app setting from the database on every call.
        s.notesEngine = [this] { return AppSetting::load(*database).notesEngine; };
        s.microphoneStatus = [] { return MicrophoneAuthorization::authorized; };
        s.checkSystemAudioAuthorized = [] { return true; };
        // An unset key counts as enabled.
        s.autoRecordEnabled = [this] { return defaults->boolValue(QStringLiteral("meetingDetector.autoRecord"), true); };
        s.setAutoRecordEnabled = [this](bool on) { defaults->setBool(QStringLiteral("meetingDetector.autoRecord"), on); };
        s.canOpenSettingsLink = [](const QString&) { return false; };
        s.feedbackAvailable = [] { return true; };
        s.submitFeedback = [](const QString&, const QString&, bool) {};
        s.appVersion = QStringLiteral("0.1.0");
        s.appBuild = QStringLiteral("1");
        return s;
    }
};

// Opening the tab: the model reads every owner, the view builds its sections, the area paints.
int measureOpenToFirstPaint(Rig& rig, const Options& options)
{
    std::vector<double> times;
    // One extra run is made and dropped. With --runs 20 the tab is built 21 times and 20 times are
    // kept.
    for (int run = 0; run < options.runs + 1; ++run) {
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(456, 480);
        PaintWatch watch;
        // The clock starts before the model is created, so the model reading every owner is
        // counted along with building the view and painting it.
        const auto t0 = Steady::now();
        auto* model = new SettingsViewModel(rig.services());
        auto* view = new ui::SettingsView(*model);
        // The model is parented to the view, and the scroll area takes the view, so destroying the
        // area at the end of each iteration frees all three.
        model->setParent(view);
        view->installEventFilter(&watch);
        area.setWidget(view);
        area.show();
        // The event loop spins until the view's first paint or for 10 seconds. Only a paint lets
        // the run count.
        while (!watch.painted && ms(Steady::now() - t0) < 10000)
            QApplication::processEvents();
        const double elapsed = ms(Steady::now() - t0);
        if (!watch.painted)
            return fail("the settings view never painted");
        // This check comes after the time is taken, so it does not add to the figure.
        if (model->folders().projects().size() != size_t(options.folders) ||
            model->dictionary().vocabularyTerms().size() != options.terms)
            return fail("the view did not read the folders and terms");
        if (run > 0) // the first run warms fonts and style sheets
            times.push_back(elapsed);
        area.hide();
        // Work the model started in the background is drained before the next run, so it cannot
        // spill into that run's timing.
        taskPool().waitForDone();
        QApplication::processEvents();
    }
    std::printf("open Settings tab to first paint (%d terms, %d folders, %d meetings): p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                "(%d runs; target <= 200 ms)\n",
                options.terms, options.folders, options.meetings, percentile(times, 0.5), percentile(times, 0.95),
                *std::max_element(times.begin(), times.end()), options.runs);
    return 0;
}

// One activation: the permission and shortcut re-reads on the main thread (the system-audio check
// only starts there).
int measureActivationReread(Rig& rig, const Options& options)
{
    // The model appears once and settles before timing, so the loop measures only the activation
    // itself.
    SettingsViewModel model(rig.services());
    model.onAppear();
    taskPool().waitForDone();
    QApplication::processEvents();
    std::vector<double> times;
    // Ten samples per requested run: --runs 20 gives 200 activations.
    for (int run = 0; run < options.runs * 10; ++run) {
        const auto t0 = Steady::now();
        model.onAppActivated();
        // Only the synchronous part of onAppActivated is timed. Background work is waited for
        // afterwards, outside the measurement.
        times.push_back(ms(Steady::now() - t0));
        taskPool().waitForDone();
        QApplication::processEvents();
    }
    // The services' system-audio check always answers true, so a false here means the background
    // result never reached the model.
    if (!model.sysAudioAuth())
        return fail("the activation's system-audio check did not land");
    std::printf("activation re-read on the main thread: p50 %.3f ms, p95 %.3f ms, max %.3f ms (%d runs; target <= 10 ms)\n",
                percentile(times, 0.5), percentile(times, 0.95), *std::max_element(times.begin(), times.end()),
                int(times.size()));
    return 0;
}

// The same activation with this machine's own probes: the accessibility switch over the AT-SPI bus
// (when there is one) and the browsers' status from the running processes.
int measureActivationWithLiveProbes(Rig& rig, const Options& options)
{
    // The browser decision is made live from the running processes and the stored defaults. It
    // replaces the rig's browser service only for this model.
    BrowserAutomationPermissionService browser(
        [&](const QString& bundleID) {
            return BrowserAutomationPermissionService::liveDecision(bundleID, RunningApplications::shared().isRunning(bundleID),
                                                                  *rig.defaults);
        },
        rig.defaults.get());
    SettingsServices services = rig.services();
    services.browserPermission = &browser;
    services.accessibilityStatus = [] { return AccessibilityPermissionService::shared().currentStatus(); };
    // Unlike measureActivationReread, onAppear is not called first, so the first activation runs
    // on a model that has not appeared.
    SettingsViewModel model(services);
    std::vector<double> times, accessibility, browsers;
    for (int run = 0; run < options.runs; ++run) {
        const auto t0 = Steady::now();
        model.onAppActivated();
        times.push_back(ms(Steady::now() - t0));
        taskPool().waitForDone();
        QApplication::processEvents();
        // The two probes are called again on their own after the activation has settled. Their
        // figures come from separate calls, not from a split of the activation's time.
        const auto t1 = Steady::now();
        AccessibilityPermissionService::shared().currentStatus();
        const auto t2 = Steady::now();
        browser.computeStatus();
        accessibility.push_back(ms(t2 - t1));
        browsers.push_back(ms(Steady::now() - t2));
    }
    std::printf("activation re-read with this machine's accessibility and browser probes: p50 %.3f ms, p95 %.3f ms, max %.3f ms "
                "(%d runs; session bus %s; of which accessibility p50 %.3f ms, browser status p50 %.3f ms)\n",
                percentile(times, 0.5), percentile(times, 0.95), *std::max_element(times.begin(), times.end()), int(times.size()),
                qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ? "absent" : "present", percentile(accessibility, 0.5),
                percentile(browsers, 0.5));
    return 0;
}

// The recorder: Control and Command held, then a letter; timed from the letter's key-down through
// the host's rule and its new shortcut to the chip painted with it (100 presses, 26 letters).
int measureRecorderKeyToChord()
{
    using M = DictationHotkeyModifier;
    constexpr int presses = 100;
    // The host's last callback writes each accepted shortcut back into the model through this
    // pointer. It is set right after construction and before any key is sent.
    ShortcutRecorderModel* recorder = nullptr;
    ShortcutRecorderModel model(ShortcutRecorderModel::Host{
        DictationHotkey::controlOption(), DictationHotkey::controlOption(), QStringLiteral("trigger Speak"),
        [](const DictationHotkey& candidate) { return validateDictationHotkey(candidate, DictationHotkey::commandOptionP()); },
        [] { return QString(); }, [&recorder](const DictationHotkey& hotkey) { recorder->setCurrent(hotkey); }});
    recorder = &model;
    ui::ShortcutRecorderView view(model);
    view.setFixedWidth(428);
    view.show();
    QApplication::processEvents();
    // The chip is found by its object name, so renaming it in the view breaks this lookup.
    auto* chip = view.findChild<QLabel*>(QStringLiteral("chip"));
    if (!chip)
        return fail("the recorder has no chip");
    std::vector<double> times;
    for (int i = 0; i < presses; ++i) {
        model.startRecording();
        QApplication::processEvents();
        // The letter cycles through the alphabet: i = 27 gives 'b'. The chord is that letter with
        // control and command.
        const DictationHotkey expected(QString(QChar(u'a' + i % 26)), {M::control, M::command});
        // Both modifiers go down before the clock starts, so only the letter's key-down is timed.
        for (const int modifier : {int(Qt::Key_Control), int(Qt::Key_Meta)}) {
            QKeyEvent down(QEvent::KeyPress, modifier, Qt::NoModifier);
            QApplication::sendEvent(&view, &down);
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::ControlModifier | Qt::MetaModifier);
        const auto t0 = Steady::now();
        QApplication::sendEvent(&view, &press);
        // repaint paints immediately, so the chip's paint falls inside the timing instead of
        // waiting for the event loop.
        chip->repaint();
        times.push_back(ms(Steady::now() - t0));
        // A pass requires recording to have stopped, the model to hold the new chord and the chip
        // to show its displayName.
        if (model.isRecording() || model.current() != expected || chip->text() != expected.displayName())
            return fail("the recorder did not show the chord that was pressed");
        // The modifiers are released in reverse order, so the next press starts with nothing held.
        for (const int modifier : {int(Qt::Key_Meta), int(Qt::Key_Control)}) {
            QKeyEvent up(QEvent::KeyRelease, modifier, Qt::NoModifier);
            QApplication::sendEvent(&view, &up);
        }
    }
    std::printf("recorder key to validated chord shown: p50 %.3f ms, p95 %.3f ms, max %.3f ms (%d presses; target p95 <= 16 ms)\n",
                percentile(times, 0.5), percentile(times, 0.95), *std::max_element(times.begin(), times.end()), presses);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs offscreen unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    // Arguments are read in pairs. Unknown flags are skipped together with the word after them,
    // and a trailing flag with no value is ignored. A non-numeric --runs turns into 0 and is
    // rejected below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            options.runs = args[i + 1].toInt();
    }
    if (options.runs < 1)
        return fail("bad arguments");

    // One rig serves every measurement, in this order, and the first nonzero result ends the
    // program. The recorder measurement uses no rig at all.
    Rig rig;
    if (const auto problem = rig.build(options))
        return fail(problem->toUtf8().constData());
    if (const int rc = measureOpenToFirstPaint(rig, options))
        return rc;
    if (const int rc = measureActivationReread(rig, options))
        return rc;
    if (const int rc = measureActivationWithLiveProbes(rig, options))
        return rc;
    if (const int rc = measureRecorderKeyToChord())
        return rc;
    return 0;
}
