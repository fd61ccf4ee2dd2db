/*
 * Offscreen tests that build each settings section view over the shared SettingsFixture, drive its
 * model into one state at a time (empty, confirming, failing, downloading, sending, unplugged),
 * save a picture through renderSettings and then check what the widgets show. Model calls come
 * first and the render after, because renderSettings shows the widget and runs pending events, so
 * the picture holds the state just set. Work that finishes in the background is awaited with
 * runUntil before rendering. TearDown frees held system-audio checks and drains the task pool, so
 * no background task outlives the fixture it uses.
 */
#include "SettingsRender.h"
#include "SettingsTestSupport.h"

#include "core/common/TaskPool.h"
#include "core/settings/SpeechModelRow.h"
#include "ui/settings/MicPickerWidget.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/SettingsView.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>

#include <algorithm>
#include <future>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

namespace {

// Builds a device with the given id, name and uid and a fixed fourth value of 1. The uid, not the
// id or name, is what the picker stores in defaults: choosing id 9 below stores "usb-b".
AudioDeviceInfo device(AudioDeviceId id, const QString& name, const QString& uid)
{
    return AudioDeviceInfo{id, name, uid, 1};
}

// Every test gets a fresh SettingsFixture in f. Views and models made in a test body hold
// references into it, so they must be gone before TearDown runs.
class SettingsRenders : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Held system-audio checks are released before the pool is drained. A pool task blocked on
        // an unanswered check would otherwise keep waitForDone from returning.
        f.systemAudio.releaseAll();
        taskPool().waitForDone();
    }
    QString directory(const QString& name)
    {
        // mkpath also creates missing parents, so a nested name such as
        // "a-rather-long-folder-name/.../Client Calls" makes every level under the fixture's
        // folder.
        const QString path = f.folder + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    SettingsFixture f;
};

} // namespace

// Fills every section at once: two microphones, one bound project and a display name. Feedback is
// marked available so its section renders enabled.
TEST_F(SettingsRenders, TheWholeTab)
{
    f.devices.setDevices({device(1, "MacBook Pro Microphone", "builtin"), device(2, "USB Headset", "usb")});
    f.mics->refresh();
    f.projects->createProject(QStringLiteral("Client Calls"), directory(QStringLiteral("Client Calls")));
    f.defaults->setString(QStringLiteral("user.displayName"), QStringLiteral("Ann Lee"));
    SettingsServices services = f.services();
    services.feedbackAvailable = [] { return true; };
    // The tab is only rendered, never sent from, so submitting does nothing.
    services.submitFeedback = [](const QString&, const QString&, bool) {};
    SettingsViewModel model(services);
    SettingsView view(model);
    renderSettings(&view, QStringLiteral("settings-tab.png"));
    // Confirms the picture was taken with the one project loaded.
    EXPECT_EQ(model.folders().projects().size(), 1u);
}

TEST_F(SettingsRenders, FoldersInTheirStates)
{
    auto model = f.makeModel();
    FoldersSectionView view(model->folders());
    // onAppear loads the still-empty project list, so the empty-state line is what gets rendered.
    model->onAppear();
    renderSettings(&view, QStringLiteral("folders-empty.png"));
    EXPECT_TRUE(labelShowing(&view, QStringLiteral("No folders yet. Add one to auto-export transcripts.")));

    f.projects->createProject(QStringLiteral("Client Calls"),
                              directory(QStringLiteral("a-rather-long-folder-name/with/several/levels/of/nesting/Client Calls")));
    // A folder with no directory, whose name carries markup, to check that names are shown as
    // plain text.
    const auto unbound = f.projects->createProject(QStringLiteral("Ideas <b>bold</b>"), std::nullopt);
    // The model reads projects again only on appearance, so the two projects created above show
    // only after this call.
    model->onAppear();
    model->folders().askToRemove(*unbound);
    renderSettings(&view, QStringLiteral("folders-two-confirming.png"));
    EXPECT_FALSE(labelShowing(&view, QStringLiteral("No folders yet. Add one to auto-export transcripts.")));
    EXPECT_TRUE(labelShowing(&view, QStringLiteral("Client Calls")));
    // A name is shown as the user typed it, never as markup.
    const QLabel* question = labelShowing(&view, QStringLiteral("Remove \"Ideas <b>bold</b>\"?"));
    // ASSERT rather than EXPECT, because question is dereferenced next. On failure the message
    // lists every shown text joined by '|'.
    ASSERT_TRUE(question) << shownTexts(&view).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labelShowing(&view, QStringLiteral("Transcripts in this folder will be moved to unfiled.")));
}

TEST_F(SettingsRenders, TheAddFolderCardWithAnError)
{
    auto model = f.makeModel();
    FoldersSectionView view(model->folders());
    model->onAppear();
    // The card is opened first, then writing is made to fail, then the chooser answers. The
    // answered path is checked while writable is already false, which produces the error.
    model->folders().addFolder();
    f.writable = false;
    model->folders().chooseFolder();
    f.chooser.answer(directory(QStringLiteral("locked")));
    renderSettings(&view, QStringLiteral("folders-card-error.png"));
    // The message is read back from the model and must appear as the exact text of some visible
    // label.
    const QString error = model->folders().folderValidationError();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Kelvara cannot write to this folder."))) << error.toStdString();
    EXPECT_TRUE(labelShowing(&view, error)) << shownTexts(&view).join(QLatin1Char('|')).toStdString();
}

TEST_F(SettingsRenders, WebMeetingStatuses)
{
    using D = BrowserAutomationDecision;
    // One scenario: its picture name, the five browser decisions the fixture reports, and whether
    // opening the automation link succeeds.
    struct Case {
        QString name;
        std::vector<D> decisions;
        bool linkOpens;
    };
    const Case cases[] = {
        {"active", {D::granted, D::notRunning, D::denied, D::notRunning, D::notRunning}, false},
        {"unknown", {D::notRunning, D::notRunning, D::notRunning, D::notRunning, D::notRunning}, false},
        {"ask", {D::notRunning, D::notRunning, D::notDetermined, D::notRunning, D::notRunning}, false},
        {"declined", {D::unreadable, D::notRunning, D::denied, D::notRunning, D::notRunning}, false},
        {"unreadable", {D::unreadable, D::notRunning, D::notRunning, D::notRunning, D::notRunning}, false},
        {"granted-firefox-closed", {D::notRunning, D::notRunning, D::notRunning, D::notRunning, D::notRunning}, false},
    };
    for (const auto& c : cases) {
        // The consent key is set only before the last case. Because f persists across iterations,
        // setting it earlier would leak into every later case.
        if (c.name == "granted-firefox-closed")
            f.defaults->setBool(BrowserAutomationPermissionService::firefoxConsentKey, true);
        f.browserDecisions = c.decisions;
        f.automationLinkOpens = c.linkOpens;
        // A fresh model and view per case, so one case's detection result cannot carry into the
        // next.
        auto model = f.makeModel();
        DetectionSectionView view(model->detection());
        model->onAppear();
        // Lets detection results queued by onAppear reach the view before it is rendered.
        processEvents();
        renderSettings(&view, QStringLiteral("web-meetings-%1.png").arg(c.name));
        // The web-meetings button shows only in the "ask" and "declined" cases; every other status
        // hides it.
        EXPECT_EQ(view.webMeetingsButton()->isVisible(), c.name == "ask" || c.name == "declined") << c.name.toStdString();
    }
}

TEST_F(SettingsRenders, SpeechModelRowStates)
{
    struct Script {
        QString name;
        SpeechModelAvailability availability;
        std::optional<double> progress;
        bool fails;
    };
    // Each script sets what availability reports, an optional progress fraction to report, and
    // whether the download throws.
    const Script scripts[] = {
        {"checking", SpeechModelAvailability::notInstalled, std::nullopt, false},
        {"downloading-42", SpeechModelAvailability::notInstalled, 0.42, false},
        {"completed", SpeechModelAvailability::installed, std::nullopt, false},
        {"failed", SpeechModelAvailability::notInstalled, std::nullopt, true},
    };
    for (const auto& s : scripts) {
        std::promise<void> release;
        // Shared so the download callback can wait on it after being handed into the service.
        std::shared_future<void> released = release.get_future().share();
        // The download callback either throws, or reports the scripted progress and then blocks on
        // released. The service therefore stays in checking or downloading while the row is
        // rendered. The third function maps any failure to the one message checked below.
        ModelDownloadService service(ModelDownloadService::Dependencies{
            [&](const QString&) { return s.availability; },
            [&](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& progress, const CancellationToken&) {
                if (s.fails)
                    throw std::runtime_error("missing");
                if (s.progress)
                    progress(*s.progress);
                released.wait();
            },
            [](const std::exception&) {
                return QStringLiteral("The speech model isn't installed. Install the pocketsphinx-en-us package "
                                      "(sudo apt install pocketsphinx-en-us), then try again.");
            },
            {}});
        SpeechModelSectionModel model(&service);
        TranscriptionSectionView view(model);
        view.show();
        // The state each script must reach: checking when no progress is reported, downloading for
        // 0.42, completed when already installed, and failed when the callback throws.
        const auto wanted = s.name == "checking"         ? ModelDownloadState::Kind::checking
                            : s.name == "downloading-42" ? ModelDownloadState::Kind::downloading
                            : s.name == "completed"      ? ModelDownloadState::Kind::completed
                                                         : ModelDownloadState::Kind::failed;
        // The state is reached on the service's own schedule, so the test polls for it. A timeout
        // stops this script rather than rendering the wrong state.
        ASSERT_TRUE(runUntil([&] { return service.state().kind() == wanted; })) << s.name.toStdString();
        renderSettings(&view, QStringLiteral("model-row-%1.png").arg(s.name));
        const QStringList shown = shownTexts(&view);
        const auto shows = [&](const QString& text) { return shown.contains(text); };
        const std::string seen = shown.join(QLatin1Char('|')).toStdString();
        if (s.name == "checking")
            EXPECT_TRUE(shows(QStringLiteral("Checking…"))) << seen;
        else if (s.name == "downloading-42")
            EXPECT_TRUE(shows(QStringLiteral("42%"))) << seen;
        else if (s.name == "completed")
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& t) { return t.startsWith(QStringLiteral("Installed.")); }))
                << seen;
        else
            EXPECT_TRUE(shows(QStringLiteral("The speech model isn't installed. Install the pocketsphinx-en-us package "
                                             "(sudo apt install pocketsphinx-en-us), then try again."))
                        && shows(QStringLiteral("Retry")))
                << seen;
        // The blocked download is released before the pool is drained. Draining first would hang,
        // and both must happen before the service and promise go out of scope at the end of the
        // iteration.
        release.set_value();
        taskPool().waitForDone();
    }
}

TEST_F(SettingsRenders, DictionaryOpenWithTheSeedsAndEmpty)
{
    auto model = f.makeModel();
    DictionarySectionView view(model->dictionary());
    // Rendered once collapsed; the disclosure click must then set the model's expanded flag.
    renderSettings(&view, QStringLiteral("dictionary-closed.png"));
    view.disclosure()->click();
    EXPECT_TRUE(model->dictionary().vocabExpanded());
    renderSettings(&view, QStringLiteral("dictionary-seeds.png"));

    // A local copy of the terms, so the loop does not walk a list that removeVocabTerm changes.
    const QStringList all = model->dictionary().vocabularyTerms();
    for (const QString& term : all)
        model->dictionary().removeVocabTerm(term);
    // A term of spaces only counts as empty, so Add stays disabled.
    model->dictionary().setNewVocabTerm(QStringLiteral("   "));
    EXPECT_FALSE(view.addButton()->isEnabled());
    renderSettings(&view, QStringLiteral("dictionary-empty.png"));
}

TEST_F(SettingsRenders, FeedbackStates)
{
    // Each submit blocks on the gate until the test answers its check by index, so the sending
    // state can be rendered. The answers 0 and 1 free the first and second sends.
    HeldChecks gate;
    // Atomic because the submit callback may read it on another thread.
    std::atomic<bool> fail{false};
    SettingsServices services = f.services();
    services.feedbackAvailable = [] { return true; };
    services.submitFeedback = [&](const QString&, const QString&, bool) {
        gate.wait();
        if (fail)
            throw std::runtime_error("offline");
    };
    SettingsViewModel model(services);
    FeedbackSectionModel& feedback = model.feedback();
    FeedbackSectionView view(feedback);
    renderSettings(&view, QStringLiteral("feedback-idle.png"));

    feedback.setMessage(QStringLiteral("The level meter froze after I unplugged my headset."));
    feedback.send();
    // The first send is still held at the gate, so the message field is disabled and the button
    // reads "Sending…".
    renderSettings(&view, QStringLiteral("feedback-sending.png"));
    EXPECT_FALSE(view.messageField()->isEnabled());
    EXPECT_EQ(view.sendButton()->text(), QStringLiteral("Sending…"));
    gate.answer(0, true);
    ASSERT_TRUE(runUntil([&] { return feedback.sendState() == FeedbackSectionModel::SendState::sent; }));
    renderSettings(&view, QStringLiteral("feedback-sent.png"));

    fail = true;
    feedback.setMessage(QStringLiteral("Second report"));
    feedback.send();
    gate.answer(1, true);
    ASSERT_TRUE(runUntil([&] { return feedback.sendState() == FeedbackSectionModel::SendState::failed; }));
    renderSettings(&view, QStringLiteral("feedback-failed.png"));
    // After a failed send the typed message stays in the field, ready to send again.
    EXPECT_EQ(view.messageField()->toPlainText(), QStringLiteral("Second report"));
    // Frees any check still held, so no submit stays blocked after the test ends.
    gate.releaseAll();
}

TEST_F(SettingsRenders, FeedbackUnavailable)
{
    SettingsServices services = f.services();
    // With feedback unavailable, both the field and the Send button are disabled.
    services.feedbackAvailable = [] { return false; };
    SettingsViewModel model(services);
    FeedbackSectionView view(model.feedback());
    renderSettings(&view, QStringLiteral("feedback-unavailable.png"));
    EXPECT_FALSE(view.messageField()->isEnabled());
    EXPECT_FALSE(view.sendButton()->isEnabled());
}

// --- The microphone picker ---

TEST_F(SettingsRenders, TwoDevicesWithOneNameAreTwoEntries)
{
    // Two devices with the same name but different uids must stay separate entries.
    f.devices.setDevices({device(7, "USB Audio", "usb-a"), device(9, "USB Audio", "usb-b")});
    f.mics->refresh();
    MicPickerWidget picker(*f.mics);
    RecordingSectionView section(*f.mics);
    // Three entries: "System Default" first, then one per device in the given order.
    ASSERT_EQ(picker.picker()->count(), 3);
    EXPECT_EQ(picker.picker()->itemText(0), QStringLiteral("System Default"));
    // The signal is emitted directly, as a user's choice would emit it. Index 2 is the second
    // device, id 9, uid "usb-b".
    picker.picker()->activated(2);
    EXPECT_EQ(f.mics->selectedDeviceID(), 9u);
    EXPECT_EQ(f.defaults->stringValue(QStringLiteral("Kelvara.selectedMicUID")), QStringLiteral("usb-b"));
    // The other picker follows the same manager at once.
    EXPECT_EQ(section.picker()->picker()->currentIndex(), 2);

    // Index 0, System Default, clears the choice and removes the stored uid, while the using line
    // still names the device in use.
    picker.picker()->activated(0);
    EXPECT_FALSE(f.mics->selectedDeviceID());
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("Kelvara.selectedMicUID")));
    EXPECT_EQ(section.usingLine()->text(), QStringLiteral("Using: USB Audio"));
}

TEST_F(SettingsRenders, UnpluggingTheChosenMicrophoneThenRefreshingFallsBackToTheDefault)
{
    f.devices.setDevices({device(1, "Built-in", "builtin"), device(2, "Headset", "headset")});
    f.mics->refresh();
    RecordingSectionView section(*f.mics);
    // Index 2 here is "Headset", the device about to be unplugged.
    section.picker()->picker()->activated(2);
    renderSettings(&section, QStringLiteral("recording-headset.png"));
    EXPECT_EQ(section.usingLine()->text(), QStringLiteral("Using: Headset"));

    // Refreshing without the chosen device falls back to System Default and deletes the stored
    // uid. A stale uid would otherwise stay in defaults.
    f.devices.setDevices({device(1, "Built-in", "builtin")});
    section.picker()->refreshButton()->click();
    EXPECT_EQ(section.picker()->picker()->currentText(), QStringLiteral("System Default"));
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("Kelvara.selectedMicUID")));
    EXPECT_EQ(section.usingLine()->text(), QStringLiteral("Using: Built-in"));

    // With no devices only "System Default" is left, and the using line is hidden rather than
    // naming nothing.
    f.devices.setDevices({});
    section.picker()->refreshButton()->click();
    EXPECT_EQ(section.picker()->picker()->count(), 1);
    EXPECT_TRUE(section.usingLine()->isHidden());
}
