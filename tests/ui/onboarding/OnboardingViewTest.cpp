/*
 * Tests the onboarding screens as Qt widgets: each test builds an OnboardingView or a single step
 * view over the fixture's services, drives it by clicks, accessibility actions or model calls, and
 * checks the phase, the shown texts, the callbacks and the stored defaults. save writes a PNG of
 * each screen into the artifacts directory, texts gathers visible label and button texts, and
 * accessibleTexts walks the accessibility tree. OnboardingScreens makes a fresh view per test with
 * a transition time of zero; OnboardingWindowFlow installs a flow of services and hooks into
 * OnboardingWindow and clears it after each test. Timed steps move on by advancing the manual
 * clock.
 */
#include "OnboardingWorld.h"

#include "core/notices/Brand.h"
#include "core/onboarding/LegalAcknowledgement.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/onboarding/LegalAcknowledgmentView.h"
#include "ui/onboarding/ModelDownloadStepView.h"
#include "ui/onboarding/OnboardingStyle.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/OnboardingWindow.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

namespace {

// A left click as the window system delivers it: press and release at the widget's centre.
void clickAt(QWidget* widget)
{
    // The rect is in the widget's own coordinates, so a 100x30 widget gives the point (50, 15);
    // the global point is mapped from it so both positions in the event agree.
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    // The press reports LeftButton as both the cause and the held buttons; the release reports
    // NoButton as held, as after a real release. sendEvent delivers at once, so any state change
    // is visible when clickAt returns.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void save(QWidget& widget, const QString& name)
{
    // mkpath also succeeds when the directory already exists, so every call can make it.
    QDir().mkpath(QStringLiteral(KELVARA_ONBOARDING_ARTIFACTS));
    // Showing and processing events first lets layout and styling run, so grab captures the
    // finished screen.
    widget.show();
    test::processEvents();
    // The ".png" suffix picks the image format; EXPECT rather than ASSERT lets a failed write be
    // reported without ending the test.
    EXPECT_TRUE(widget.grab().save(QStringLiteral(KELVARA_ONBOARDING_ARTIFACTS "/") + name + QStringLiteral(".png")));
}

// Every text the widget shows, for checks of what a step says.
QStringList texts(const QWidget& widget)
{
    QStringList out;
    // isVisibleTo checks visibility relative to the root, so hidden children are left out even
    // when the root itself has not been shown yet.
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            out << label->text();
    for (const QPushButton* button : widget.findChildren<QPushButton*>())
        if (button->isVisibleTo(&widget) && !button->text().isEmpty())
            out << button->text();
    return out;
}

// What a screen reader reads from a shown widget: the name, description, value and text of every
// object under it that shows.
QStringList accessibleTexts(QWidget& root)
{
    QStringList out;
    // A std::function lets the lambda call itself; it captures out by reference.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
        // An invisible node is skipped with its whole subtree; the depth cap of 40 ends the walk
        // in a tree that is too deep or loops back on itself.
        if (!node || node->state().invisible || depth > 40)
            return;
        for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
            const QString text = node->text(kind);
            if (!text.isEmpty())
                out << text;
        }
        // Nodes with a text interface add their full text, from offset 0 to the character count; a
        // text may then appear twice, which the checks allow.
        if (QAccessibleTextInterface* text = node->textInterface())
            out << text->text(0, text->characterCount());
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    // The root must be shown, or its state is invisible and the walk returns nothing.
    walk(QAccessible::queryAccessibleInterface(&root), 0);
    return out;
}

// Inheriting OnboardingWorld makes the model, clock, services and defaults members of each test.
struct OnboardingScreens : ::testing::Test, OnboardingWorld {
    std::unique_ptr<OnboardingView> view;
    void SetUp() override
    {
        // The view holds the world's model by reference and a zero transition time, so each click
        // shows the next step without waiting.
        view = std::make_unique<OnboardingView>(*model);
        view->setTransitionMs(0);
    }
    // TearDown runs before OnboardingWorld's members are destroyed, so the view goes while the
    // model it refers to still exists.
    void TearDown() override { view.reset(); }
};

TEST_F(OnboardingScreens, EveryStepRendersInTheFixedWindow)
{
    // The size is fixed before the view is shown.
    EXPECT_EQ(view->size(), QSize(460, 520));
    save(*view, QStringLiteral("1-welcome"));
    view->button(QStringLiteral("Get Started"))->click();
    save(*view, QStringLiteral("2-legal"));

    // step() returns the widget of the current step; the cast fails unless the legal step is the
    // one showing.
    auto* legal = qobject_cast<LegalAcknowledgmentView*>(view->step());
    ASSERT_NE(legal, nullptr);
    legal->checkBox()->click();
    save(*view, QStringLiteral("2-legal-ticked"));
    // Continue works only after the box is ticked, and leads to the permissions phase.
    legal->continueButton()->click();
    EXPECT_EQ(model->phase(), Phase::permissions);
    save(*view, QStringLiteral("3-permissions"));
    // The step names what is recorded: sound, never the screen.
    const QString permissionsText = texts(*view).join(u'\n');
    EXPECT_TRUE(permissionsText.contains(QStringLiteral("**System Audio** captures other participants' voices")))
        << permissionsText.toStdString();
    EXPECT_FALSE(permissionsText.contains(QStringLiteral("Screen"))) << permissionsText.toStdString();
    // The permissions step moves on by a timer on the manual clock: wait until a timer is pending,
    // advance the clock by 2000 so it fires, then run events until the phase reaches
    // modelDownload.
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    save(*view, QStringLiteral("4-model-download"));
    // The model download step can be left before the download ends; the phase moves to
    // notifications.
    view->button(QStringLiteral("Continue in Background"))->click();
    EXPECT_EQ(model->phase(), Phase::notifications);
    save(*view, QStringLiteral("5-notifications"));
    view->button(QStringLiteral("Skip for now"))->click();
    EXPECT_EQ(model->phase(), Phase::browserExplain);
    save(*view, QStringLiteral("6-browser"));
}

// The steps format a few words in bold; a screen reader gets the words, never the markup.
TEST_F(OnboardingScreens, AssistiveToolsReadEachStepAsPlainText)
{
    // Shown, so the accessibility tree reports its nodes as visible.
    view->show();
    // Each check first processes events so the new step and its accessible objects are in place,
    // then requires that something is read and that no text holds the bold marker "**" or the
    // "&nbsp;" entity.
    const auto readsPlainly = [&](const char* step) {
        SCOPED_TRACE(step);
        processEvents();
        const QStringList read = accessibleTexts(*view);
        EXPECT_FALSE(read.isEmpty());
        for (const QString& text : read) {
            EXPECT_FALSE(text.contains(QStringLiteral("**"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("&nbsp;"))) << text.toStdString();
        }
        return read;
    };
    view->button(QStringLiteral("Get Started"))->click();
    const QStringList legal = readsPlainly("legal");
    // The whole legal sentence must come back as one plain text, so its bold words and spacing are
    // read as words.
    EXPECT_TRUE(legal.contains(QStringLiteral(
        "Consent laws vary by jurisdiction. In 11 US states and many countries, all participants must consent before a "
        "conversation can be transcribed or monitored. Violating these laws can result in criminal penalties and civil "
        "liability.")))
        << legal.join(QStringLiteral("\n|")).toStdString();

    auto* step = qobject_cast<LegalAcknowledgmentView*>(view->step());
    ASSERT_NE(step, nullptr);
    step->checkBox()->click();
    step->continueButton()->click();
    readsPlainly("permissions");
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    readsPlainly("model download");
    view->button(QStringLiteral("Continue in Background"))->click();
    readsPlainly("notifications");
    view->button(QStringLiteral("Skip for now"))->click();
    readsPlainly("browser");
}

TEST_F(OnboardingScreens, TheDoneStepShowsEachRefusalWithItsNoteAndNoneWhenAllIsGranted)
{
    // Refusals are set before skipBrowser jumps to the done step; settle runs pending work so the
    // step shows these statuses.
    audio.setMicrophoneStatus(MicrophoneAuthorization::denied);
    audio.setSystemAudioAuthorized(false);
    notificationAuthorization.current.status = NotificationAuthorization::Status::denied;
    model->skipBrowser();
    settle();
    const QStringList refused = texts(*view);
    EXPECT_TRUE(refused.contains(QStringLiteral("Microphone is required. You can enable it in your desktop's sound settings.")));
    EXPECT_TRUE(refused.contains(QStringLiteral("System Audio requires a restart to activate.")));
    EXPECT_TRUE(refused.contains(QStringLiteral("Without notifications, you'll need to start transcription manually from the tray icon.")));
    // The restart button appears with the refused system audio, whose note asks for a restart.
    ASSERT_NE(view->button(QStringLiteral("Restart Kelvara")), nullptr);
    save(*view, QStringLiteral("7-done-refused"));

    // A restart that cannot start the new instance stays and says so under the button.
    relauncher.starts = false;
    view->button(QStringLiteral("Restart Kelvara"))->click();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(texts(*view).contains(QStringLiteral("Kelvara couldn't restart. Quit it and open it again.")));
    save(*view, QStringLiteral("7-done-restart-failed"));

    audio.setMicrophoneStatus(MicrophoneAuthorization::authorized);
    audio.setSystemAudioAuthorized(true);
    notificationAuthorization.current.status = NotificationAuthorization::Status::authorized;
    // refreshPermissionStatus rereads the granted statuses, so the done step drops the notes and
    // the restart button.
    model->refreshPermissionStatus();
    settle();
    const QStringList granted = texts(*view);
    EXPECT_FALSE(granted.contains(QStringLiteral("Microphone is required. You can enable it in your desktop's sound settings.")));
    EXPECT_EQ(view->button(QStringLiteral("Restart Kelvara")), nullptr);
    EXPECT_TRUE(granted.contains(QStringLiteral("Look for Kelvara's icon in your panel's system tray")));
    save(*view, QStringLiteral("7-done-granted"));

    view->button(QStringLiteral("Start Using Kelvara"))->click();
    // Finishing stores completedKey as true in the defaults.
    EXPECT_TRUE(defaults.boolValue(OnboardingModel::completedKey));
}

// Without a tray host the popover opens as a window: the welcome and done steps point there, not
// at a tray icon that isn't on screen.
TEST_F(OnboardingScreens, WhereToFindKelvaraFollowsTheTrayHost)
{
    // Each case gives, for one tray host setting, the welcome line, the done line and the
    // no-notifications note that must appear.
    struct Case {
        bool trayHost;
        const char* welcome;
        const char* done;
        const char* noNotifications;
    };
    const Case cases[] = {
        {true, "Kelvara lives in your system tray", "Look for Kelvara's icon in your panel's system tray",
         "Without notifications, you'll need to start transcription manually from the tray icon."},
        {false, "Kelvara opens in a small window of its own", "Look for the Kelvara window among your open windows",
         "Without notifications, you'll need to start transcription manually from the Kelvara window."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trayHost);
        // trayHost takes effect when the model is made, so each case resets the view, which refers
        // to the old model, before makeModel and a new view.
        trayHost = c.trayHost;
        view.reset();
        makeModel();
        view = std::make_unique<OnboardingView>(*model);
        view->setTransitionMs(0);
        const QString suffix = c.trayHost ? QStringLiteral("-tray") : QStringLiteral("-window");
        const QStringList welcome = texts(*view);
        EXPECT_TRUE(welcome.contains(QString::fromUtf8(c.welcome))) << welcome.join(u'|').toStdString();
        save(*view, QStringLiteral("1-welcome") + suffix);

        // Denied notifications make the done step show the note that also says where to start
        // transcription.
        notificationAuthorization.current.status = NotificationAuthorization::Status::denied;
        model->skipBrowser();
        settle();
        const QStringList done = texts(*view);
        EXPECT_TRUE(done.contains(QString::fromUtf8(c.done)));
        EXPECT_TRUE(done.contains(QString::fromUtf8(c.noNotifications)));
        // Neither the tray nor the window texts may say "menu bar".
        for (const QString& text : welcome + done)
            EXPECT_FALSE(text.contains(QStringLiteral("menu bar"))) << text.toStdString();
        save(*view, QStringLiteral("7-done") + suffix);
    }
}

TEST(LegalStepView, OnlyTheBoxTogglesAndContinueWaitsForIt)
{
    const QString dir = test::makeTempDir(QStringLiteral("legal"));
    // A defaults file in a fresh temporary directory, so no earlier acknowledgement is present.
    DefaultsStore defaults(dir + QStringLiteral("/d.ini"));
    ManualClock clock;
    int accepts = 0;
    // The callback counts accepts; the view is used outside OnboardingView.
    LegalAcknowledgmentView view(defaults, clock, [&] { ++accepts; });
    view.resize(460, 520);
    view.show();
    test::processEvents();
    EXPECT_FALSE(view.continueButton()->isEnabled());

    // A click on the acknowledgement text is no click on the box.
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("I understand")))
            clickAt(label);
    EXPECT_FALSE(view.model().accepted());
    // The box has no text of its own; the acknowledgement words sit in a separate label, so clicks
    // on them never reach the box.
    EXPECT_TRUE(view.checkBox()->text().isEmpty()) << "the box carries no text";

    clickAt(view.checkBox());
    EXPECT_TRUE(view.continueButton()->isEnabled());
    clickAt(view.continueButton());
    EXPECT_EQ(accepts, 1);
    // Continue stores the acknowledgement under acknowledgedAtKey in the defaults.
    EXPECT_TRUE(defaults.contains(LegalAcknowledgement::acknowledgedAtKey));
}

// A screen reader hears whether the box is ticked, and its "Toggle" action ticks the
// acknowledgement itself, not only the box.
TEST(LegalStepView, AssistiveToolsReadAndToggleTheBox)
{
    const QString dir = test::makeTempDir(QStringLiteral("legal"));
    DefaultsStore defaults(dir + QStringLiteral("/d.ini"));
    ManualClock clock;
    LegalAcknowledgmentView view(defaults, clock, [] {});
    view.show();
    test::processEvents();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(view.checkBox());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("I understand"));
    EXPECT_TRUE(box->state().checkable);
    ASSERT_NE(box->actionInterface(), nullptr);
    // Starting unticked, three toggles give ticked, unticked, ticked; the model's acceptance, the
    // box's checked state and the continue button follow each one together.
    for (const bool ticked : {true, false, true}) {
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(view.model().accepted(), ticked);
        EXPECT_EQ(bool(box->state().checked), ticked);
        EXPECT_EQ(view.continueButton()->isEnabled(), ticked);
    }
}

TEST(ModelStepView, EachStateRendersAndEachButtonCallsOneAction)
{
    // Each row has a state, the artifact file name, the button to click and the count each
    // callback must reach after that one click.
    struct Row {
        ModelDownloadState state;
        const char* file;
        const char* button;
        int continues, retries, skips;
    };
    // The progress rows cover an unknown share, a middle share, 0.996 shown as 100%, and 1.5 above
    // the full bar; the failed state offers both Retry and Skip for now.
    const Row rows[] = {
        {ModelDownloadState::checking(), "model-checking", "Continue in Background", 0, 0, 1},
        {ModelDownloadState::downloading(std::nullopt), "model-downloading", "Continue in Background", 0, 0, 1},
        {ModelDownloadState::downloading(0.42), "model-downloading-42", "Continue in Background", 0, 0, 1},
        {ModelDownloadState::downloading(0.996), "model-downloading-996", "Continue in Background", 0, 0, 1},
        {ModelDownloadState::downloading(1.5), "model-downloading-150", "Continue in Background", 0, 0, 1},
        {ModelDownloadState::completed(), "model-completed", "Continue", 1, 0, 0},
        {ModelDownloadState::failed(QStringLiteral("The network connection was lost.")), "model-failed", "Retry", 0, 1, 0},
        {ModelDownloadState::failed(QStringLiteral("x")), "model-failed-skip", "Skip for now", 0, 0, 1},
        {ModelDownloadState::unsupported(QStringLiteral("x")), "model-unsupported", "Continue", 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        int continues = 0, retries = 0, skips = 0;
        // The host has the window's size and navy background so each picture looks like the step
        // in its window; the step is its child and goes with it at the end of the row.
        QWidget host;
        host.setFixedSize(460, 520);
        host.setAutoFillBackground(true);
        QPalette p = host.palette();
        p.setColor(QPalette::Window, NoticeStyle::color(Brand::navy));
        host.setPalette(p);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        // Counters are new for each row and captured by reference, so each click is counted for
        // that row only.
        auto* step = new ModelDownloadStepView(row.state, [&] { ++continues; }, [&] { ++retries; }, [&] { ++skips; }, &host);
        layout->addWidget(step);
        save(host, QString::fromUtf8(row.file));
        // 0.996 is 99.6%, which the label rounds to 100%.
        if (row.state == ModelDownloadState::downloading(0.996)) {
            EXPECT_TRUE(texts(host).contains(QStringLiteral("Downloading… 100%")));
        }
        // The symbol pulses while the service works; the bar shows the clamped share.
        const auto* symbol = host.findChild<OnboardingStyle::PulsingSymbol*>();
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->isPulsing(), step->content().isBusy);
        // A shown bar must carry the content's barFraction; without a bar the content's status
        // must not be progressBar.
        if (const auto* bar = host.findChild<OnboardingStyle::ProgressCapsule*>())
            EXPECT_DOUBLE_EQ(bar->fraction(), step->content().barFraction);
        else
            EXPECT_NE(step->content().status, ModelDownloadStepContent::Status::progressBar);
        // The failure message itself is never shown on screen.
        EXPECT_FALSE(texts(host).join(' ').contains(QStringLiteral("network connection")));
        QPushButton* button = nullptr;
        // If several buttons share the text, the last one found is clicked.
        for (QPushButton* b : host.findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(row.button))
                button = b;
        ASSERT_NE(button, nullptr);
        // One click fires just the expected callback; the other counts stay zero.
        button->click();
        EXPECT_EQ(continues, row.continues);
        EXPECT_EQ(retries, row.retries);
        EXPECT_EQ(skips, row.skips);
    }
}

} // namespace

namespace {

struct OnboardingWindowFlow : ::testing::Test, OnboardingWorld {
    void SetUp() override
    {
        // The hooks count their calls so the test can see that finishing starts meeting detection
        // and the process watcher.
        OnboardingModel::Hooks hooks;
        hooks.startMeetingDetection = [this] { ++detectionStarts; };
        hooks.startProcessWatcher = [this] { ++watcherStarts; };
        // Windows opened by showFresh use the services and hooks of this flow; TearDown closes
        // every window and clears the flow so no test sees another's.
        ui::OnboardingWindow::setFlow(ui::OnboardingWindow::Flow{
            OnboardingModel::Services{audio, permissions, notificationAuthorization, notifications, browser, modelDownload,
                                      relauncher, defaults, clock},
            hooks});
    }
    void TearDown() override
    {
        ui::OnboardingWindow::closeAll();
        ui::OnboardingWindow::setFlow(std::nullopt);
        // Processing events after closing lets pending hides and deletions finish before the next
        // test.
        test::processEvents();
    }
    // Counts visible top-level OnboardingWindow widgets; each bool adds zero or one.
    static int shownOnboardingWindows()
    {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += w->isVisible() && qobject_cast<ui::OnboardingWindow*>(w);
        return count;
    }
};

TEST_F(OnboardingWindowFlow, AWindowOpenedAfterCompletionClosesAndTheFinishClosesItsWindow)
{
    // Onboarding is not completed yet, so showFresh opens a window with a view.
    ui::OnboardingWindow* window = ui::OnboardingWindow::showFresh();
    test::processEvents();
    ASSERT_NE(window->view(), nullptr);
    EXPECT_EQ(window->size(), QSize(460, 520));
    EXPECT_EQ(shownOnboardingWindows(), 1);

    // skipBrowser goes to the done step; its finish button closes the window and calls each hook
    // once.
    window->view()->model().skipBrowser();
    window->view()->button(QStringLiteral("Start Using Kelvara"))->click();
    test::processEvents();
    EXPECT_EQ(shownOnboardingWindows(), 0);
    EXPECT_EQ(detectionStarts, 1);
    EXPECT_EQ(watcherStarts, 1);

    // Completed: a window opened now closes itself at once.
    ui::OnboardingWindow::showFresh();
    test::processEvents();
    EXPECT_EQ(shownOnboardingWindows(), 0);
}

TEST_F(OnboardingWindowFlow, TheCloseRuleFindsAWindowByTitleOrByName)
{
    struct Row {
        const char* title;
        const char* name;
        bool closed;
    };
    // A window titled "Onboarding" or named "kelvara-onboarding-1" is closed; one titled "Setup"
    // and named "welcome" stays open.
    const Row rows[] = {{"Onboarding", "", true}, {"Setup", "kelvara-onboarding-1", true}, {"Setup", "welcome", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        QWidget other;
        other.setWindowTitle(QString::fromUtf8(row.title));
        other.setObjectName(QString::fromUtf8(row.name));
        other.show();
        test::processEvents();
        // closeFirst returns whether it closed a window, and the widget's visibility must match
        // that.
        EXPECT_EQ(ui::OnboardingWindow::closeFirst(), row.closed);
        EXPECT_EQ(other.isVisible(), !row.closed);
    }
}

} // namespace
