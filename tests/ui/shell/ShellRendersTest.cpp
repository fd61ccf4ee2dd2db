#include <cmath>
#include "ShellFakes.h"

#include "core/capture/AudioLevelStore.h"
#include "core/common/AppEvents.h"
#include "core/shell/AppController.h"
#include "core/common/TaskPool.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/MenuBarIconModel.h"
#include "core/shell/PopoverModel.h"
#include "core/store/DatabaseManager.h"
#include "core/library/SavePanel.h"
#include "core/common/DefaultsStore.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "core/records/TranscriptionCardModel.h"
#include "core/store/Transcript.h"
#include "support/PopoverChecks.h"
#include "support/TestSupport.h"
#include "ui/records/RecordsTabView.h"
#include "ui/records/RecordsView.h"
#include "ui/records/TranscriptView.h"
#include "ui/records/TranscriptionCardView.h"
#include "ui/shell/ListenTabView.h"
#include "ui/shell/PopoverWindow.h"
#include "ui/shell/TrayItem.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

namespace {

QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(KELVARA_SHELL_ARTIFACTS));
    return QStringLiteral(KELVARA_SHELL_ARTIFACTS "/") + name;
}

// The windows other than the popover that show while it lives.
struct WindowsShown : QObject {
    explicit WindowsShown(QWidget* popover) : popover(popover) { qApp->installEventFilter(this); }
    ~WindowsShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow() && widget != popover)
            shown << QString::fromLatin1(widget->metaObject()->className());
        return false;
    }
    QWidget* popover;
    QStringList shown;
};

// Each height in its window a widget is laid out at, as it or anything holding it moves: a move
// undone at once is still a jump under the pointer.
struct HeightsTaken : QObject {
    explicit HeightsTaken(QWidget* widget) : widget(widget) { qApp->installEventFilter(this); }
    ~HeightsTaken() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* moved = qobject_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && moved
            && (moved == widget || moved->isAncestorOf(widget)))
            tops << widget->mapTo(widget->window(), QPoint(0, 0)).y();
        return false;
    }
    QWidget* widget;
    QList<int> tops;
};

struct PopoverRender : ::testing::Test {
    ShellWorld world;
    FakeNotificationAuthorization notifications;
    AppEvents events;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<PopoverModel> model;
    std::unique_ptr<ListenTabModel> listen;
    std::unique_ptr<PopoverWindow> window;
    bool updaterReady = true;
    int updateChecks = 0;
    QString pauseShortcut = QStringLiteral("Ctrl+Alt+P");
    bool pauseShortcutBound = true;
    PopoverWindow::Mode mode = PopoverWindow::Mode::window;

    void SetUp() override
    {
        world.defaults->setBool(QStringLiteral("onboarding.completed"), true);
        notifications.current = {NotificationAuthorization::Status::authorized, NotificationAuthorization::AlertStyle::alert};
        AudioLevelStore::shared().update(-18);
        AudioLevelStore::shared().updateSystemPowerLevel(-30);
    }

    void TearDown() override
    {
        // A permission check still running on the pool reads the world, which goes with the test.
        taskPool().waitForDone();
        for (const auto& [key, value] : firstRunKeys) {
            if (value && key == QStringLiteral("kelvara.recordingCount"))
                DefaultsStore::shared().setInt(key, *value);
            else if (value)
                DefaultsStore::shared().setBool(key, *value != 0);
            else
                DefaultsStore::shared().remove(key);
        }
        firstRunKeys.clear();
        window.reset();
        listen.reset();
        model.reset();
        controller.reset();
    }

    void build()
    {
        controller = std::make_unique<AppController>(world.state, world.recording, *world.defaults, world.clock, events,
                                                     AppController::Steps{}, world.services().updateTitle);
        model = std::make_unique<PopoverModel>(world.state, world.recording, *world.defaults, notifications, world.services(),
                                               PopoverModel::Hooks{});
        ShellServices listenServices = world.services();
        // As the capture answers: the system audio is recorded only while a recording runs.
        listenServices.recordsSystemAudio = [this] { return world.recording.isRecording(); };
        listenServices.pauseHotkeyState = [this] {
            return DictationHotkeyRegistrationState{pauseShortcutBound, pauseShortcut, false, std::nullopt};
        };
        listen = std::make_unique<ListenTabModel>(world.state, world.recording, world.router, *world.defaults, world.clock,
                                                  world.clipboard, listenServices);
        window = std::make_unique<PopoverWindow>(mode, *model, *listen, world.state,
                                                 RecordsTabContext{world.router, world.recording, world.services(), &world.clock},
                                                 SettingsTabContext{world.recording, {}, {}, [this] { return updaterReady; }, [this] { ++updateChecks; }, {}}, [this] { controller->popoverShown(); });
        window->show();
        settle();
    }

    void settle()
    {
        runUntil([&] { return model->sysAudioOK() == world.systemAudioAuthorized; });
        for (int i = 0; i < 5; ++i)
            processEvents();
        window->listenTab()->freezeMeters(0.35);
    }

    void save(const QString& name)
    {
        settle();
        const QImage image = window->grab().toImage();
        ASSERT_TRUE(image.save(artifact(name)));
    }

    // A meeting being transcribed, for the Records tab, which reads the process's database.
    static Meeting transcribingMeeting(const QString& title, const QDateTime& startedAt)
    {
        DatabaseManager::shared().initializeDatabase();
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = title;
        m.status = MeetingStatus::transcribing;
        m.startedAt = startedAt;
        m.createdAt = m.updatedAt = m.startedAt;
        m.audioDirectory = QStringLiteral("/nonexistent");
        return m;
    }

    // A long meeting being transcribed, stored with its transcript of `rows` alternating lines and
    // shown in the Records tab.
    Meeting showTranscribingMeetingWithTranscript(const QString& title, const QDateTime& startedAt, int rows,
                                                  const QString& meLine, const QString& themLine)
    {
        Meeting m = transcribingMeeting(title, startedAt);
        QStringList lines;
        for (int i = 0; i < rows; ++i)
            lines << (i % 2 ? themLine : meLine).arg(i);
        const Transcript t{QUuid::createUuid(), m.id, lines.join(u'\n'), QStringLiteral("pocketsphinx_en_us"),
                           QStringLiteral("en"), std::nullopt, m.startedAt};
        DatabaseManager::shared().database()->write([&](SQLite::Database& d) {
            m.insert(d);
            t.insert(d);
        });
        world.router.setSelectedMeetingId(m.id);
        world.recording.setTranscribingMeetingId(m.id);
        world.recording.setIsTranscribing(true);
        world.state.setSelectedTab(1);
        settle();
        return m;
    }

    // The page right after the first meeting after onboarding: the folder prompt above the meeting,
    // the export privacy notice still to come, and the meeting of `rows` transcript lines (stored
    // once its transcription ends) selected while the card says it is being transcribed.
    Meeting showFirstMeetingBeingTranscribed()
    {
        DefaultsStore& defaults = DefaultsStore::shared();
        for (const char* key : {"kelvara.recordingCount", "kelvara.folderTipDismissed", "export.privacyNoticeDismissed"}) {
            const QString name = QString::fromLatin1(key);
            const bool count = name == QStringLiteral("kelvara.recordingCount");
            firstRunKeys.emplace_back(name, !defaults.contains(name) ? std::nullopt
                                                : std::optional<qint64>(count ? defaults.intValue(name) : defaults.boolValue(name)));
        }
        DefaultsStore::shared().setInt(QStringLiteral("kelvara.recordingCount"), 1);
        DefaultsStore::shared().remove(QStringLiteral("kelvara.folderTipDismissed"));
        DefaultsStore::shared().remove(QStringLiteral("export.privacyNoticeDismissed"));
        Meeting m = transcribingMeeting(QStringLiteral("Notes — Mar 5, 2:30 PM"), QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc()));
        DatabaseManager::shared().database()->write([&](SQLite::Database& d) { m.insert(d); });
        world.router.setSelectedMeetingId(m.id);
        world.recording.setTranscribingMeetingId(m.id);
        world.recording.setIsTranscribing(true);
        world.recording.setTranscriptionPhase(TranscriptionPhase::transcribing);
        world.recording.setTranscriptionProgress(0.6);
        world.state.setSelectedTab(AppState::recordsTab);
        settle();
        return m;
    }

    // The transcription ends: the meeting is complete with its transcript of `rows` lines.
    void finishTranscription(Meeting& m, int rows)
    {
        QStringList lines;
        for (int i = 0; i < rows; ++i)
            lines << (i % 2 ? QStringLiteral("Them: the budget for the second quarter looks fine to us, point %1")
                            : QStringLiteral("Me: let us go through the schedule for the new project, point %1"))
                             .arg(i + 1);
        completeWith(m, lines.join(u'\n'));
    }

    // The meeting is complete with text as its transcript, and the transcription has ended.
    void completeWith(Meeting& m, const QString& text)
    {
        const Transcript t{QUuid::createUuid(), m.id, text, QStringLiteral("pocketsphinx_en_us"), QStringLiteral("en"), std::nullopt,
                           m.startedAt};
        DatabaseManager::shared().database()->write([&](SQLite::Database& d) {
            m.status = MeetingStatus::complete;
            m.update(d);
            t.insert(d);
        });
        world.recording.setIsTranscribing(false);
        settle();
    }

    // Transcript rows that show whole, inside both the transcript's own viewport and the popover's.
    static int rowsInView(TranscriptView* transcript, QScrollArea* page)
    {
        const QRect pageRect = page->viewport()->rect();
        const QRect own(transcript->viewport()->mapTo(page->viewport(), QPoint(0, 0)), transcript->viewport()->size());
        int count = 0;
        for (int i = 0; i < int(transcript->rows().size()); ++i) {
            const QRect r = transcript->rowRect(i).translated(own.topLeft());
            count += !r.isEmpty() && pageRect.contains(r) && own.contains(r);
        }
        return count;
    }

    // The defaults the first-run page changes, as they were (none: absent), put back after the test.
    std::vector<std::pair<QString, std::optional<qint64>>> firstRunKeys;

    // The visible, plain-text labels of the popover.
    QStringList texts() const
    {
        QStringList result;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window.get()) && !label->text().isEmpty())
                result << label->text();
        }
        return result;
    }
};

} // namespace

TEST_F(PopoverRender, IdleShowsTheConsentReminderAndStartButton)
{
    world.folders = {makeFolder(QStringLiteral("Clients")), makeFolder(QStringLiteral("Research"))};
    build();
    EXPECT_EQ(window->size(), QSize(456, 580));
    EXPECT_EQ(window->listenTab()->recordButton()->text(), QStringLiteral("Start Listening"));
    EXPECT_TRUE(texts().contains(QStringLiteral("Ensure all participants have been notified this meeting will be recorded.")));
    save(QStringLiteral("popover-idle.png"));
}

TEST_F(PopoverRender, RecordingShowsMetersTimerAndAStopButton)
{
    build();
    world.state.setMeetingTitle(QStringLiteral("Design review <b>not bold</b>"));
    listen->tapRecordButton();
    world.recordingStarts();
    world.clock.setNow(world.clock.now().addSecs(83));
    window->listenTab()->refresh();
    EXPECT_EQ(window->listenTab()->recordButton()->text(), QStringLiteral("Stop && Transcribe"));
    EXPECT_TRUE(texts().contains(QStringLiteral("1:23")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Consent notice copied. Paste into meeting chat (Ctrl+V)")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Ctrl+Alt+P")));
    save(QStringLiteral("popover-recording.png"));

    // A new shortcut is shown as soon as it is registered.
    pauseShortcut = QStringLiteral("Ctrl+Shift+D");
    listen->pauseShortcutChanged();
    EXPECT_TRUE(texts().contains(QStringLiteral("Ctrl+Shift+D")));
    EXPECT_FALSE(texts().contains(QStringLiteral("Ctrl+Alt+P")));

    // The desktop dropped the binding: the button no longer names a key that does nothing.
    pauseShortcutBound = false;
    listen->pauseShortcutChanged();
    EXPECT_FALSE(texts().contains(QStringLiteral("Ctrl+Shift+D")));
    save(QStringLiteral("popover-recording-no-shortcut.png"));
    pauseShortcutBound = true;
    listen->pauseShortcutChanged();

    // The pause is the microphone's: the paused indicator says the other side goes on, in its one
    // line, so Resume stays where Pause was.
    const int pauseAt = window->listenTab()->recordButton()->mapTo(window.get(), QPoint(0, 0)).y();
    world.recording.setIsPaused(true);
    processEvents();
    EXPECT_TRUE(texts().contains(QStringLiteral("Microphone paused — “Them” is still being recorded")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Paused")));
    EXPECT_EQ(window->listenTab()->recordButton()->mapTo(window.get(), QPoint(0, 0)).y(), pauseAt);
    expectNothingCutOff(popoverPage(window.get()), "paused");
    save(QStringLiteral("popover-paused.png"));
}

// What comes and goes on its own timer never moves a button the user may be about to press: the
// "copied" notice leaves three seconds after a start while the pointer heads for Pause, and the
// name prompt arrives a second after the first stop.
TEST_F(PopoverRender, TheListenButtonsHoldStillAsTheCopiedNoticeAndTheNamePromptComeAndGo)
{
    world.displayNameStored = false;
    build();
    const auto button = [&](const QString& text) {
        for (QPushButton* b : window->listenTab()->findChildren<QPushButton*>())
            if (b->isVisibleTo(window.get()) && b->text() == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    const auto place = [&](QPushButton* b) { return QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size()); };
    const QString copied = QStringLiteral("Consent notice copied. Paste into meeting chat (Ctrl+V)");

    listen->tapRecordButton();
    world.recordingStarts();
    settle();
    ASSERT_TRUE(texts().contains(copied));
    QPushButton* stop = button(QStringLiteral("Stop && Transcribe"));
    QPushButton* pause = button(QStringLiteral("Pause"));
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(pause, nullptr);
    const QRect stopWithNotice = place(stop), pauseWithNotice = place(pause);
    save(QStringLiteral("popover-recording-notice-copied.png"));
    world.clock.advance(3000);
    settle();
    EXPECT_FALSE(texts().contains(copied));
    EXPECT_EQ(place(stop), stopWithNotice) << "Stop & Transcribe stays where it was aimed at";
    EXPECT_EQ(place(pause), pauseWithNotice) << "Pause stays where it was aimed at";
    save(QStringLiteral("popover-recording-notice-gone.png"));

    // The first stop: the user comes back to Listen before the name prompt arrives.
    listen->tapRecordButton();
    world.state.setSelectedTab(AppState::listenTab);
    settle();
    QPushButton* start = button(QStringLiteral("Start Listening"));
    ASSERT_NE(start, nullptr);
    ASSERT_FALSE(texts().contains(QStringLiteral("Add your name to consent notices")));
    const QRect startBefore = place(start);
    world.clock.advance(1000);
    settle();
    ASSERT_TRUE(texts().contains(QStringLiteral("Add your name to consent notices")));
    EXPECT_EQ(place(start), startBefore) << "Start Listening stays where it was";
    expectNothingCutOff(popoverPage(window.get()), "name prompt");
    save(QStringLiteral("popover-idle-name-prompt.png"));
}

// A start moves nothing under the pointer that clicked Start Listening: the consent reminder's
// place is kept until the recording indicator takes it, and an error the start clears sits below
// the buttons. Stop & Transcribe then lies at the height where Start Listening was.
TEST_F(PopoverRender, StartListeningHoldsStillThroughTheStart)
{
    const struct {
        const char* name;
        bool folder;
        std::optional<QString> error;
    } cases[] = {
        {"plain", false, std::nullopt},
        {"with a folder", true, std::nullopt},
        {"with an error shown", false, QStringLiteral("No audio detected. Was your mic muted? You can retry transcription.")},
    };
    const QString reminder = QStringLiteral("Ensure all participants have been notified this meeting will be recorded.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        world.recording.stopMeeting();
        world.folders.clear();
        if (c.folder)
            world.folders.push_back(makeFolder(QStringLiteral("Clients")));
        world.recording.setLastError(c.error);
        build();
        WindowsShown otherWindows(window.get());
        HeightsTaken heights(window->listenTab()->recordButton());
        const auto place = [&] {
            QPushButton* b = window->listenTab()->recordButton();
            return QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size());
        };
        ASSERT_TRUE(texts().contains(reminder));
        const QRect clicked = place();

        listen->tapRecordButton();
        settle();
        EXPECT_FALSE(texts().contains(reminder));
        EXPECT_EQ(place(), clicked) << "while the start is under way";
        if (!c.folder && !c.error)
            save(QStringLiteral("popover-starting.png"));

        world.recordingStarts();
        settle();
        EXPECT_EQ(window->listenTab()->recordButton()->text(), QStringLiteral("Stop && Transcribe"));
        // Pause joins the centred row beside it, so only its height on the page holds.
        EXPECT_EQ(place().top(), clicked.top()) << "once it records";
        EXPECT_EQ(place().bottom(), clicked.bottom()) << "once it records";
        expectNothingCutOff(popoverPage(window.get()), c.name);
        for (const int top : heights.tops)
            EXPECT_EQ(top, clicked.top()) << "on the way";
        // A window of its own shown meanwhile, even for a moment, closes the tray's popup.
        EXPECT_TRUE(otherWindows.shown.isEmpty()) << otherWindows.shown.join(' ').toStdString();
        if (c.folder)
            save(QStringLiteral("popover-recording-folder.png"));
    }
}

// An error that arrives by itself (a transcription ending while the Listen tab is open) shows below
// the buttons, moving none of them, and its close button is named for a screen reader.
TEST_F(PopoverRender, AnErrorArrivingMovesNoButtonAndItsCloseButtonHasAName)
{
    build();
    QPushButton* start = window->listenTab()->recordButton();
    const auto place = [&] { return QRect(start->mapTo(window.get(), QPoint(0, 0)), start->size()); };
    const QRect before = place();
    const QString noAudio = QStringLiteral("No audio detected. Was your mic muted? You can retry transcription.");
    world.recording.setLastError(noAudio);
    settle();
    ASSERT_TRUE(texts().contains(noAudio));
    EXPECT_EQ(place(), before);
    expectNothingCutOff(popoverPage(window.get()), "error");
    save(QStringLiteral("listen-error-below-buttons.png"));

    QPushButton* dismiss = nullptr;
    for (QPushButton* b : window->listenTab()->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(window.get()) && b->toolTip() == QStringLiteral("Dismiss"))
            dismiss = b;
    }
    ASSERT_NE(dismiss, nullptr);
    EXPECT_GT(dismiss->mapTo(window.get(), QPoint(0, 0)).y(), before.bottom());
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(dismiss);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text(QAccessible::Name), QStringLiteral("Dismiss"));
    dismiss->click();
    settle();
    EXPECT_FALSE(texts().contains(noAudio));
    EXPECT_EQ(world.recording.lastError(), std::nullopt);
}

TEST_F(PopoverRender, EachBanner)
{
    struct Case {
        const char* file;
        std::function<void(PopoverRender&)> arrange;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"popover-banner-database.png",
         [](PopoverRender& r) { r.world.databaseError = QStringLiteral("unable to open database file: /home/<user>/kelvara.db"); },
         "Kelvara couldn't open your transcripts."},
        // The longest text the store gives: a copy set aside, named with its folder to be found in.
        {"popover-banner-database-kept.png",
         [](PopoverRender& r) {
             r.world.databaseWarning = QStringLiteral(
                 "Your transcripts database has no meetings table. Its backups were kept as kelvara.db.kept-2026-12-13 and "
                 "kelvara.db.kept-2026-12-13-2 in /home/alexandra.whitfield-moreno/.local/share/Kelvara: to restore one, quit "
                 "Kelvara and copy it over kelvara.db; delete them once you no longer need them.");
         },
         "Kelvara found a problem with your transcripts."},
        // Another program's database in the place of ours: the start stops and names the backups.
        {"popover-banner-database-foreign.png",
         [](PopoverRender& r) {
             r.world.databaseError = QStringLiteral(
                 "The file kelvara.db in /home/alexandra.whitfield-moreno/.local/share/Kelvara is another program's "
                 "database, not your transcripts, so Kelvara left it as it is. Your transcripts' backups were kept as "
                 "kelvara.db.kept-2026-12-13 and kelvara.db.pre-migrate-backup: to restore one, move kelvara.db "
                 "elsewhere, copy that backup in its place and choose Retry.");
         },
         "Kelvara couldn't open your transcripts."},
        {"popover-banner-notifications.png",
         [](PopoverRender& r) { r.notifications.current = {NotificationAuthorization::Status::provisional, NotificationAuthorization::AlertStyle::none}; },
         nullptr},
        {"popover-banner-restart.png", [](PopoverRender& r) { r.world.systemAudioAuthorized = false; },
         "System Audio needs a restart to activate."},
        {"popover-banner-download.png", [](PopoverRender&) {}, "Downloading the speech model…"},
        {"popover-banner-download-failed.png", [](PopoverRender&) {}, "Speech model download didn't finish. Transcription needs it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        world.databaseError.reset();
        world.databaseWarning.reset();
        world.systemAudioAuthorized = true;
        notifications.current = {NotificationAuthorization::Status::authorized, NotificationAuthorization::AlertStyle::alert};
        c.arrange(*this);
        build();
        if (QLatin1String(c.file) == QLatin1String("popover-banner-download.png"))
            model->setDownloadState(ModelDownloadState::downloading(0.42));
        if (QLatin1String(c.file) == QLatin1String("popover-banner-download-failed.png"))
            model->setDownloadState(ModelDownloadState::failed(QStringLiteral("network")));
        settle();
        if (c.text) {
            EXPECT_TRUE(texts().contains(QString::fromUtf8(c.text)));
        }
        EXPECT_EQ(model->banners().size(), 1u);
        // Every wrapped text gets the height its lines need at its width: none is cut off.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->wordWrap() && label->isVisibleTo(window.get())) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        }
        save(QString::fromLatin1(c.file));
    }
    // The database error text is the store's, shown as it stands.
    world.databaseError = QStringLiteral("<i>disk</i> full");
    TearDown();
    build();
    EXPECT_TRUE(texts().contains(QStringLiteral("<i>disk</i> full")));
}

// The notifications banner shows one word in bold; a screen reader reads the words, not the markup.
TEST_F(PopoverRender, TheNotificationsBannerReadsAsPlainText)
{
    notifications.current = {NotificationAuthorization::Status::provisional, NotificationAuthorization::AlertStyle::none};
    build();
    ASSERT_EQ(model->banners().size(), 1u);
    QStringList names;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window.get()))
            continue;
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label))
            names << iface->text(QAccessible::Name);
    }
    const QString plain = model->notificationMessage().remove(QStringLiteral("**"));
    EXPECT_TRUE(names.contains(plain)) << names.join(QStringLiteral(" | ")).toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.contains(QStringLiteral("**"))) << name.toStdString();
    // Its buttons, the × too, have names a screen reader can say.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(window.get())) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).isEmpty()) << button->toolTip().toStdString();
        }
    }
}

TEST_F(PopoverRender, ErrorRowAndNamePromptAndOtherTabs)
{
    world.recording.setLastError(QStringLiteral("Microphone is not available. Check that it's connected and not used by another app."));
    build();
    save(QStringLiteral("listen-error.png"));

    world.recording.setLastError(std::nullopt);
    world.state.setConsentShownForCurrentRecording(true);
    world.state.setShowNamePrompt(true);
    world.state.setNameInput(QStringLiteral("Ada Lovelace"));
    window->listenTab()->refresh();
    EXPECT_TRUE(texts().contains(QStringLiteral("Add your name to consent notices")));
    save(QStringLiteral("listen-name-prompt.png"));

    const Meeting m = transcribingMeeting(QStringLiteral("Quarterly planning with the <script> team"),
                                          QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc()));
    DatabaseManager::shared().database()->write([&](SQLite::Database& d) { m.insert(d); });
    world.router.setSelectedMeetingId(m.id);
    world.recording.setTranscribingMeetingId(m.id);
    world.recording.setIsTranscribing(true);
    world.recording.setTranscriptionPhase(TranscriptionPhase::transcribing);
    world.recording.setTranscriptionProgress(0.427);
    world.state.setSelectedTab(1);
    settle();
    EXPECT_TRUE(texts().contains(QStringLiteral("Transcribing audio\u2026 42%")));
    bool titleShown = false;
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        titleShown = titleShown || (field->isVisibleTo(window.get()) && field->text() == m.title);
    EXPECT_TRUE(titleShown);
    save(QStringLiteral("popover-records.png"));
    world.recording.setIsTranscribing(false);
    world.state.setSelectedTab(2);
    save(QStringLiteral("popover-settings.png"));

    // The update button follows the updater and the recording, and asks the updater to check.
    const auto updateButton = [&] {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->isVisibleTo(window.get()) && b->text().contains(QStringLiteral("Updates")))
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    ASSERT_NE(updateButton(), nullptr);
    EXPECT_EQ(updateButton()->text(), QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(updateButton()->isEnabled());
    updateButton()->click();
    EXPECT_EQ(updateChecks, 1);
    world.recording.setIsRecording(true);
    processEvents();
    EXPECT_EQ(updateButton()->text(), QStringLiteral("Updates unavailable during recording"));
    EXPECT_FALSE(updateButton()->isEnabled());
    world.recording.setIsRecording(false);
    updaterReady = false;
    world.state.setSelectedTab(0);
    world.state.setSelectedTab(2);
    processEvents();
    EXPECT_FALSE(updateButton()->isEnabled());
}

// The panel's colour is unknown to a tray icon: every state must stand out on a light panel and on
// a dark one, not only in its own tint.
TEST(TrayRender, EveryIconReadsOnLightAndDarkPanels)
{
    const auto luminance = [](QColor c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const auto contrast = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const std::vector<MenuBarIcon> icons = {
        {"MenuBarIcon", MenuBarIcon::Tint::none, true, true},
        {"pause.circle.fill", MenuBarIcon::Tint::none, true, false},
        {"record.circle.fill", MenuBarIcon::Tint::red, false, false},
        {"mic.circle.fill", MenuBarIcon::Tint::blue, false, false},
    };
    const QColor panels[] = {QColor(255, 255, 255), QColor(235, 235, 235), QColor(48, 48, 52), QColor(0, 0, 0)};
    for (const MenuBarIcon& icon : icons) {
        const QImage image = TrayItem::render(icon).pixmap(QSize(22, 22)).toImage();
        for (const QColor& panel : panels) {
            QImage onPanel(image.size(), QImage::Format_ARGB32);
            onPanel.fill(panel);
            QPainter(&onPanel).drawImage(0, 0, image);
            int clear = 0;
            for (int y = 0; y < onPanel.height(); ++y)
                for (int x = 0; x < onPanel.width(); ++x)
                    if (contrast(onPanel.pixelColor(x, y), panel) >= 3.0)
                        ++clear;
            // A glyph of at least a few strokes, not a stray anti-aliased pixel.
            EXPECT_GE(clear, 25) << icon.name.toStdString() << " on " << panel.name().toStdString();
        }
    }
}

TEST_F(PopoverRender, TheWindowsHeaderCarriesTheUtilityMenu)
{
    build();
    const auto moreButton = [&]() -> QPushButton* {
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("More") && b->isVisibleTo(window.get()))
                return b;
        return nullptr;
    };
    EXPECT_EQ(moreButton(), nullptr) << "no commands, no button";
    int reports = 0;
    UtilityMenuCommands commands;
    commands.reportIssue = [&] { ++reports; };
    commands.quit = [] {};
    window->setUtilityMenu(commands);
    processEvents();
    QPushButton* more = moreButton();
    ASSERT_NE(more, nullptr);
    save(QStringLiteral("popover-window-menu-button.png"));
    more->click();
    auto* menu = QApplication::activePopupWidget() ? qobject_cast<QMenu*>(QApplication::activePopupWidget()) : nullptr;
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Reset Layout", "Redo Setup…", "Check for Updates…", "Report an Issue…",
                                   "Uninstall Kelvara…", "Quit Kelvara"}));
    menu->actions()[3]->trigger();
    menu->close();
    ASSERT_TRUE(runUntil([&] { return reports == 1; }));

    // A tray host arrived: the popup has no menu button (the tray's right-click has the menu).
    window->setMode(PopoverWindow::Mode::popup);
    EXPECT_FALSE(window->isVisible());
    window->showNear(QRect(700, 0, 24, 24));
    processEvents();
    EXPECT_EQ(moreButton(), nullptr);
}

TEST_F(PopoverRender, APopupClosedByItsSavePanelComesBackWhenThePanelGoes)
{
    mode = PopoverWindow::Mode::popup;
    build();
    window->showNear(QRect(700, 0, 24, 24));
    processEvents();
    const QPoint shownAt = window->pos();
    auto* panel = new QDialog;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    window->holdOpenFor(panel);
    window->hide(); // what the popup does when the panel takes the pointer
    panel->show();
    processEvents();
    EXPECT_FALSE(window->isVisible());
    panel->close();
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->pos(), shownAt);

    // A panel opened while the popover was closed brings nothing back.
    window->hide();
    auto* later = new QDialog;
    later->setAttribute(Qt::WA_DeleteOnClose);
    window->holdOpenFor(later);
    delete later;
    processEvents();
    processEvents();
    EXPECT_FALSE(window->isVisible());
}

// The Records tab as the popover shows it, at the width it really gives: the transcript takes the
// height the page has left, the card that goes after a finished transcription moves none of the
// buttons under a pointer resting on the tab and leaves no band once the popover opens again, and
// the Export menu stays dark while it is open.
TEST_F(PopoverRender, RecordsInThePopoverAtItsOwnWidth)
{
    build();
    Meeting m = showTranscribingMeetingWithTranscript(
        QStringLiteral("Design review with the platform team and two guests from research"),
        QDateTime(QDate(2026, 3, 6), QTime(9, 0), QTimeZone::utc()), 40,
        QStringLiteral("Me: Let's look at what the export writes for long titles, item %1."),
        QStringLiteral("Them: We can ship the importer once the folder rules are settled, item %1."));
    auto* tab = window->findChild<RecordsTabView*>();
    ASSERT_NE(tab, nullptr);
    QScrollArea* page = popoverPage(window.get());
    ASSERT_NE(page, nullptr);

    // The transcription ends with the pointer resting on the tab.
    const QPointF resting(40, 40);
    QEnterEvent enter(resting, resting, tab->mapToGlobal(resting));
    QApplication::sendEvent(tab, &enter);
    DatabaseManager::shared().database()->write([&](SQLite::Database& d) {
        m.status = MeetingStatus::complete;
        m.update(d);
    });
    world.recording.setIsTranscribing(false);
    settle();
    ASSERT_TRUE(tab->cardView()->hasContent());
    EXPECT_EQ(tab->width(), tabWidth(page));
    EXPECT_EQ(tabWidth(page), page->verticalScrollBar()->isVisible() ? 428 - page->verticalScrollBar()->width() : 428);
    expectNothingCutOff(page, "ready");
    save(QStringLiteral("popover-records-ready.png"));

    // The card goes on its own timer: Copy, Export and Delete stay under the pointer.
    const auto actionButtons = [&] {
        std::vector<std::string> rects;
        for (const char* name : {"Copy", "Export", "Delete"}) {
            QWidget* found = nullptr;
            for (QAbstractButton* b : tab->recordsView()->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text() == QLatin1String(name))
                    found = b;
            const QRect r = found ? QRect(found->mapTo(window.get(), QPoint(0, 0)), found->size()) : QRect();
            rects.push_back(found ? QStringLiteral("%1 at %2,%3 %4x%5").arg(QLatin1String(name)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString()
                                  : std::string());
        }
        return rects;
    };
    const std::vector<std::string> buttonsWithCard = actionButtons();
    for (const std::string& r : buttonsWithCard)
        ASSERT_FALSE(r.empty()) << "Copy, Export and Delete show";
    world.clock.advance(TranscriptionCardModel::readyWindowClearMs);
    settle();
    EXPECT_FALSE(tab->cardView()->hasContent());
    EXPECT_EQ(actionButtons(), buttonsWithCard) << "the buttons hold still as the card goes";
    save(QStringLiteral("popover-records-card-gone-pointer-resting.png"));

    // Opened again, the page starts where the card was: no band is left.
    window->hide();
    window->show();
    settle();
    EXPECT_FALSE(tab->cardView()->isVisible());
    EXPECT_EQ(tab->recordsView()->mapTo(tab, QPoint(0, 0)).y(), 0) << "no band is left where the card was";
    // One scroll area: the page fits, and the transcript scrolls in the height left to it.
    EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
    TranscriptView* transcript = tab->recordsView()->transcript();
    EXPECT_GT(transcript->height(), TranscriptView::compactHeight);
    EXPECT_GT(transcript->verticalScrollBar()->maximum(), 0);
    const QRect shown(transcript->mapTo(page->viewport(), QPoint(0, 0)), transcript->size());
    EXPECT_LE(shown.bottom(), page->viewport()->height()) << "the transcript ends inside the popover";
    expectNothingCutOff(page, "transcript");
    save(QStringLiteral("popover-records-transcript.png"));

    // The Export button with its menu open: dark, its text readable, the menu in the popover's look.
    auto* exportButton = window->findChild<QToolButton*>(QStringLiteral("exportButton"));
    ASSERT_NE(exportButton, nullptr);
    QImage withMenu;
    QColor buttonFill, menuFill;
    QTimer::singleShot(0, window.get(), [&] {
        processEvents();
        QMenu* menu = exportButton->menu();
        withMenu = window->grab().toImage();
        const QPoint at = exportButton->mapTo(window.get(), QPoint(4, exportButton->height() / 2));
        buttonFill = withMenu.pixelColor(at);
        const QImage menuShot = menu->grab().toImage();
        menuFill = menuShot.pixelColor(menuShot.width() - 4, menuShot.height() / 2);
        QPainter painter(&withMenu);
        painter.drawImage(menu->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), menuShot);
        painter.end();
        menu->close();
    });
    exportButton->showMenu();
    ASSERT_FALSE(withMenu.isNull());
    EXPECT_LT(buttonFill.lightness(), 110) << "the open button stays dark: " << buttonFill.name().toStdString();
    EXPECT_LT(menuFill.lightness(), 110) << "the menu is dark: " << menuFill.name().toStdString();
    ASSERT_TRUE(withMenu.save(artifact(QStringLiteral("popover-records-export-open.png"))));
}

// A toast is the last block of a long Records page. After a manual export (the popup closed by its
// save panel and opened again) and after an automatic folder export, the page shows the toast.
TEST_F(PopoverRender, TheExportToastIsScrolledIntoView)
{
    mode = PopoverWindow::Mode::popup;
    build();
    const QRect anchor(700, 0, 24, 24);
    window->showNear(anchor);
    Meeting m = showTranscribingMeetingWithTranscript(
        QStringLiteral("Quarterly planning"), QDateTime(QDate(2026, 3, 9), QTime(14, 0), QTimeZone::utc()), 30,
        QStringLiteral("Me: Then the toast says where it went, point %1."),
        QStringLiteral("Them: The folder rules decide where each export lands, point %1."));
    // The transcription has just ended: "Transcript is ready." stands above the page.
    DatabaseManager::shared().database()->write([&](SQLite::Database& d) {
        m.status = MeetingStatus::complete;
        m.update(d);
    });
    world.recording.setIsTranscribing(false);
    settle();
    auto* tab = window->findChild<RecordsTabView*>();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->cardView()->hasContent());
    QScrollArea* page = popoverPage(window.get());
    ASSERT_NE(page, nullptr);
    QWidget* toast = tab->recordsView()->toast();
    const auto toastShown = [&] {
        const QRect r(toast->mapTo(page->viewport(), QPoint(0, 0)), toast->size());
        return toast->isVisible() && page->viewport()->rect().contains(r);
    };

    // Export, as a user does: the save panel takes the pointer and the popup closes; once the file
    // is saved it opens again.
    FakeSavePanel panel;
    SavePanel::install(&panel);
    auto* exportButton = window->findChild<QToolButton*>(QStringLiteral("exportButton"));
    ASSERT_NE(exportButton, nullptr);
    exportButton->click();
    ASSERT_EQ(panel.openPanels(), 1);
    window->hide();
    panel.confirm(makeTempDir(QStringLiteral("toast-export")) + QStringLiteral("/Quarterly planning.md"));
    window->showNear(anchor);
    settle();
    SavePanel::install(nullptr);
    ASSERT_TRUE(tab->recordsModel().toast().has_value());
    EXPECT_EQ(tab->recordsModel().toast()->message, QStringLiteral("Exported to Quarterly planning.md"));
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the page is taller than the popover";
    EXPECT_TRUE(toastShown()) << "the toast after a manual export lies inside the popover";
    save(QStringLiteral("popover-records-export-toast.png"));

    // The user reads the top of the page, the toast goes; then a folder export finishes.
    page->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    tab->recordsModel().closeToast();
    settle();
    ASSERT_EQ(page->verticalScrollBar()->value(), 0);
    emit AppEvents::shared().folderAutoExportDidFinish(
        {true, QStringLiteral("Planning"), std::nullopt, QStringLiteral("/tmp/Planning/Quarterly planning.md"), false});
    settle();
    ASSERT_TRUE(tab->recordsModel().toast().has_value());
    EXPECT_EQ(tab->recordsModel().toast()->message, QStringLiteral("Saved to Planning"));
    EXPECT_TRUE(toastShown()) << "the toast after a folder export lies inside the popover";
    save(QStringLiteral("popover-records-folder-export-toast.png"));

    // Scrolled away by hand while it shows: the page stays where the user put it.
    page->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    settle();
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
}

// Right after a stop the page is long (a banner, the transcription card, the folder prompt) and the
// transcript arrives at its foot when the transcription ends: it is brought into view whole, not
// left with a row or two above the popover's edge.
TEST_F(PopoverRender, ATranscriptThatArrivesBelowTheFoldIsShownWhole)
{
    notifications.current = {NotificationAuthorization::Status::provisional, NotificationAuthorization::AlertStyle::none};
    DefaultsStore::shared().setInt(QStringLiteral("kelvara.recordingCount"), 1);
    DefaultsStore::shared().remove(QStringLiteral("kelvara.folderTipDismissed"));
    build();
    Meeting m = transcribingMeeting(QStringLiteral("Notes — Mar 5, 2:30 PM"), QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc()));
    DatabaseManager::shared().database()->write([&](SQLite::Database& d) { m.insert(d); });
    world.router.setSelectedMeetingId(m.id);
    world.recording.setTranscribingMeetingId(m.id);
    world.recording.setIsTranscribing(true);
    world.recording.setTranscriptionProgress(0.1);
    world.state.setSelectedTab(1);
    settle();
    auto* tab = window->findChild<RecordsTabView*>();
    ASSERT_NE(tab, nullptr);
    ASSERT_FALSE(tab->recordsView()->transcriptSection()->isVisible());
    ASSERT_TRUE(tab->recordsView()->slot(RecordsView::Slot::folderPrompt)->isVisible());

    completeWith(m, QStringLiteral("Me: good morning everyone\nMe: today we review the budget for the new project\n"
                                   "Them: thank you the budget looks fine\nThem: and the schedule is on track"));
    QScrollArea* page = popoverPage(window.get());
    ASSERT_NE(page, nullptr);
    TranscriptView* transcript = tab->recordsView()->transcript();
    ASSERT_TRUE(transcript->isVisible());
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the page is taller than the popover";
    const QRect shown(transcript->mapTo(page->viewport(), QPoint(0, 0)), transcript->size());
    EXPECT_TRUE(page->viewport()->rect().contains(shown))
        << "the transcript spans " << shown.top() << ".." << shown.bottom() << " of a page " << page->viewport()->height() << " high";
    EXPECT_EQ(transcript->verticalScrollBar()->maximum(), 0) << "its four rows all show";
    save(QStringLiteral("popover-records-transcript-arrives.png"));

    // Read once, it is the user's page: a reload of the same meeting leaves the scrolling alone.
    page->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    tab->recordsModel().loadRecentMeetings();
    settle();
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
    DefaultsStore::shared().remove(QStringLiteral("kelvara.recordingCount"));
}

// The first meeting after onboarding: its transcript arrives with the card and the folder prompt
// above it, its box starting near the popover's lower edge. Its rows show, not only its top edge.
TEST_F(PopoverRender, OnTheFirstRunAnArrivingTranscriptShowsItsRows)
{
    build();
    ASSERT_TRUE(model->banners().empty());
    Meeting m = showFirstMeetingBeingTranscribed();
    auto* tab = window->findChild<RecordsTabView*>();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->recordsView()->slot(RecordsView::Slot::folderPrompt)->isVisible());
    finishTranscription(m, 12);
    ASSERT_TRUE(tab->cardView()->hasContent());
    QScrollArea* page = popoverPage(window.get());
    ASSERT_NE(page, nullptr);
    TranscriptView* transcript = tab->recordsView()->transcript();
    ASSERT_TRUE(transcript->isVisible());
    EXPECT_GE(rowsInView(transcript, page), 4) << "the transcript box is " << transcript->height() << " high";
    save(QStringLiteral("popover-records-first-transcript.png"));
}

// The first export of the first run brings the one-time privacy notice with its toast, at the foot
// of a page that already holds the folder prompt and the card. The popup closes as the save panel
// takes the pointer, so both arrive while it is hidden; when it opens again the page has room for
// them and the toast shows whole.
TEST_F(PopoverRender, OnTheFirstRunTheExportToastIsShownWithThePrivacyNotice)
{
    mode = PopoverWindow::Mode::popup;
    build();
    const QRect anchor(700, 0, 24, 24);
    window->showNear(anchor);
    Meeting m = showFirstMeetingBeingTranscribed();
    auto* tab = window->findChild<RecordsTabView*>();
    ASSERT_NE(tab, nullptr);
    finishTranscription(m, 12);
    ASSERT_TRUE(tab->cardView()->hasContent());
    ASSERT_TRUE(tab->recordsView()->slot(RecordsView::Slot::folderPrompt)->isVisible());
    QScrollArea* page = popoverPage(window.get());
    ASSERT_NE(page, nullptr);

    // As on the desktop: the panel's window takes the pointer and the popup closes before the
    // export's own changes (the notice) reach the page.
    struct ClosingPanel : FakeSavePanel {
        QWidget* popup = nullptr;
        void begin(const SavePanelRequest& request, Answer answer) override
        {
            popup->hide();
            FakeSavePanel::begin(request, std::move(answer));
        }
    } panel;
    panel.popup = window.get();
    SavePanel::install(&panel);
    auto* exportButton = window->findChild<QToolButton*>(QStringLiteral("exportButton"));
    ASSERT_NE(exportButton, nullptr);
    exportButton->click();
    ASSERT_EQ(panel.openPanels(), 1);
    ASSERT_FALSE(window->isVisible());
    panel.confirm(makeTempDir(QStringLiteral("first-toast-export")) + u'/' + panel.requests().back().defaultName);
    window->showNear(anchor);
    settle();
    SavePanel::install(nullptr);
    ASSERT_TRUE(tab->recordsModel().toast().has_value());
    QWidget* notice = window->findChild<QWidget*>(QStringLiteral("privacyWarning"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible()) << "the first export brings the privacy notice";

    // Every block keeps at least its minimum height and lies inside the page.
    QWidget* content = page->widget();
    for (QWidget* block : std::initializer_list<QWidget*>{tab->recordsView()->slot(RecordsView::Slot::folderPrompt),
                                                          tab->recordsView()->transcriptSection(), notice,
                                                          tab->recordsView()->toast()}) {
        const QRect r(block->mapTo(content, QPoint(0, 0)), block->size());
        EXPECT_GE(r.height(), std::min(block->minimumSizeHint().height(), block->heightForWidth(block->width())))
            << block->objectName().toStdString() << " is squeezed";
        EXPECT_LE(r.bottom(), content->height() - 1) << block->objectName().toStdString() << " ends at " << r.bottom()
                                                     << " of a page " << content->height() << " high";
    }
    QWidget* toast = tab->recordsView()->toast();
    const QRect shown(toast->mapTo(page->viewport(), QPoint(0, 0)), toast->size());
    EXPECT_TRUE(toast->isVisible() && page->viewport()->rect().contains(shown))
        << "the toast spans " << shown.top() << ".." << shown.bottom() << " of a viewport " << page->viewport()->height() << " high";
    save(QStringLiteral("popover-records-first-export-toast.png"));
}

TEST(TrayRender, IconsAndUtilityMenu)
{
    const std::vector<MenuBarIcon> icons = {
        {"MenuBarIcon", MenuBarIcon::Tint::none, true, true},        {"waveform.circle", MenuBarIcon::Tint::none, true, false},
        {"record.circle.fill", MenuBarIcon::Tint::red, false, false}, {"pause.circle.fill", MenuBarIcon::Tint::none, true, false},
        {"mic.circle.fill", MenuBarIcon::Tint::blue, false, false},   {"text.bubble.fill", MenuBarIcon::Tint::blue, false, false},
        {"arrow.down.circle", MenuBarIcon::Tint::none, true, false},
    };
    QImage strip(icons.size() * 40, 2 * 32, QImage::Format_ARGB32);
    strip.fill(QColor(235, 235, 235));
    QPainter p(&strip);
    p.fillRect(0, 32, strip.width(), 32, QColor(40, 40, 44));
    for (size_t i = 0; i < icons.size(); ++i) {
        const QPixmap pm = TrayItem::render(icons[i]).pixmap(QSize(22, 22));
        EXPECT_FALSE(pm.isNull());
        p.drawPixmap(int(i) * 40 + 9, 5, pm);
        p.drawPixmap(int(i) * 40 + 9, 37, pm);
    }
    p.end();
    ASSERT_TRUE(strip.scaled(strip.size() * 2).save(artifact(QStringLiteral("tray-icons.png"))));

    QStringList ran;
    const auto command = [&ran](const char* name) { return [&ran, name] { ran << QLatin1String(name); }; };
    std::unique_ptr<QMenu> menu(TrayItem::makeUtilityMenu(UtilityMenuCommands{command("resetLayout"), command("redoSetup"), {},
                                                                              command("reportIssue"), command("uninstall"),
                                                                              command("quit")}));
    QStringList titles;
    QList<bool> enabled;
    for (QAction* a : menu->actions()) {
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        enabled << a->isEnabled();
    }
    EXPECT_EQ(titles, (QStringList{"Reset Layout", "Redo Setup…", "Check for Updates…", "Report an Issue…", "-",
                                   "Uninstall Kelvara…", "-", "Quit Kelvara"}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, false, true, true, true, true, true}));
    // Each item runs its own command, after the menu's own event has finished.
    for (QAction* a : menu->actions())
        a->trigger();
    EXPECT_TRUE(ran.isEmpty());
    processEvents();
    EXPECT_EQ(ran, (QStringList{"resetLayout", "redoSetup", "reportIssue", "uninstall", "quit"}));
}

