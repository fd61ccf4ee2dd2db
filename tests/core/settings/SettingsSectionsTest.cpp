/*
 * Tests the settings window's section models (speech model row, folders and export, meeting
 * detection, consent notice, dictionary and feedback) by driving each through its public calls and
 * checking the row text, icons, buttons and stored defaults that result. Each test builds its own
 * SettingsFixture, whose chooser, clipboard, defaults store, project service and held checks let
 * the test set inputs and read effects directly. Work runs on the shared task pool, so tests poll
 * with runUntil or processEvents before asserting. The feedback fixture holds every submission at
 * a HeldChecks gate until the test answers it by index.
 */
#include "DetectionFixture.h"
#include "SettingsTestSupport.h"

#include "core/capture/ConsentNoticeService.h"
#include "core/common/SettingsLinks.h"
#include "core/common/TaskPool.h"
#include "core/shell/FeedbackSubmissionService.h"
#include "core/shell/SupportService.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "platform/desktop/FakeIssueReportDesktop.h"
#include "core/store/Meeting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

// --- Transcription section ---

TEST(SettingsSpeechModelRow, EveryStateHasItsSymbolTextAndControl)
{
    using T = SpeechModelRow::Trailing;
    // One expected rendering per download state: symbol name, tint, status line, trailing control,
    // and percentage text that is empty unless the trailing control is the percent label.
    struct Case {
        ModelDownloadState state;
        QString icon;
        ShellColor color;
        QString text;
        T trailing;
        QString percent;
    };
    // Both downloading cases share this text: a known fraction and an unknown one differ only in
    // the trailing control, percent versus spinner.
    const QString downloading = QStringLiteral("Downloading the speech model…");
    const Case cases[] = {
        {ModelDownloadState::idle(), "waveform.circle", ShellColor::secondary, "Required for transcription.", T::downloadButton, {}},
        {ModelDownloadState::checking(), "arrow.down.circle", ShellColor::brandTeal, "Checking…", T::spinner, {}},
        {ModelDownloadState::downloading(0.42), "arrow.down.circle", ShellColor::brandTeal, downloading, T::percent, "42%"},
        {ModelDownloadState::downloading(std::nullopt), "arrow.down.circle", ShellColor::brandTeal, downloading, T::spinner, {}},
        {ModelDownloadState::completed(), "checkmark.circle.fill", ShellColor::brandTeal, "Installed. Transcription runs on this computer.",
         T::nothing, {}},
        {ModelDownloadState::failed("Install the pocketsphinx-en-us package."), "exclamationmark.triangle.fill", ShellColor::orange,
         "Install the pocketsphinx-en-us package.", T::retryButton, {}},
        {ModelDownloadState::unsupported("Not on this machine."), "exclamationmark.triangle.fill", ShellColor::orange,
         "Not on this machine.", T::nothing, {}},
    };
    // SCOPED_TRACE tags every failed expectation with the state's string, so a failing case can be
    // told apart from the others.
    for (const auto& c : cases) {
        const auto row = SpeechModelRow::make(c.state);
        SCOPED_TRACE(c.state.toString().toStdString());
        EXPECT_EQ(row.iconName, c.icon);
        EXPECT_EQ(row.iconColor, c.color);
        EXPECT_EQ(row.statusText, c.text);
        EXPECT_EQ(row.trailing, c.trailing);
        EXPECT_EQ(row.percentText, c.percent);
    }
    // The fraction is scaled to a whole percent and halves round up: 0.125 gives 13% and 0.375
    // gives 38%.
    const std::pair<double, QString> percents[] = {{0, "0%"}, {0.125, "13%"}, {0.375, "38%"}, {1, "100%"}};
    for (const auto& [fraction, text] : percents)
        EXPECT_EQ(SpeechModelRow::percent(fraction), text) << fraction;
}

// The download dependency reports 0.42 and then blocks on the shared future, so the service stays
// in the downloading state until the test sets the promise.
TEST(SettingsSpeechModelRow, EachAppearanceChecksOnceAndNeverDuringADownload)
{
    // Counts availability checks; installed flips to true before the download is released, so the
    // check after completion reports installed.
    std::atomic<int> checks{0};
    std::atomic<bool> installed{false};
    std::promise<void> finish;
    // The download lambda waits on this future, which keeps the download running across the
    // repeated appearances below.
    std::shared_future<void> finished = finish.get_future().share();
    ModelDownloadService service(ModelDownloadService::Dependencies{
        [&](const QString&) {
            ++checks;
            return installed ? SpeechModelAvailability::installed : SpeechModelAvailability::notInstalled;
        },
        [&](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& progress, const CancellationToken&) {
            progress(0.42);
            finished.wait();
        },
        {}, {}});
    SpeechModelSectionModel model(&service);

    // The first appearance runs one check, and its notInstalled result starts the download, which
    // reports 0.42 and then blocks.
    model.rowAppeared();
    ASSERT_TRUE(runUntil([&] { return model.row().trailing == SpeechModelRow::Trailing::percent; }));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(model.row().percentText, QStringLiteral("42%"));

    // Opening the settings again while it downloads neither restarts nor re-checks.
    model.rowAppeared();
    model.rowAppeared();
    processEvents();
    // Waiting up to 100 ms on the pool gives any stray check a chance to run before the count is
    // asserted.
    taskPool().waitForDone(100);
    EXPECT_EQ(checks, 1);

    // Setting installed before releasing the download makes the next check report installed, so
    // the row ends with no trailing control.
    installed = true;
    finish.set_value();
    ASSERT_TRUE(runUntil([&] { return service.state().kind() == ModelDownloadState::Kind::completed; }));
    // Once the state is completed, a new appearance checks again and takes the count to 2.
    model.rowAppeared();
    ASSERT_TRUE(runUntil([&] { return checks == 2; }));
    processEvents();
    EXPECT_EQ(model.row().trailing, SpeechModelRow::Trailing::nothing);
}

// The download throws, and the formatter's text becomes the status line; a second appearance
// starts a new check on its own, without the retry button being pressed.
TEST(SettingsSpeechModelRow, AFailureShowsTheServicesMessageAndAppearingAgainRetriesByItself)
{
    std::atomic<int> checks{0};
    ModelDownloadService service(ModelDownloadService::Dependencies{
        [&](const QString&) {
            ++checks;
            return SpeechModelAvailability::notInstalled;
        },
        [](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback&, const CancellationToken&) {
            throw std::runtime_error("missing");
        },
        [](const std::exception&) { return QStringLiteral("Install the pocketsphinx-en-us package (apt install pocketsphinx-en-us)."); },
        {}});
    SpeechModelSectionModel model(&service);
    model.rowAppeared();
    ASSERT_TRUE(runUntil([&] { return model.row().trailing == SpeechModelRow::Trailing::retryButton; }));
    EXPECT_TRUE(model.row().statusText.contains(QStringLiteral("pocketsphinx-en-us")));
    model.rowAppeared();
    ASSERT_TRUE(runUntil([&] { return checks == 2; }));
}

// --- Folders and export section ---

namespace {

// Builds a settings model over a fresh SettingsFixture, and folders refers into that model, so the
// members must keep this order: f, then model, then folders.
class SettingsFolders : public ::testing::Test {
protected:
    SettingsFixture f;
    std::unique_ptr<SettingsViewModel> model = f.makeModel();
    FoldersSectionModel& folders = model->folders();

    // Creates the named subdirectory under the fixture's temporary folder and returns its path, so
    // that tests pick real directories.
    QString directory(const QString& name)
    {
        const QString path = f.folder + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    // Opens the chooser through the model, asserts exactly one chooser is open, then answers it
    // with path; a failed ASSERT returns from this helper only, not from the test.
    void pick(const QString& path)
    {
        folders.chooseFolder();
        ASSERT_EQ(f.chooser.open(), 1);
        f.chooser.answer(path);
    }
};

} // namespace

TEST_F(SettingsFolders, EmptyUntilACardOpensAndNothingIsAddedForBadChoices)
{
    model->onAppear();
    // With no projects and no card open, the list area shows the empty text.
    EXPECT_FALSE(folders.showsList());
    folders.addFolder();
    EXPECT_TRUE(folders.showAddFolder());
    EXPECT_TRUE(folders.showsList()); // the empty text gives way to the card

    const QString file = f.folder + QStringLiteral("/notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    const QString readOnly = directory(QStringLiteral("locked"));
    // Each refusal pairs a chosen path with its exact validation message: a missing path, a
    // regular file, and a directory the injected write check reports as unwritable.
    const std::pair<QString, QString> refusals[] = {
        {f.folder + QStringLiteral("/missing"), QStringLiteral("Folder does not exist: ") + f.folder + QStringLiteral("/missing")},
        {file, QStringLiteral("Path is not a folder: ") + file},
        {readOnly, QStringLiteral("Kelvara cannot write to this folder. Check its permissions in your file manager.")},
    };
    for (const auto& [path, text] : refusals) {
        // Tests run as root, who may write anywhere: the write check is the injected one.
        f.writable = path != readOnly;
        // Each pick opens a new chooser, and the card must stay open after every refusal.
        pick(path);
        EXPECT_EQ(folders.folderValidationError(), text);
        EXPECT_TRUE(folders.showAddFolder());
    }
    EXPECT_TRUE(folders.projects().empty());
    // The folder tip key is written only after a folder is stored, so refusals leave it absent.
    EXPECT_FALSE(f.defaults->contains(FoldersSectionModel::folderTipKey));

    // A cancelled chooser changes nothing; Cancel closes the card and keeps the text until the next open.
    folders.chooseFolder();
    // Answering nullopt is how the chooser reports a cancel.
    f.chooser.answer(std::nullopt);
    EXPECT_TRUE(folders.showAddFolder());
    folders.cancelAddFolder();
    EXPECT_FALSE(folders.showAddFolder());
    EXPECT_FALSE(folders.folderValidationError().isEmpty());
    folders.addFolder();
    EXPECT_TRUE(folders.folderValidationError().isEmpty());
}

TEST_F(SettingsFolders, AGoodFolderIsStoredListedAndClosesTheCard)
{
    model->onAppear();
    folders.addFolder();
    const QString path = directory(QStringLiteral("Work Notes"));
    pick(path);
    // The project name comes from the folder's last path component, here Work Notes.
    ASSERT_EQ(folders.projects().size(), 1u);
    EXPECT_EQ(folders.projects()[0].name, QStringLiteral("Work Notes"));
    EXPECT_EQ(folders.projects()[0].folderPath, path);
    EXPECT_EQ(f.projects->allProjects().size(), 1u);
    // A successful store sets the folder tip flag to true.
    EXPECT_TRUE(f.defaults->boolValue(FoldersSectionModel::folderTipKey));
    EXPECT_FALSE(folders.showAddFolder());
    EXPECT_TRUE(folders.folderValidationError().isEmpty());
}

TEST_F(SettingsFolders, AFolderTheDatabaseDidNotStoreKeepsTheCardOpenWithoutTheTip)
{
    model->onAppear();
    folders.addFolder();
    // createFails makes the services' createProject return nullopt without reaching the project
    // service.
    f.createFails = true;
    pick(directory(QStringLiteral("Work")));
    EXPECT_TRUE(folders.showAddFolder());
    EXPECT_EQ(folders.folderValidationError(), QStringLiteral("The folder could not be saved. Try again."));
    EXPECT_TRUE(folders.projects().empty());
    EXPECT_FALSE(f.defaults->contains(FoldersSectionModel::folderTipKey));

    // Clearing the flag and picking the same directory again succeeds, so the earlier failure did
    // not block a retry of that path.
    f.createFails = false;
    pick(directory(QStringLiteral("Work")));
    EXPECT_FALSE(folders.showAddFolder());
    EXPECT_EQ(folders.projects().size(), 1u);
}

TEST_F(SettingsFolders, TheConfirmationMovesBetweenRowsAndRemovalUnfilesTheMeetings)
{
    // a has a folder and b has none, so confirmation and removal are exercised for both kinds of
    // project.
    const Project a = *f.projects->createProject(QStringLiteral("A"), directory(QStringLiteral("a")));
    const Project b = *f.projects->createProject(QStringLiteral("B"), std::nullopt);
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QStringLiteral("Standup");
    meeting.startedAt = QDateTime::currentDateTimeUtc();
    meeting.status = MeetingStatus::complete;
    meeting.projectID = a.id;
    meeting.createdAt = meeting.updatedAt = meeting.startedAt;
    // The meeting is inserted directly through the database's write closure and filed under
    // project a.
    f.database->database()->write([&](SQLite::Database& db) { meeting.insert(db); });
    model->onAppear();
    ASSERT_EQ(folders.projects().size(), 2u);

    // Only one row confirms at a time: asking about b moves the confirmation away from a.
    folders.askToRemove(a);
    EXPECT_TRUE(folders.isConfirmingRemoval(a));
    folders.askToRemove(b);
    EXPECT_FALSE(folders.isConfirmingRemoval(a));
    EXPECT_TRUE(folders.isConfirmingRemoval(b));
    // removalTitle puts the project name in quotes, so B gives Remove "B"?.
    EXPECT_EQ(FoldersSectionModel::removalTitle(b), QStringLiteral("Remove \"B\"?"));
    folders.cancelRemoval();
    // Cancelling clears the pending project.
    EXPECT_FALSE(folders.projectToDelete());

    folders.askToRemove(a);
    folders.confirmRemoval();
    ASSERT_EQ(folders.projects().size(), 1u);
    EXPECT_EQ(folders.projects()[0].id, b.id);
    EXPECT_FALSE(folders.projectToDelete());
    // Reading the meeting back shows that removal keeps the meeting but clears its projectID.
    const auto stored = f.database->database()->read([&](SQLite::Database& db) { return Meeting::fetchOne(db, meeting.id); });
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->projectID);
}

// openFolder passes on only paths that exist and are directories; the file and the missing path
// never reach openDirectory.
TEST_F(SettingsFolders, OnlyADirectoryIsOpened)
{
    const QString dir = directory(QStringLiteral("real"));
    const QString file = f.folder + QStringLiteral("/script.sh");
    QFile(file).open(QIODevice::WriteOnly);
    Project project;
    project.name = QStringLiteral("x");
    for (const QString& path : {file, f.folder + QStringLiteral("/gone"), dir}) {
        project.folderPath = path;
        folders.openFolder(project);
    }
    EXPECT_EQ(f.openedDirectories, std::vector<QString>{dir});
}

TEST_F(SettingsFolders, TheExportFormatIsMarkdownUntilChosen)
{
    // With no stored key the format is md, and setting a format writes the key at once.
    EXPECT_EQ(folders.defaultExportFormat(), QStringLiteral("md"));
    folders.setDefaultExportFormat(QStringLiteral("obsidian"));
    EXPECT_EQ(f.defaults->stringValue(FoldersSectionModel::exportFormatKey), QStringLiteral("obsidian"));
    // Activation does not re-read it; a new model does.
    f.defaults->setString(FoldersSectionModel::exportFormatKey, QStringLiteral("md"));
    model->onAppActivated();
    EXPECT_EQ(f.makeModel()->folders().defaultExportFormat(), QStringLiteral("md"));
}

// --- Meeting detection section ---

TEST(SettingsDetection, TheStatusesAndTheirButtons)
{
    using B = WebMeetingsRow::Button;
    using S = WebMeetingDetectionStatus;
    // One expected row per status; captionHas is checked as a substring, so a caption may carry
    // more text than the case names.
    const struct {
        S status;
        QString icon;
        ShellColor color;
        QString label;
        QString captionHas;
        B button;
    } cases[] = {
        {S::active(), QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, QStringLiteral("Web meetings: Active"),
         QStringLiteral("Browser access granted."), B::none},
        {S::unknown(), QStringLiteral("globe"), ShellColor::secondary, QStringLiteral("Web meetings: Checks when your browser is open"),
         QStringLiteral("Open your browser to check."), B::none},
        {S::off(true), QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
         QStringLiteral("Web meetings: Off (browser access not granted)"), QStringLiteral("need browser access"), B::enableBrowserDetection},
        // Our own question was refused: the row asks again rather than pointing at a system setting.
        {S::off(false), QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
         QStringLiteral("Web meetings: Off (browser access not granted)"), QStringLiteral("Browser access was declined. Ask again"),
         B::askAgain},
        // Only a browser we cannot read runs: nobody declined anything.
        {S::off(false, false, QStringLiteral("Google Chrome")), QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
         QStringLiteral("Web meetings: Off (browser tabs can't be read)"), QStringLiteral("Kelvara can't read Google Chrome's tabs."),
         B::none},
    };
    // Every caption must leave out the system settings pane name, and a caption may mention
    // declining only when the status's declined flag is set.
    for (const auto& c : cases) {
        const auto row = WebMeetingsRow::make(c.status);
        SCOPED_TRACE(toString(c.status).toStdString());
        EXPECT_EQ(row.icon, c.icon);
        EXPECT_EQ(row.iconColor, c.color);
        EXPECT_EQ(row.label, c.label);
        EXPECT_TRUE(row.caption.contains(c.captionHas)) << row.caption.toStdString();
        EXPECT_FALSE(row.caption.contains(QStringLiteral("Privacy & Security"))) << row.caption.toStdString();
        if (!c.status.declined) {
            EXPECT_FALSE(row.caption.contains(QStringLiteral("declined"))) << row.caption.toStdString();
        }
        EXPECT_EQ(row.button, c.button);
    }
    // Button titles are fixed per button kind, independent of the status.
    EXPECT_EQ(WebMeetingsRow::buttonTitle(B::enableBrowserDetection), QStringLiteral("Enable Browser Detection"));
    EXPECT_EQ(WebMeetingsRow::buttonTitle(B::askAgain), QStringLiteral("Ask Again"));
}

// The row as the stored answer and a running Firefox make it: a granted access is said to be
// granted also while Firefox is closed.
TEST(SettingsDetection, TheWebMeetingsRowFollowsTheAnswerAndWhetherFirefoxRuns)
{
    using B = WebMeetingsRow::Button;
    // The decision closure counts the watched browser as running only when firefoxRunning is set
    // and the bundle ID matches, then lets liveDecision combine that with the stored consent
    // answer.
    SettingsFixture f;
    const QString key = BrowserAutomationPermissionService::firefoxConsentKey;
    // Captured by reference so each case can flip it before refresh.
    bool firefoxRunning = false;
    BrowserAutomationPermissionService service(
        [&](const QString& bundleID) {
            const bool running = firefoxRunning && bundleID == BrowserAutomationPermissionService::firefoxBundleID;
            return BrowserAutomationPermissionService::liveDecision(bundleID, running, *f.defaults);
        },
        f.defaults.get());
    // The fixture's services are copied and only browserPermission is replaced, so the section
    // reads this test's service.
    SettingsServices services = f.services();
    services.browserPermission = &service;
    DetectionSectionModel detection(services);

    // answer nullopt removes the consent key, false stores a refusal and true a grant;
    // captionLacks catches a caption that mixes the granted and not-granted texts.
    const struct {
        const char* name;
        std::optional<bool> answer;
        bool running;
        QString label;
        QString captionHas;
        QString captionLacks;
        B button;
    } cases[] = {
        {"not asked, Firefox running", std::nullopt, true, "Web meetings: Off (browser access not granted)", "need browser access",
         "granted", B::enableBrowserDetection},
        {"not asked, Firefox closed", std::nullopt, false, "Web meetings: Checks when your browser is open", "need browser access",
         "granted", B::none},
        {"refused, Firefox running", false, true, "Web meetings: Off (browser access not granted)", "Browser access was declined.",
         "granted", B::askAgain},
        {"granted, Firefox running", true, true, "Web meetings: Active", "Browser access granted.", "need browser access", B::none},
        {"granted, Firefox closed", true, false, "Web meetings: Checks when Firefox is open", "Browser access granted.",
         "need browser access", B::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is written or removed first, then refresh and processEvents let the service
        // recompute before the row is read.
        if (c.answer)
            f.defaults->setBool(key, *c.answer);
        else
            f.defaults->remove(key);
        firefoxRunning = c.running;
        service.refresh();
        processEvents();
        const WebMeetingsRow row = detection.webMeetingsRow();
        EXPECT_EQ(row.label, c.label);
        EXPECT_TRUE(row.caption.contains(c.captionHas)) << row.caption.toStdString();
        EXPECT_FALSE(row.caption.contains(c.captionLacks)) << row.caption.toStdString();
        EXPECT_EQ(row.button, c.button);
    }
    // Firefox opening after the grant turns the row to active without anything else changing.
    int changes = 0;
    // Counts change signals so the step below can show that one refresh emits exactly one change.
    QObject::connect(&detection, &DetectionSectionModel::changed, [&] { ++changes; });
    firefoxRunning = true;
    service.refresh();
    processEvents();
    EXPECT_EQ(detection.webMeetingsRow().label, QStringLiteral("Web meetings: Active"));
    EXPECT_EQ(changes, 1);
}

namespace {
// Consent question that records each browser it is asked about and answers yes at once, inside ask
// itself.
class AgreeingQuestion : public BrowserConsentQuestion {
public:
    void ask(const QString& browser, std::function<void(bool)> answered) override
    {
        asked << browser;
        answered(true);
    }
    QStringList asked;
};
} // namespace

TEST(SettingsDetection, TheSwitchWritesAtOnceAndTheButtonAsksTheService)
{
    DetectionDesk desk; // outlives the fixture, which releases the held system-audio checks
    SettingsFixture f;
    SettingsServices services = f.services();
    // Auto-record is routed to the desk's detector instead of the fixture defaults, so the
    // assertions read desk.defaults.
    services.autoRecordEnabled = [&] { return desk.detector->autoRecordEnabled(); };
    services.setAutoRecordEnabled = [&](bool on) { desk.detector->setAutoRecordEnabled(on); };
    auto model = std::make_unique<SettingsViewModel>(services);
    DetectionSectionModel& detection = model->detection();
    // Auto-record starts on when the key is absent.
    EXPECT_TRUE(detection.autoRecordEnabled());
    detection.setAutoRecordEnabled(false);
    // The detector writes its key at once.
    EXPECT_TRUE(desk.defaults.contains(MeetingDetector::autoRecordKey));
    // The default argument true would win if the key were missing, so the contains check above is
    // what proves a false was written.
    EXPECT_FALSE(desk.defaults.boolValue(MeetingDetector::autoRecordKey, true));
    EXPECT_FALSE(detection.autoRecordEnabled());

    // Firefox runs and was never asked.
    f.browserDecisions[2] = BrowserAutomationDecision::notDetermined;
    AgreeingQuestion question;
    f.browser->setConsentQuestion(&question);
    // The running list is watchedBrowsers filtered down to the firefoxBundleID entry.
    f.browser->setRunningBrowsers([] {
        std::vector<BrowserAutomationPermissionService::BrowserTarget> running;
        for (const auto& b : BrowserAutomationPermissionService::watchedBrowsers())
            if (b.bundleID == BrowserAutomationPermissionService::firefoxBundleID)
                running.push_back(b);
        return running;
    });
    model->onAppear();
    // onAppear refreshes asynchronously, so the test polls until the row offers
    // enableBrowserDetection.
    ASSERT_TRUE(runUntil([&] { return detection.webMeetingsRow().button == WebMeetingsRow::Button::enableBrowserDetection; }));
    detection.pressWebMeetingsButton();
    processEvents();
    // Pressing the button asks the consent question once, and the yes answer comes back inside
    // ask.
    EXPECT_EQ(question.asked.size(), 1);

    // Declined: the button forgets the refusal and asks again; no settings link is opened.
    f.browserDecisions[2] = BrowserAutomationDecision::denied;
    // A stored false answer makes the row read as declined.
    f.defaults->setBool(BrowserAutomationPermissionService::firefoxConsentKey, false);
    QStringList opened;
    // The opener is replaced so that any settings link is recorded instead of opened, and it is
    // reset to empty once the press is handled.
    SettingsLinks::setOpener([&](const QString& url) { opened << url; });
    model->onAppActivated();
    ASSERT_TRUE(runUntil([&] { return detection.webMeetingsRow().button == WebMeetingsRow::Button::askAgain; }));
    detection.pressWebMeetingsButton();
    processEvents();
    SettingsLinks::setOpener({});
    EXPECT_EQ(question.asked.size(), 2);
    EXPECT_TRUE(f.defaults->boolValue(BrowserAutomationPermissionService::firefoxConsentKey)) << "the new answer is kept";
    EXPECT_TRUE(opened.isEmpty());
}

// --- Consent notice section ---

TEST(SettingsConsent, TheNameIsStoredAsTypedAndThePreviewTrimsIt)
{
    SettingsFixture f;
    auto model = f.makeModel();
    ConsentSectionModel& consent = model->consent();
    const QString key = ConsentNoticeService::displayNameKey;
    // The fixed remainder of the preview after the name; the name clause appears only when the
    // trimmed name is not empty.
    const QString tail = QStringLiteral(" with Kelvara (https://kelvara.app). Audio is deleted after transcription, only the transcript is kept.\"");

    // The stored value keeps the surrounding spaces, and only the preview trims them.
    consent.setDisplayName(QStringLiteral("  Ann  "));
    EXPECT_EQ(f.defaults->stringValue(key), QStringLiteral("  Ann  "));
    EXPECT_EQ(consent.preview(), QStringLiteral("\"This meeting is being transcribed locally by Ann") + tail);
    // The notice copied when a recording starts says the same.
    EXPECT_EQ(QLatin1Char('"') + ConsentNoticeService::noticeText(*f.defaults) + QLatin1Char('"'), consent.preview());

    // A name of only spaces is stored, but the preview drops the name clause as if no name were
    // set.
    consent.setDisplayName(QStringLiteral("   "));
    EXPECT_EQ(f.defaults->stringValue(key), QStringLiteral("   "));
    EXPECT_EQ(consent.preview(), QStringLiteral("\"This meeting is being transcribed locally") + tail);

    // An empty QString removes the key instead of storing an empty string.
    consent.setDisplayName(QString());
    EXPECT_FALSE(f.defaults->contains(key));
    EXPECT_EQ(consent.preview(), QStringLiteral("\"This meeting is being transcribed locally") + tail);

    // Read when created, not on activation.
    f.defaults->setString(key, QStringLiteral("Bo"));
    model->onAppActivated();
    EXPECT_TRUE(consent.displayName().isEmpty());
    EXPECT_EQ(f.makeModel()->consent().displayName(), QStringLiteral("Bo"));
}

// --- Dictionary section ---

TEST(SettingsDictionary, AddRemoveResetAndTheCount)
{
    SettingsFixture f;
    auto model = f.makeModel();
    DictionarySectionModel& dictionary = model->dictionary();
    EXPECT_FALSE(dictionary.vocabExpanded());
    // A fresh store holds the seed terms in their seed order.
    EXPECT_EQ(dictionary.vocabularyTerms(), VocabularyStore::seedTerms);
    const int seeds = int(VocabularyStore::seedTerms.size());

    // Spaces and the newline around the term are trimmed before adding, and the input field clears
    // on success.
    dictionary.setNewVocabTerm(QStringLiteral("  Kelvara \n"));
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.vocabularyTerms().last(), QStringLiteral("Kelvara"));
    EXPECT_TRUE(dictionary.newVocabTerm().isEmpty());

    // Duplicates match regardless of case: KELVARA is refused as a copy of Kelvara, yet the field
    // still clears.
    dictionary.setNewVocabTerm(QStringLiteral("KELVARA"));
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.vocabularyTerms().size(), seeds + 1);
    EXPECT_TRUE(dictionary.newVocabTerm().isEmpty());

    // A blank term cannot be added, and the refused add leaves the typed text as it was.
    dictionary.setNewVocabTerm(QStringLiteral("   "));
    EXPECT_FALSE(dictionary.canAdd());
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.newVocabTerm(), QStringLiteral("   "));

    // all is a copy, so removals inside the loop do not change the list being iterated.
    const QStringList all = dictionary.vocabularyTerms();
    for (const QString& term : all)
        dictionary.removeVocabTerm(term);
    EXPECT_TRUE(dictionary.vocabularyTerms().isEmpty());
    // countText uses the plural for zero and the singular only for one.
    EXPECT_EQ(dictionary.countText(), QStringLiteral("0 terms"));
    dictionary.setNewVocabTerm(QStringLiteral("Only"));
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.countText(), QStringLiteral("1 term"));

    // Reset restores the seed list, and the count follows it.
    dictionary.resetToDefaults();
    EXPECT_EQ(dictionary.vocabularyTerms(), VocabularyStore::seedTerms);
    EXPECT_EQ(dictionary.countText(), QString::number(seeds) + QStringLiteral(" terms"));
}

TEST(SettingsDictionary, AFullDictionaryKeepsTheTypedTermAndSaysSo)
{
    SettingsFixture f;
    QStringList terms;
    for (int i = 0; i < VocabularyStore::maxTerms; ++i)
        terms << QStringLiteral("term%1").arg(i);
    // The terms are written straight into defaults before the model is made, so the model loads an
    // already full store.
    f.defaults->setStringList(VocabularyStore::key, terms);
    auto model = f.makeModel();
    DictionarySectionModel& dictionary = model->dictionary();

    dictionary.setNewVocabTerm(QStringLiteral("Overflow"));
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.newVocabTerm(), QStringLiteral("Overflow"));
    EXPECT_EQ(dictionary.notice(), QStringLiteral("Dictionary is full (300 terms)."));
    EXPECT_EQ(dictionary.vocabularyTerms().size(), VocabularyStore::maxTerms);
    // Adding a present term to the full store reports duplicate rather than full, so the duplicate
    // check comes first.
    EXPECT_EQ(f.vocabulary->add(QStringLiteral("term5")), VocabularyStore::AddResult::duplicate);

    dictionary.removeVocabTerm(QStringLiteral("term0"));
    // Removing a term clears the notice, and the still-typed term then fits.
    EXPECT_FALSE(dictionary.notice());
    dictionary.addVocabTerm();
    EXPECT_EQ(dictionary.vocabularyTerms().last(), QStringLiteral("Overflow"));
    EXPECT_TRUE(dictionary.newVocabTerm().isEmpty());
}

// --- Feedback section ---

namespace {

// A submission the test answers: returns, throws or fails with a status.
struct HeldSubmission {
    // Guards calls, because each submission runs off the test thread while the test reads the
    // list.
    std::mutex mutex;
    // One entry per submission: message, reply address and diagnostics flag, in call order.
    std::vector<std::tuple<QString, QString, bool>> calls;
    // Each submission blocks here until the test answers its index.
    HeldChecks gate;
    // Runs after the gate opens; the default returns normally, so the send succeeds.
    std::function<void()> outcome = [] {};
};

class SettingsFeedback : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsServices s = f.services();
        s.feedbackAvailable = [] { return true; };
        // Records the arguments, blocks at the gate, then runs outcome, so a throwing outcome
        // turns into a failed send.
        s.submitFeedback = [this](const QString& message, const QString& reply, bool diagnostics) {
            {
                std::lock_guard lock(held.mutex);
                held.calls.emplace_back(message, reply, diagnostics);
            }
            held.gate.wait();
            held.outcome();
        };
        model = std::make_unique<SettingsViewModel>(s);
    }
    // Releases any submission still at the gate and drains the pool before the members are
    // destroyed, so no pool task still uses held or the model.
    void TearDown() override
    {
        held.gate.releaseAll();
        taskPool().waitForDone();
    }
    FeedbackSectionModel& feedback() { return model->feedback(); }
    // Opens the gate for the indexth submission and polls until the model leaves the sending
    // state.
    void finish(int index)
    {
        held.gate.answer(index, true);
        ASSERT_TRUE(runUntil([&] { return feedback().sendState() != FeedbackSectionModel::SendState::sending; }));
    }

    SettingsFixture f;
    HeldSubmission held;
    std::unique_ptr<SettingsViewModel> model;
};

} // namespace

TEST_F(SettingsFeedback, ASuccessEmptiesTheMessageAndTypingAgainHidesTheThanks)
{
    using S = FeedbackSectionModel::SendState;
    // A message of only whitespace cannot be sent.
    feedback().setMessage(QStringLiteral(" \n "));
    EXPECT_FALSE(feedback().canSend());
    feedback().setMessage(QStringLiteral("  It crashed\n"));
    feedback().setReplyEmail(QStringLiteral(" me@example.org "));
    feedback().send();
    EXPECT_EQ(feedback().sendState(), S::sending);
    EXPECT_FALSE(feedback().inputsEnabled());
    EXPECT_FALSE(feedback().canSend());
    feedback().send(); // refused while one is on its way
    finish(0);
    ASSERT_EQ(held.calls.size(), 1u);
    // The message is trimmed before submission, while the reply address is passed with its spaces;
    // diagnostics defaults to on.
    EXPECT_EQ(held.calls[0], std::make_tuple(QStringLiteral("It crashed"), QStringLiteral(" me@example.org "), true));
    EXPECT_EQ(feedback().sendState(), S::sent);
    EXPECT_TRUE(feedback().message().isEmpty());
    // Success clears the message but keeps the reply address.
    EXPECT_EQ(feedback().replyEmail(), QStringLiteral(" me@example.org "));
    feedback().setMessage(QStringLiteral("A"));
    // Any new typing turns the sent state back to idle.
    EXPECT_EQ(feedback().sendState(), S::idle);
}

namespace {
// The feedback service answering with an HTTP status.
class StatusTransport : public FeedbackTransport {
public:
    explicit StatusTransport(int status) : status_(status) {}
    // Every request gets the fixed status with an empty JSON object as its body.
    HTTPResponse send(const HTTPRequest&) override { return HTTPResponse{status_, QByteArray("{}")}; }

private:
    int status_;
};
} // namespace

TEST_F(SettingsFeedback, FailuresKeepTheMessageAndOfferToCopyIt)
{
    using S = FeedbackSectionModel::SendState;
    ManualClock clock;
    // The clock, diagnostics store and desktop exist only so the real submission path can build a
    // SupportService.
    SpeechModelDiagnosticsStore diagnostics{clock, [] { return std::optional<qint64>(1000); }};
    FakeIssueReportDesktop desktop;
    SupportService support{clock, diagnostics, desktop, {QStringLiteral("0.1.0"), QStringLiteral("42"), QStringLiteral("help@example.org")}};
    StatusTransport serverError(500);
    // The first outcome throws directly; the second runs the real submission over the transport
    // answering 500, and both must end in the failed state.
    const std::function<void()> failures[] = {
        [] { throw std::runtime_error("offline"); },
        // The real request over a transport whose service answers 500.
        [&] {
            FeedbackSubmissionService::submit(QStringLiteral("Broken"), QString(), false, serverError, support,
                                              QUrl(QStringLiteral("https://feedback.example.org/api/feedback")));
        },
    };
    // index picks which held submission to release, one per pass of the loop.
    int index = 0;
    for (const auto& failure : failures) {
        held.outcome = failure;
        feedback().setMessage(QStringLiteral(" Broken \n"));
        feedback().send();
        finish(index++);
        EXPECT_EQ(feedback().sendState(), S::failed);
        // On failure the message is kept exactly as typed, untrimmed.
        EXPECT_EQ(feedback().message(), QStringLiteral(" Broken \n"));
        EXPECT_TRUE(feedback().canSend());
        feedback().copyMessage();
        EXPECT_EQ(f.clipboard.text(), QStringLiteral(" Broken \n"));
        feedback().copySupportEmail();
        EXPECT_EQ(f.clipboard.text(), QStringLiteral("help@example.org"));
        // The failure text ends with the support address taken from the services.
        EXPECT_TRUE(feedback().failureText().endsWith(QStringLiteral("email us at help@example.org.")));
        // Emptying the field keeps the failure on screen; new text clears it.
        feedback().setMessage(QString());
        EXPECT_EQ(feedback().sendState(), S::failed);
        feedback().setMessage(QStringLiteral("x"));
        EXPECT_EQ(feedback().sendState(), S::idle);
    }
}

TEST_F(SettingsFeedback, DiagnosticsOffIsPassedOn)
{
    feedback().setIncludeDiagnostics(false);
    feedback().setMessage(QStringLiteral("Idea"));
    feedback().send();
    finish(0);
    // The third tuple element is the diagnostics flag.
    EXPECT_EQ(std::get<2>(held.calls[0]), false);
    // The version line joins appVersion with appBuild in parentheses.
    EXPECT_EQ(feedback().versionLine(), QStringLiteral("Kelvara 0.1.0 (42)"));
}

TEST(SettingsFeedbackUnavailable, NoEndpointDisablesTheFormButKeepsTheVersion)
{
    SettingsFixture f;
    SettingsServices s = f.services();
    // With appBuild cleared, the version line shows ? in place of the build.
    s.appBuild.clear();
    s.feedbackAvailable = [] { return false; };
    int sends = 0;
    // Stays zero because an unavailable form refuses to send.
    s.submitFeedback = [&](const QString&, const QString&, bool) { ++sends; };
    SettingsViewModel model(s);
    model.feedback().setMessage(QStringLiteral("Hello"));
    EXPECT_FALSE(model.feedback().isAvailable());
    EXPECT_FALSE(model.feedback().inputsEnabled());
    EXPECT_FALSE(model.feedback().canSend());
    model.feedback().send();
    // Draining the pool confirms that no submission was queued in the background.
    taskPool().waitForDone();
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(model.feedback().versionLine(), QStringLiteral("Kelvara 0.1.0 (?)"));
}
