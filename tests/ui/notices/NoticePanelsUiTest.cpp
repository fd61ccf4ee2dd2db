/*
 * Drives the floating notice and countdown windows through NotificationPanel and MeetingEndPanel,
 * on a ManualClock so that timeouts fire only when a test advances it. Installed presenters turn
 * each shown notice or countdown into a NotificationPanelView or MeetingEndView. The tests read
 * those views back, click their buttons, and check placement against the primary screen's
 * available area and any obstacles. Renders are saved to an artifacts directory. The later tests
 * cover symbol icons, presenter registration, and the per-platform choice between an own window
 * and a desktop notification, with FakeDesktopNotifications recording what was sent.
 */
#include "core/capture/AudioCaptureService.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/common/Clock.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/TextInsertionService.h"
#include "core/library/MeetingService.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NoticePlacement.h"
#include "core/notices/NotificationPanel.h"
#include "core/shell/DictationRefusalNotifier.h"
#include "core/shell/SettingsSaveNotifier.h"
#include "core/shell/SupportService.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"
#include "ui/notices/FloatingPanel.h"
#include "ui/notices/LimitedTextLabel.h"
#include "ui/notices/MeetingEndView.h"
#include "ui/notices/NoticePresenters.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/NotificationPanelView.h"
#include "ui/notices/SelectableTextView.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/PopoverWindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cerrno>

using namespace kelvara;
using namespace kelvara::ui;

namespace {

// Where the renders go, for a person to look at.
QString picturePath(const QString& name)
{
    // KELVARA_NOTICES_ARTIFACTS is a macro defined outside this file; the directory is made on
    // every call, and mkpath succeeds quietly when it already exists.
    const QString dir = QStringLiteral(KELVARA_NOTICES_ARTIFACTS);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Members are declared clock, panels, presenters, so each is built on those before it; destruction
// runs in reverse, removing the presenters before the panels they are installed on.
class NoticePanelsUiTest : public ::testing::Test {
protected:
    // Events are processed after each show so that whatever the presenter posted has run before
    // the test reads the view back.
    void showNotice(const QString& icon, NoticeColor color, const QString& title, const QString& body,
                    std::optional<QString> button, std::function<void()> action, double seconds)
    {
        notices.show(icon, color, title, body, button, std::move(action), seconds);
        test::processEvents();
    }

    // Both accessors give null once their panel has nothing current; the tests rely on this to see
    // that a click or a timeout closed the panel.
    NotificationPanelView* noticeView() const { return presenters->notification.view(); }
    MeetingEndView* countdownView() const { return presenters->meetingEnd.view(); }

    // Visible floating panels of either kind, to catch a replaced window left on screen.
    static int visiblePanels()
    {
        // Counts every visible top-level FloatingPanel of either subclass, so a replaced window
        // that was not hidden shows up as an extra one.
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += (qobject_cast<FloatingPanel*>(w) && w->isVisible()) ? 1 : 0;
        return count;
    }

    // Only visible buttons count, in findChildren order; tests compare against ordered lists such
    // as Download Model then Dismiss, so that order matters.
    static QStringList buttonTitles(QWidget* panel)
    {
        QStringList titles;
        for (auto* b : panel->findChildren<QPushButton*>())
            if (b->isVisible())
                titles << b->text();
        return titles;
    }

    // The panel over a plain desktop-coloured backdrop, so the shadow and corners show in the file.
    static void savePicture(QWidget* panel, const QString& name)
    {
        // grab includes the transparent shadow margins; drawing it over an opaque filled image
        // makes the shadow and rounded corners visible in the saved PNG.
        const QPixmap shot = panel->grab();
        QImage picture(shot.size(), QImage::Format_ARGB32);
        picture.fill(QColor(0xd4, 0xd8, 0xde));
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, shot);
        painter.end();
        // Fails the test when the PNG cannot be written, for instance if the artifacts directory
        // could not be made.
        ASSERT_TRUE(picture.save(picturePath(name)));
    }

    // Checks shared by every floating panel: a frameless, stay-on-top Tool window that does not
    // take focus, whose card sits 16 pixels in from the right and 8 down from the top of the
    // available area.
    static void expectFloatingTopRight(FloatingPanel* panel, int minWidth)
    {
        const Qt::WindowFlags flags = panel->windowFlags();
        // Masking with WindowType_Mask compares only the window type, leaving out the hint bits
        // tested next.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        // (The offscreen platform activates every window it shows, so focus itself can't be checked here.)
        EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // cardGeometry is the card without its shadow margins, so the offsets below are measured
        // from the visible card, not from the window.
        const QRect card = panel->cardGeometry();
        EXPECT_GE(card.width(), minWidth);
        // Example: with an available area at x 0 and 1280 wide, the card's x plus width must come
        // to 1264.
        EXPECT_EQ(card.x() + card.width(), available.x() + available.width() - 16);
        EXPECT_EQ(card.y(), available.y() + 8);
    }

    // Both panels take their timeouts from this clock, and tests move time with advanceSeconds
    // instead of waiting.
    ManualClock clock;
    NotificationPanel notices{clock};
    MeetingEndPanel countdowns{clock};
    // The fixture owns the returned presenters; the registration test further down shows that
    // destroying them clears the panels' presenters.
    std::unique_ptr<NoticePresenters> presenters = installNoticePresenters(notices, countdowns);
};

} // namespace

TEST_F(NoticePanelsUiTest, NoticeShowsItsTextsAndButtonsInTheTopRightCorner)
{
    // Counts the action's runs, so the test can see that the button ran it once and the later
    // timeout did not run it again.
    int downloads = 0;
    showNotice(QStringLiteral("arrow.down.circle"), NoticeColor::systemOrange,
               QStringLiteral("Recording works, transcription needs a download"),
               QStringLiteral("The speech model (PocketSphinx, US English) isn't installed. This recording is saved and will be transcribed once the model is installed."),
               QStringLiteral("Download Model"), [&] { ++downloads; }, 12);

    NotificationPanelView* view = noticeView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Recording works, transcription needs a download"));
    // At the panel's default width this title must fit on one line.
    EXPECT_EQ(view->titleLabel()->visibleLines().size(), 1);
    EXPECT_EQ(view->messageLabel()->text(), QStringLiteral("The speech model (PocketSphinx, US English) isn't installed. This recording is saved and will be transcribed once the model is installed."));
    // A primary button appears because both a title and an action were given, and Dismiss follows
    // it.
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Download Model"), QStringLiteral("Dismiss")}));
    EXPECT_FALSE(view->symbol()->pixmap().isNull());
    // 320 is the least card width accepted for a notice; the countdown asks for 360.
    expectFloatingTopRight(view, 320);
    savePicture(view, QStringLiteral("notification-panel.png"));

    view->primaryButton()->click();
    EXPECT_EQ(downloads, 1);
    // The click clears the current notice at once, before any events run; the window itself is
    // hidden only after processEvents.
    EXPECT_EQ(noticeView(), nullptr);
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 0);
    // Going past the 12 second timeout must not run the action again after the notice was closed
    // by its button.
    clock.advanceSeconds(20);
    EXPECT_EQ(downloads, 1);
}

TEST_F(NoticePanelsUiTest, PrimaryButtonAppearsOnlyWithTitleAndAction)
{
    // Each case gives only one of the two parts, a title without an action or an action without a
    // title, and neither case may yield a primary button.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("Open Settings"), false},
        {std::nullopt, true},
    };
    for (const auto& [title, withAction] : cases) {
        showNotice(QStringLiteral("mic.slash.fill"), NoticeColor::systemOrange, QStringLiteral("Speak isn't available"),
                   QStringLiteral("Stop the meeting recording before using Speak."), title,
                   withAction ? std::function<void()>([] {}) : nullptr, 5);
        ASSERT_NE(noticeView(), nullptr);
        EXPECT_EQ(noticeView()->primaryButton(), nullptr);
        // In either case Dismiss is the only visible button.
        EXPECT_EQ(buttonTitles(noticeView()), QStringList{QStringLiteral("Dismiss")});
    }
}

TEST_F(NoticePanelsUiTest, DismissButtonAndTimerCloseTheWindow)
{
    showNotice(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Transcription Complete"),
               QStringLiteral("Transcription ready for Standup"), std::nullopt, nullptr, 8);
    // Dismiss clears the current notice at once; the window is hidden after events are processed.
    noticeView()->dismissButton()->click();
    EXPECT_FALSE(notices.current().has_value());
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 0);

    showNotice(QStringLiteral("star.fill"), NoticeColor::systemYellow, QStringLiteral("Milestone"), QStringLiteral("Body"),
               std::nullopt, nullptr, 10);
    EXPECT_EQ(visiblePanels(), 1);
    // Advancing exactly the notice's 10 seconds closes it; processEvents lets the window hide.
    clock.advanceSeconds(10);
    test::processEvents();
    EXPECT_EQ(noticeView(), nullptr);
    EXPECT_EQ(visiblePanels(), 0);
}

TEST_F(NoticePanelsUiTest, NewNoticeReplacesTheWindowOnScreen)
{
    showNotice(QStringLiteral("clock.badge.exclamationmark"), NoticeColor::systemYellow, QStringLiteral("Long recording"),
               QStringLiteral("Recording will auto-stop in ~60 minutes."), std::nullopt, nullptr, 10);
    // Shown while the first is up, this notice takes the first one's window instead of adding a
    // second, and starts its own 15 second timeout.
    showNotice(QStringLiteral("clock.badge.exclamationmark"), NoticeColor::systemOrange, QStringLiteral("Recording auto-stopped"),
               QStringLiteral("Maximum recording duration (4 hours) reached. Your audio will be transcribed now."),
               std::nullopt, nullptr, 15);
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 1);
    ASSERT_NE(noticeView(), nullptr);
    EXPECT_EQ(noticeView()->titleLabel()->text(), QStringLiteral("Recording auto-stopped"));
    // Timing: at 10 seconds the first notice's time is up, yet the view stays; 5 more seconds
    // reach the second notice's 15 and close it.
    clock.advanceSeconds(10);
    EXPECT_NE(noticeView(), nullptr);
    clock.advanceSeconds(5);
    EXPECT_EQ(noticeView(), nullptr);
}

// The floating window of a dictation kept off the clipboard gives way to a newer notice and is back
// once the user has dismissed that one, its Copy still copying.
TEST_F(NoticePanelsUiTest, ADictationsWindowComesBackWhenTheNoticeAfterItIsDismissed)
{
    int copies = 0;
    // The dictation notice's Copy runs the given action; the plain notice shown right after it
    // covers it.
    notices.show(textNotCopiedNotice(QStringLiteral("Please send the budget report."), [&] { ++copies; }));
    showNotice(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Transcription Complete"),
               QStringLiteral("Transcription ready for Standup"), std::nullopt, nullptr, 8);
    ASSERT_NE(noticeView(), nullptr);
    EXPECT_EQ(noticeView()->titleLabel()->text(), QStringLiteral("Transcription Complete"));

    // Dismissing the newer notice brings the dictation notice back in a single window, with its
    // title and Copy button.
    noticeView()->dismissButton()->click();
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 1);
    ASSERT_NE(noticeView(), nullptr);
    EXPECT_EQ(noticeView()->titleLabel()->text(), QStringLiteral("Couldn't copy your text"));
    ASSERT_NE(noticeView()->primaryButton(), nullptr);
    // The restored Copy still runs the action given when the notice was first shown, and then
    // closes it.
    noticeView()->primaryButton()->click();
    EXPECT_EQ(copies, 1);
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 0);
}

// What the user reads of a sound server that goes, comes back or hangs, of a Speak press it did
// not answer, of settings that cannot be saved, and of every notice with a button: whole on screen,
// the title on one line, and over the popover's width too, where the buttons go under the texts
// rather than cut them.
TEST_F(NoticePanelsUiTest, SoundServerNoticesShowTheirWholeText)
{
    // Each case pairs a notice, built by the service that raises it, with the base name of its
    // saved render.
    const std::pair<Notice, const char*> cases[] = {
        {AudioCaptureService::soundServerLostNotice(), "notice-sound-server-lost"},
        {AudioCaptureService::soundServerBackNotice(), "notice-sound-server-back"},
        {AudioCaptureService::soundServerBackWhilePausedNotice(), "notice-sound-server-back-while-paused"},
        {AudioCaptureService::noAudioArrivingNotice(), "notice-no-audio-arriving"},
        {*HotkeyManager::dictationRefusalNotice(DictationServiceError::soundServerNotResponding()),
         "notice-speak-sound-server"},
        {*DictationRefusalNotifier::noticeFor(DictationRefusalReason::accessibilityPermissionMissing, [] {}, true),
         "notice-speak-needs-accessibility"},
        {NotificationPanel::textInsertionBlockedNotice(QStringLiteral("settings://accessibility")), "notice-insertion-blocked"},
        {MeetingService::speechModelMissingNotice([] {}), "notice-speech-model-missing"},
        {ConsentNoticeService::notCopiedNotice([] {}), "notice-consent-not-copied"},
        {textNotCopiedNotice(QStringLiteral("Please send the budget report."), [] {}), "notice-dictation-not-copied"},
        {clipboardUnavailableNotice(QStringLiteral("Please send the budget report."), [] {}), "notice-dictation-no-clipboard"},
        {SettingsSaveNotifier::noticeFor({ENOSPC, QStringLiteral("No space left on device")}), "notice-settings-disk-full"},
        {SettingsSaveNotifier::noticeFor({EROFS, QStringLiteral("Read-only file system")}), "notice-settings-not-written"},
    };
    // Each button shows whole inside the card, and no text lies under it.
    const auto expectButtonsClear = [](NotificationPanelView* view) {
        // For each visible button, its rectangle in card coordinates must lie inside the card and
        // meet neither the title label nor the message label.
        for (QPushButton* button : view->card()->findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            // mapTo from the button's origin gives its top-left in card coordinates, however deep
            // in the layout the button sits.
            const QRect place(button->mapTo(view->card(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(view->card()->rect().contains(place)) << button->text().toStdString();
            for (QWidget* text : {static_cast<QWidget*>(view->titleLabel()), static_cast<QWidget*>(view->messageLabel())}) {
                EXPECT_FALSE(QRect(text->mapTo(view->card(), QPoint(0, 0)), text->size()).intersects(place))
                    << button->text().toStdString();
            }
        }
    };
    for (const auto& [notice, picture] : cases) {
        SCOPED_TRACE(picture);
        notices.show(notice);
        test::processEvents();
        NotificationPanelView* view = noticeView();
        ASSERT_NE(view, nullptr);
        // visibleLines is what the label actually draws: at full width the title must be one whole
        // line, and the message lines joined with spaces must give back the whole body.
        EXPECT_EQ(view->titleLabel()->visibleLines(), QStringList{notice.title});
        EXPECT_EQ(view->messageLabel()->visibleLines().join(QLatin1Char(' ')), notice.body);
        // A primary button exists exactly when the notice says it has one.
        EXPECT_EQ(view->primaryButton() != nullptr, notice.hasPrimaryButton());
        expectButtonsClear(view);
        savePicture(view, QString::fromLatin1(picture) + QStringLiteral(".png"));
        // Relays the panel at the card width a notice gets inside a popover-sized window; the
        // window's height is the card layout's height at that width, grown by the shadow margins.
        const int width = NoticePlacement::widthInWindow(QSize(PopoverWindow::width, 600));
        view->fitWidth(width);
        view->setFixedSize(QSize(width, view->card()->layout()->totalHeightForWidth(width)).grownBy(FloatingPanel::shadowMargins()));
        test::processEvents();
        // At this narrower width the title may wrap, so only its joined lines must equal it;
        // nothing may be cut off.
        EXPECT_EQ(view->titleLabel()->visibleLines().join(QLatin1Char(' ')), notice.title);
        EXPECT_EQ(view->messageLabel()->visibleLines().join(QLatin1Char(' ')), notice.body);
        expectButtonsClear(view);
        savePicture(view, QString::fromLatin1(picture) + QStringLiteral("-over-popover.png"));
        // Closes this case's notice before the next case shows its own.
        view->dismissButton()->click();
        test::processEvents();
    }
}

// Two dictations kept off the clipboard that begin alike can be told apart before copying: each
// notice shows the start of its words, cut after a word, whole on screen and over the popover alike.
TEST_F(NoticePanelsUiTest, KeptDictationsShowEnoughOfTheirWordsToTellThemApart)
{
    // The two texts share their opening words, so the shown start must run far enough to tell them
    // apart.
    const QString first = QStringLiteral("Please send the budget report to the finance team before Friday, and copy Maria on the thread.");
    const QString second = QStringLiteral("Please send the budget report to the design team after the review.\nThen book the big room.");
    int copiedFirst = 0;
    // The second show covers the first, and the first comes back once the second is dismissed,
    // which is why the expected order below is second, then first.
    notices.show(textNotCopiedNotice(first, [&] { ++copiedFirst; }));
    notices.show(textNotCopiedNotice(second, [] {}));
    test::processEvents();

    // The quote as drawn, on every line it takes; and then the same over the popover's width.
    const auto shownWords = [](NotificationPanelView* view) {
        // Gives an empty string when the notice has no quote label.
        return view->quoteLabel() ? view->quoteLabel()->visibleLines().join(QLatin1Char(' ')) : QString();
    };
    const auto overThePopover = [](NotificationPanelView* view) {
        // The same relayout as in the sound-server test: the card width for a popover-sized
        // window, with the window height taken from the card layout plus the shadow margins.
        const int width = NoticePlacement::widthInWindow(QSize(PopoverWindow::width, 600));
        view->fitWidth(width);
        view->setFixedSize(QSize(width, view->card()->layout()->totalHeightForWidth(width)).grownBy(FloatingPanel::shadowMargins()));
        test::processEvents();
    };
    struct Shown {
        const char* picture;
        QString words;
    };
    // Each expected quote is cut after a whole word and ends with an ellipsis inside the closing
    // quotation mark.
    const Shown expected[] = {
        {"kept-dictation-second", QStringLiteral("Your text: “Please send the budget report to the design team after the review. Then book…”")},
        {"kept-dictation-first", QStringLiteral("Your text: “Please send the budget report to the finance team before Friday, and copy Maria…”")},
    };
    for (const Shown& shown : expected) {
        SCOPED_TRACE(shown.picture);
        NotificationPanelView* view = noticeView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Couldn't copy your text"));
        EXPECT_EQ(view->messageLabel()->visibleLines().join(QLatin1Char(' ')),
                  QStringLiteral("Your desktop kept it off the clipboard. Press Copy to copy it."));
        EXPECT_EQ(shownWords(view).toStdString(), shown.words.toStdString());
        savePicture(view, QString::fromLatin1(shown.picture) + QStringLiteral(".png"));
        overThePopover(view);
        // Over the popover the quote must take exactly two lines and still read the same words.
        EXPECT_EQ(view->quoteLabel()->visibleLines().size(), 2);
        EXPECT_EQ(shownWords(view).toStdString(), shown.words.toStdString());
        EXPECT_TRUE(view->primaryButton()->isVisible());
        savePicture(view, QString::fromLatin1(shown.picture) + QStringLiteral("-over-popover.png"));
        // Dismissing the second brings the first back for the next pass; dismissing the first
        // leaves no notice at all.
        view->dismissButton()->click();
        test::processEvents();
    }
    EXPECT_EQ(noticeView(), nullptr);
    // Only dismissals happened, so neither Copy action ran.
    EXPECT_EQ(copiedFirst, 0);

    // A notice without words of the user's has no such line.
    showNotice(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Saved"), QStringLiteral("Saved."),
               std::nullopt, nullptr, 8);
    ASSERT_NE(noticeView(), nullptr);
    // A notice built from plain parts has no quote label at all, not just an empty one.
    EXPECT_EQ(noticeView()->quoteLabel(), nullptr);
}

// A dictation the clipboard could not take at all lives only in its notice: the notice shows the
// start of the words, and Show All shows them whole, to read and select, in a panel that only grows
// down, on screen and over the popover alike; past twelve lines they scroll inside it.
TEST_F(NoticePanelsUiTest, AKeptDictationCanBeReadWholeInItsNotice)
{
    // Long enough that the notice shows only its start, so a Show All button is offered.
    const QString dictated = QStringLiteral(
        "Please send the budget report to the finance team before Friday, and copy Maria on the thread so that she can check "
        "the travel lines.\nThen book the big room for Tuesday at ten, ask Sam to bring the projector, and move the design "
        "review to Thursday afternoon; tell the contractors the new dates and that the invoices go to the new address.");
    // Requires the view to be visible, to have no vertical scrolling, and to be at least as tall
    // as its text needs at its width, so that the words read whole.
    const auto showsAllOf = [](SelectableTextView* whole) {
        return whole->isVisible() && whole->verticalScrollBar()->maximum() == 0
            && whole->height() >= whole->heightForWidth(whole->width());
    };
    // Nothing of the panel lies over the words, and the panel lies whole on screen.
    const auto expectClear = [](NotificationPanelView* view) {
        // All three buttons must be visible and none may overlap the expanded words; the words
        // must lie inside the card.
        const QRect words = view->wholeQuote()->geometry();
        for (QPushButton* button : {view->showAllButton(), view->primaryButton(), view->dismissButton()}) {
            EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
            EXPECT_FALSE(QRect(button->mapTo(view->card(), QPoint(0, 0)), button->size()).intersects(words))
                << button->text().toStdString();
        }
        EXPECT_FALSE(view->messageLabel()->geometry().intersects(words));
        EXPECT_TRUE(view->card()->rect().contains(words));
    };
    int copies = 0;
    notices.show(clipboardUnavailableNotice(dictated, [&] { ++copies; }));
    test::processEvents();
    NotificationPanelView* view = noticeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Couldn't insert your text"));
    EXPECT_EQ(view->messageLabel()->visibleLines().join(QLatin1Char(' ')),
              QStringLiteral("The clipboard was unavailable. Press Copy to try again."));
    // Collapsed, the quote is cut, so its drawn lines end with an ellipsis and the closing
    // quotation mark.
    EXPECT_TRUE(view->quoteLabel()->visibleLines().join(QString()).endsWith(QStringLiteral("…”")));
    ASSERT_NE(view->showAllButton(), nullptr);
    ASSERT_NE(view->wholeQuote(), nullptr);
    EXPECT_EQ(view->showAllButton()->text(), QStringLiteral("Show All"));
    EXPECT_FALSE(view->wholeQuote()->isVisible());
    // Three buttons in this order: Show All, Copy (the primary button), Dismiss.
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Show All"), QStringLiteral("Copy"), QStringLiteral("Dismiss")}));
    savePicture(view, QStringLiteral("kept-dictation-no-clipboard.png"));
    // Kept so the test can check that expanding grows the card downward only.
    const QRect collapsed = view->cardGeometry();

    view->showAllButton()->click();
    test::processEvents();
    EXPECT_TRUE(view->isQuoteExpanded());
    EXPECT_FALSE(view->quoteLabel()->isVisible());
    // The whole view holds the full words in the quoted form that quoteLine gives them.
    EXPECT_EQ(view->wholeQuote()->toPlainText().toStdString(), quoteLine(dictated).toStdString());
    EXPECT_TRUE(showsAllOf(view->wholeQuote()));
    EXPECT_EQ(view->showAllButton()->text(), QStringLiteral("Show Less"));
    const QRect expanded = view->cardGeometry();
    EXPECT_EQ(expanded.width(), collapsed.width());
    // Same width and same top-right corner but taller: the card stays anchored in its corner,
    // grows down, and stays on the available screen.
    EXPECT_EQ(expanded.topRight(), collapsed.topRight());
    EXPECT_GT(expanded.height(), collapsed.height());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(expanded));
    expectClear(view);
    savePicture(view, QStringLiteral("kept-dictation-no-clipboard-whole.png"));

    // Over the popover, narrower: the same words, whole, on more lines.
    const int width = NoticePlacement::widthInWindow(QSize(PopoverWindow::width, 600));
    view->fitWidth(width);
    view->setFixedSize(QSize(width, view->card()->layout()->totalHeightForWidth(width)).grownBy(FloatingPanel::shadowMargins()));
    test::processEvents();
    EXPECT_TRUE(showsAllOf(view->wholeQuote()));
    expectClear(view);
    savePicture(view, QStringLiteral("kept-dictation-no-clipboard-whole-over-popover.png"));

    // A second press collapses the quote again: the cut quote is back and the button reads Show
    // All.
    view->showAllButton()->click();
    test::processEvents();
    EXPECT_FALSE(view->isQuoteExpanded());
    EXPECT_TRUE(view->quoteLabel()->isVisible());
    EXPECT_EQ(view->showAllButton()->text(), QStringLiteral("Show All"));
    // Copy runs the action once and closes the notice.
    view->primaryButton()->click();
    EXPECT_EQ(copies, 1);
    test::processEvents();
    EXPECT_EQ(noticeView(), nullptr);

    // Far longer words scroll inside a panel that stays on screen.
    notices.show(clipboardUnavailableNotice(QStringList(8, dictated).join(QLatin1Char('\n')), [] {}));
    test::processEvents();
    view = noticeView();
    ASSERT_NE(view, nullptr);
    // setQuoteExpanded(true) does what pressing Show All did, without a click.
    view->setQuoteExpanded(true);
    test::processEvents();
    SelectableTextView* whole = view->wholeQuote();
    // The height is capped at exactly wholeQuoteMaxLines line spacings of the view's font; the
    // rest is reached through the visible scroll bar.
    EXPECT_EQ(whole->height(), QFontMetrics(whole->font()).lineSpacing() * NotificationPanelView::wholeQuoteMaxLines);
    EXPECT_GT(whole->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(whole->verticalScrollBar()->isVisible());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(view->cardGeometry()));
    expectClear(view);
    savePicture(view, QStringLiteral("kept-dictation-no-clipboard-whole-scrolling.png"));

    // Words whose start leaves nothing out have nothing more to show.
    notices.show(clipboardUnavailableNotice(QStringLiteral("Book the big room."), [] {}));
    test::processEvents();
    ASSERT_NE(noticeView(), nullptr);
    EXPECT_EQ(noticeView()->showAllButton(), nullptr);
    EXPECT_EQ(noticeView()->wholeQuote(), nullptr);
}

TEST_F(NoticePanelsUiTest, TextTooLongForTheScreenWrapsIntoTwoLinesInsideIt)
{
    // "word " repeated 400 times is 2000 characters, far more than two lines hold at the panel's
    // width, so the message must be cut.
    const QString body = QStringLiteral("The clipboard was unavailable. Your text: “") + QStringLiteral("word ").repeated(400)
        + QStringLiteral("”");
    showNotice(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemRed, QStringLiteral("Couldn't insert your text"),
               body, std::nullopt, nullptr, 8);
    NotificationPanelView* view = noticeView();
    ASSERT_NE(view, nullptr);
    const QStringList lines = view->messageLabel()->visibleLines();
    // The message stops at two lines, and the second line ends with an ellipsis, U+2026.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // The layout gives the wrapped message the height of both lines.
    LimitedTextLabel* message = view->messageLabel();
    // The label was given at least the height its two lines need, so the layout does not clip the
    // second line.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    // Despite the long text, the card stays within the available area and Dismiss stays visible.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(view->cardGeometry()));
    EXPECT_TRUE(view->dismissButton()->isVisible());
}

TEST_F(NoticePanelsUiTest, CountdownPanelCountsAndItsButtonsRunTheirActions)
{
    int keeps = 0;
    int stops = 0;
    // A 15 second countdown that ends by stopping; the callbacks are keep first, then stop,
    // counted apart.
    countdowns.show(QStringLiteral("Zoom closed"), 15, MeetingEndPanel::CountdownConclusion::stopsRecording,
                    [&] { ++keeps; }, [&] { ++stops; });
    test::processEvents();

    MeetingEndView* view = countdownView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Meeting ended?"));
    EXPECT_EQ(view->countdownLabel()->text(), QStringLiteral("Zoom closed. Stopping in 15s"));
    EXPECT_EQ(buttonTitles(view), (QStringList{QStringLiteral("Keep Going"), QStringLiteral("Stop")}));
    expectFloatingTopRight(view, 360);
    // After 3 seconds on the manual clock the label reads 12s (15 minus 3), and no processEvents
    // is needed first.
    clock.advanceSeconds(3);
    EXPECT_EQ(view->countdownLabel()->text(), QStringLiteral("Zoom closed. Stopping in 12s"));
    savePicture(view, QStringLiteral("meeting-end-panel.png"));

    // Keep Going runs the keep action and closes the countdown; 30 more seconds pass its end
    // without running stop.
    view->keepButton()->click();
    EXPECT_EQ(keeps, 1);
    EXPECT_EQ(countdownView(), nullptr);
    clock.advanceSeconds(30);
    EXPECT_EQ(stops, 0);

    // A countdown that keeps recording reads Closing rather than Stopping and adds that recording
    // continues; its Stop button still runs the stop action.
    countdowns.show(QStringLiteral("No audio for a while"), 10, MeetingEndPanel::CountdownConclusion::keepsRecording,
                    [&] { ++keeps; }, [&] { ++stops; });
    test::processEvents();
    ASSERT_NE(countdownView(), nullptr);
    EXPECT_EQ(countdownView()->countdownLabel()->text(), QStringLiteral("No audio for a while. Closing in 10s, recording continues"));
    countdownView()->stopButton()->click();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(keeps, 1);
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 0);
}

TEST_F(NoticePanelsUiTest, CountdownEndClosesTheWindow)
{
    int stops = 0;
    // A null keep action; the countdown's own end needs only the stop action.
    countdowns.show(QStringLiteral("Teams closed"), 2, MeetingEndPanel::CountdownConclusion::stopsRecording, nullptr,
                    [&] { ++stops; });
    test::processEvents();
    ASSERT_NE(countdownView(), nullptr);
    // Reaching exactly 2 seconds runs stop once and removes the view.
    clock.advanceSeconds(2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(countdownView(), nullptr);
    test::processEvents();
    EXPECT_EQ(visiblePanels(), 0);
}

TEST_F(NoticePanelsUiTest, NoticeKeepsClearOfTheTrayIconAndTheOpenPopover)
{
    // Obstacles laid out like a tray icon at the top right, with a 456 by 580 popover 28 pixels
    // down, both flush with the available area's right edge.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect icon(available.right() - 30, available.top(), 24, 24);
    const QRect popover(available.right() - 456, available.top() + 28, 456, 580);
    // Gives FloatingPanel a callback reporting the icon and popover rectangles; a panel placed
    // while it is set keeps its card off both.
    FloatingPanel::setObstacleSource([&] { return FloatingPanel::Obstacles{icon, popover}; });
    showNotice(QStringLiteral("doc.on.doc"), NoticeColor::systemBlue, QStringLiteral("Diagnostics file saved"),
               SupportService::diagnosticsFileNoticeBody(QStringLiteral("/home/ann/.cache/Kelvara/Kelvara-diagnostics-1765602000.log"),
                                                         QStringLiteral("/home/ann")),
               std::nullopt, nullptr, 20);
    NotificationPanelView* view = noticeView();
    ASSERT_NE(view, nullptr);
    const QRect card = view->cardGeometry();
    EXPECT_FALSE(card.intersects(icon));
    EXPECT_FALSE(card.intersects(popover));
    // The saved file's name must appear whole on the drawn lines; on failure the lines are printed
    // joined by bars.
    EXPECT_TRUE(view->messageLabel()->visibleLines().join(QLatin1Char(' ')).contains(QStringLiteral("Kelvara-diagnostics-1765602000.log")))
        << view->messageLabel()->visibleLines().join(QLatin1Char('|')).toStdString();
    savePicture(view, QStringLiteral("notification-diagnostics-saved.png"));

    // The popover opening over a notice already up moves it aside.
    FloatingPanel::setObstacleSource({});
    showNotice(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Transcription Complete"),
               QStringLiteral("Budget review"), std::nullopt, nullptr, 8);
    EXPECT_TRUE(noticeView()->cardGeometry().intersects(popover));
    FloatingPanel::setObstacleSource([&] { return FloatingPanel::Obstacles{icon, popover}; });
    // placeShownPanels places the panels already on screen again, against the obstacles now
    // reported.
    FloatingPanel::placeShownPanels();
    EXPECT_FALSE(noticeView()->cardGeometry().intersects(popover));
    // Resets the static source so later tests place panels without obstacles.
    FloatingPanel::setObstacleSource({});
}

// The screen as a user sees it: the panels where they lie, over the popover and the tray icon
// when given (drawn as plain boxes), on a desktop-coloured backdrop.
void saveScreen(const QString& name, const std::optional<QRect>& popover = std::nullopt, const std::optional<QRect>& icon = std::nullopt)
{
    // Panels are drawn at their window positions relative to the screen's origin, in top-level
    // widget order, so where two overlap the later one in that list is on top.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage picture(screen.size(), QImage::Format_ARGB32);
    picture.fill(QColor(0xd4, 0xd8, 0xde));
    QPainter painter(&picture);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<FloatingPanel*>(w); panel && panel->isVisible())
            painter.drawPixmap(panel->geometry().topLeft() - screen.topLeft(), panel->grab());
    // The popover stacks above every panel.
    if (popover)
        painter.fillRect(*popover, QColor(0x1c, 0x1f, 0x2a));
    if (icon)
        painter.fillRect(*icon, QColor(0x2a, 0x9d, 0x8f));
    painter.end();
    ASSERT_TRUE(picture.save(picturePath(name)));
}

// Neither card lies under the other, nor does either window (the card and its shadow) reach the
// other card, whichever is raised last.
::testing::AssertionResult keptApart(FloatingPanel* a, FloatingPanel* b)
{
    // Three checks: the cards do not meet, and neither window (card plus shadow) reaches the
    // other's card; the two shadows may still overlap each other.
    if (a->cardGeometry().intersects(b->cardGeometry()) || a->geometry().intersects(b->cardGeometry())
        || b->geometry().intersects(a->cardGeometry()))
        return ::testing::AssertionFailure() << a->objectName().toStdString() << " and " << b->objectName().toStdString()
                                             << " meet: cards " << a->cardGeometry().top() << ".." << a->cardGeometry().bottom()
                                             << " and " << b->cardGeometry().top() << ".." << b->cardGeometry().bottom();
    return ::testing::AssertionSuccess();
}

// A card keeps clear of the cards shown before it: the countdown that comes while a notice shows
// goes below it; a shorter notice in the first one's place (raised over the countdown) keeps its
// shadow off the countdown; the popover opening moves both clear of it, in the order they came;
// a notice that grows (Show All) moves the cards after it down.
TEST_F(NoticePanelsUiTest, CardsKeepClearOfEachOtherAndOfTheOpenPopover)
{
    // A 30 second notice first and a countdown after it; the countdown's card must start below the
    // bottom of the notice card.
    showNotice(QStringLiteral("clock.badge.exclamationmark"), NoticeColor::systemYellow, QStringLiteral("Long recording"),
               QStringLiteral("Recording will auto-stop in ~60 minutes. Stop it yourself if the meeting is over."), std::nullopt,
               nullptr, 30);
    countdowns.show(QStringLiteral("Zoom closed"), 15, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
    test::processEvents();
    ASSERT_NE(noticeView(), nullptr);
    ASSERT_NE(countdownView(), nullptr);
    EXPECT_GT(countdownView()->cardGeometry().top(), noticeView()->cardGeometry().bottom());
    EXPECT_TRUE(keptApart(noticeView(), countdownView()));
    saveScreen(QStringLiteral("cards-notice-then-countdown.png"));

    // The shorter notice replaces the first above the countdown; its window, shadow included, must
    // still stay off the countdown's card.
    showNotice(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Saved"), QStringLiteral("Saved."),
               std::nullopt, nullptr, 30);
    EXPECT_TRUE(keptApart(noticeView(), countdownView()));
    saveScreen(QStringLiteral("cards-notice-again-over-countdown.png"));

    // A tray on the left of an 800-wide screen: the popover under its icon leaves room on its right.
    const QRect icon(0, 0, 24, 24);
    const QRect popover(0, 28, 456, 572);
    FloatingPanel::setObstacleSource([&] { return FloatingPanel::Obstacles{icon, popover}; });
    FloatingPanel::placeShownPanels();
    // Both panels get the same checks, each traced by its object name.
    for (FloatingPanel* panel : {static_cast<FloatingPanel*>(noticeView()), static_cast<FloatingPanel*>(countdownView())}) {
        SCOPED_TRACE(panel->objectName().toStdString());
        EXPECT_FALSE(panel->cardGeometry().intersects(popover));
        // For the icon the whole window, shadow included, must stay clear, not just the card.
        EXPECT_FALSE(panel->geometry().intersects(icon));
        EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(panel->cardGeometry()));
    }
    EXPECT_TRUE(keptApart(noticeView(), countdownView()));
    saveScreen(QStringLiteral("cards-beside-the-popover.png"), popover, icon);
    FloatingPanel::setObstacleSource({});

    // Keep Going closes the countdown so that a fresh one can follow the next notice.
    countdownView()->keepButton()->click();
    // A dictation long enough to be offered Show All, shown before a fresh countdown, so the
    // countdown is placed below it.
    notices.show(clipboardUnavailableNotice(QStringLiteral("Please send the budget report to the finance team before Friday, and "
                                                           "copy Maria on the thread so that she can check the travel lines. Then "
                                                           "book the big room for Tuesday at ten."),
                                            [] {}));
    test::processEvents();
    ASSERT_NE(noticeView(), nullptr);
    ASSERT_NE(noticeView()->showAllButton(), nullptr);
    countdowns.show(QStringLiteral("Zoom closed"), 15, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
    test::processEvents();
    ASSERT_NE(countdownView(), nullptr);
    EXPECT_TRUE(keptApart(noticeView(), countdownView()));
    // Expanding makes the notice taller, and the countdown must move down with it so the pair
    // stays apart.
    noticeView()->setQuoteExpanded(true);
    test::processEvents();
    EXPECT_TRUE(keptApart(noticeView(), countdownView()));
    saveScreen(QStringLiteral("cards-notice-grown-over-countdown.png"));
}

TEST(SymbolIcons, EveryServiceSymbolIsBundledAndDrawnInItsColour)
{
    // Every name must be bundled and must render at 22 pixels in the given colour.
    const char* names[] = {"exclamationmark.triangle.fill", "exclamationmark.circle.fill", "exclamationmark.shield.fill",
                           "checkmark.circle.fill", "xmark.circle.fill", "stop.circle.fill", "pause.circle.fill",
                           "star.fill", "lightbulb.fill", "mic.fill", "mic.slash", "mic.slash.fill",
                           "clock.badge.exclamationmark", "arrow.down.circle", "waveform.slash", "ellipsis.circle", "doc.on.doc"};
    const QColor colour(255, 159, 10);
    for (const char* name : names) {
        EXPECT_TRUE(SymbolIcons::isBundled(QString::fromLatin1(name))) << name;
        const QImage image = SymbolIcons::pixmap(QString::fromLatin1(name), colour, 22).toImage();
        int coloured = 0;
        int other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels with alpha under 250 are skipped, so edges blended with transparency do
                // not count either way.
                if (c.alpha() < 250)
                    continue; // edges and anti-aliasing
                // Sum of the absolute red, green and blue differences; for example 253,160,12
                // against 255,159,10 gives 2+1+2=5, within 6, so it counts as coloured.
                const int distance = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue());
                (distance <= 6 ? coloured : other)++;
            }
        }
        // At least 31 solid pixels in the colour and none in any other colour, so the whole icon
        // is tinted.
        EXPECT_GT(coloured, 30) << name;
        EXPECT_EQ(other, 0) << name;
    }
    EXPECT_FALSE(SymbolIcons::isBundled(QStringLiteral("no.such.symbol")));
    // An unknown name is not bundled but still gives a non-null pixmap.
    EXPECT_FALSE(SymbolIcons::pixmap(QStringLiteral("no.such.symbol"), colour, 22).isNull());
}

TEST(NoticePresenters, InstallRegistersWithTheSharedPanelsAndDestroyedPresentersUnregister)
{
    // The form without arguments installs presenters on the shared panels; the test only checks
    // that both shared presenters are set afterwards.
    installNoticePresenters();
    EXPECT_NE(NotificationPanel::shared().presenter(), nullptr);
    EXPECT_NE(MeetingEndPanel::shared().presenter(), nullptr);

    ManualClock clock;
    NotificationPanel notices(clock);
    MeetingEndPanel countdowns(clock);
    {
        auto presenters = installNoticePresenters(notices, countdowns);
        EXPECT_EQ(notices.presenter(), &presenters->notification);
        EXPECT_EQ(countdowns.presenter(), &presenters->meetingEnd);
    }
    // Destroying the presenters left both panels with no presenter.
    EXPECT_EQ(notices.presenter(), nullptr);
    EXPECT_EQ(countdowns.presenter(), nullptr);
}

// The notices of a copy the desktop refused: from the notification, their Copy opens the notice in
// a window of ours, whose Copy then runs the copy.
TEST(NoticePresenters, ACopyTheDesktopRefusedOpensItsNoticeInAWindowWhoseCopyCopies)
{
    ManualClock clock;
    NotificationPanel notices(clock);
    MeetingEndPanel countdowns(clock);
    FakeDesktopNotifications desktop;
    // Installed with the fake desktop service and the platform name wayland, so notices go to the
    // desktop as notifications instead of being drawn.
    auto presenters = installNoticePresenters(notices, countdowns, &desktop, QStringLiteral("wayland"));
    int copies = 0;
    // Each case is a notice whose Copy action counts, paired with the file name for its render;
    // the held-back cases pass CopyOutcome::heldBack.
    const std::pair<Notice, QString> cases[] = {
        {ConsentNoticeService::notCopiedNotice([&] { ++copies; }), QStringLiteral("notice-consent-not-copied.png")},
        {ConsentNoticeService::notCopiedNotice([&] { ++copies; }, ConsentNoticeService::Occasion::alone),
         QStringLiteral("notice-consent-alone-not-copied.png")},
        {textNotCopiedNotice(QStringLiteral("Please send the budget report to the finance team before Friday's review."),
                             [&] { ++copies; }),
         QStringLiteral("notice-dictation-not-copied.png")},
        // Held back: Kelvara had no focus and wrote nothing.
        {ConsentNoticeService::notCopiedNotice([&] { ++copies; }, ConsentNoticeService::Occasion::recordingStarts, CopyOutcome::heldBack),
         QStringLiteral("notice-consent-held-back.png")},
        {ConsentNoticeService::notCopiedNotice([&] { ++copies; }, ConsentNoticeService::Occasion::alone, CopyOutcome::heldBack),
         QStringLiteral("notice-consent-alone-held-back.png")},
        {textNotCopiedNotice(QStringLiteral("Please send the budget report to the finance team before Friday's review."),
                             [&] { ++copies; }, CopyOutcome::heldBack),
         QStringLiteral("notice-dictation-held-back.png")},
        // No clipboard at all: the notification holds the words whole, and Copy tries again.
        {clipboardUnavailableNotice(QStringLiteral("Please send the budget report to the finance team before Friday's review, "
                                                   "and copy Maria on the thread so that she can check the travel lines."),
                                    [&] { ++copies; }),
         QStringLiteral("notice-dictation-no-clipboard.png")},
    };
    for (const auto& [notice, picture] : cases) {
        SCOPED_TRACE(picture.toStdString());
        const int before = copies;
        notices.show(notice);
        test::processEvents();
        // No window opens on this platform, and the sent notification's body must carry the
        // notice's quote.
        EXPECT_EQ(presenters->notification.view(), nullptr);
        ASSERT_FALSE(desktop.sent.isEmpty());
        EXPECT_TRUE(desktop.sent.last().body.contains(notice.quote));
        // Invoking the notification's primary action does not copy; it opens the notice in a view
        // with the same title and body.
        desktop.invoke(desktop.lastId(), DesktopNoticePresenter::primaryActionIdentifier);
        EXPECT_EQ(copies, before);
        NotificationPanelView* view = presenters->notification.view();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->titleLabel()->text(), notice.title);
        EXPECT_EQ(view->messageLabel()->text(), notice.body);
        // The drawn lines, with spaces removed, must give back the body without its spaces,
        // because wrapping may put line breaks where spaces were.
        EXPECT_EQ(view->messageLabel()->visibleLines().join(QString()).remove(QLatin1Char(' ')), QString(notice.body).remove(QLatin1Char(' ')));
        ASSERT_NE(view->primaryButton(), nullptr);
        EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("Copy"));
        // The same rendering as savePicture, which this plain TEST cannot call, being a protected
        // member of the fixture.
        const QPixmap shot = view->grab();
        QImage image(shot.size(), QImage::Format_ARGB32);
        image.fill(QColor(0xd4, 0xd8, 0xde));
        QPainter painter(&image);
        painter.drawPixmap(0, 0, shot);
        painter.end();
        ASSERT_TRUE(image.save(picturePath(picture)));
        // The view's Copy runs the action once and clears the current notice; the view is gone
        // once events have run.
        view->primaryButton()->click();
        EXPECT_EQ(copies, before + 1);
        EXPECT_FALSE(notices.current().has_value());
        test::processEvents();
        EXPECT_EQ(presenters->notification.view(), nullptr);
    }
}

TEST(NoticePresenters, WhereNewWindowsTakeTheFocusNoticesOpenNoWindowAndGoToTheDesktop)
{
    struct Case {
        const char* platform;
        bool asNotification;
    };
    // Both Wayland platform names send notifications; xcb and offscreen draw their own window.
    const Case cases[] = {{"wayland", true}, {"wayland-egl", true}, {"xcb", false}, {"offscreen", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        ManualClock clock;
        NotificationPanel notices(clock);
        MeetingEndPanel countdowns(clock);
        FakeDesktopNotifications desktop;
        auto presenters = installNoticePresenters(notices, countdowns, &desktop, QString::fromLatin1(c.platform));
        int opened = 0;
        notices.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                     QStringLiteral("Couldn't insert your text"), QStringLiteral("Your text is on the clipboard."),
                     QStringLiteral("Open Settings"), [&] { ++opened; }, 8);
        test::processEvents();

        // Counts visible floating panels in the same way as the fixture's visiblePanels, which
        // this plain TEST cannot reach.
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += (qobject_cast<FloatingPanel*>(w) && w->isVisible()) ? 1 : 0;
        EXPECT_EQ(windows, c.asNotification ? 0 : 1);
        // An ASSERT, so the sent list is never read when it is empty.
        ASSERT_EQ(desktop.sent.size(), c.asNotification ? 1 : 0);
        if (c.asNotification) {
            EXPECT_EQ(desktop.sent.first().title, QStringLiteral("Couldn't insert your text"));
            // The button still works from the notification.
            desktop.invoke(desktop.lastId(), DesktopNoticePresenter::primaryActionIdentifier);
            EXPECT_EQ(opened, 1);
            EXPECT_FALSE(notices.current().has_value());
        }

        // The countdown follows the same road.
        countdowns.show(QStringLiteral("Zoom closed"), 30, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
        test::processEvents();
        // The countdown follows suit: a view only on the window platforms, and on Wayland a second
        // notification in the countdown presenter's category.
        EXPECT_EQ(presenters->meetingEnd.view() != nullptr, !c.asNotification);
        EXPECT_EQ(desktop.sent.size(), c.asNotification ? 2 : 0);
        if (c.asNotification) {
            EXPECT_EQ(desktop.sent.last().category, DesktopCountdownPresenter::category);
        }
    }
}

// On Wayland without a notification server a notice is drawn only as a popup of a Kelvara window
// that has the focus. A dictation kept off the clipboard comes while another application is in
// front: it is drawn once a window of ours takes the focus, and again should its popup have gone
// with the window it belonged to.
TEST(NoticePresenters, WithoutANotificationServerAKeptDictationIsDrawnOnceAWindowOfOursHasTheFocus)
{
    ManualClock clock;
    NotificationPanel notices(clock);
    MeetingEndPanel countdowns(clock);
    FakeDesktopNotifications desktop;
    // With no server running, nothing can go to the desktop, and no window of ours has focus yet,
    // so the notice is held back with no view at first.
    desktop.serverRunning = false;
    auto presenters = installNoticePresenters(notices, countdowns, &desktop, QStringLiteral("wayland"));
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    int copies = 0;
    const QString text = QStringLiteral("Please send the budget report to the finance team.");
    notices.show(textNotCopiedNotice(text, [&] { ++copies; }));
    test::processEvents();
    EXPECT_EQ(presenters->notification.view(), nullptr);

    // The offscreen platform gives every window it shows the focus.
    const auto drawnOnFocusOf = [&](QWidget& window) {
        // Shows the window, then waits until the notice view is visible and its quote label reads
        // the quote line for this text.
        window.show();
        return test::runUntil([&] {
            const NotificationPanelView* view = presenters->notification.view();
            return view && view->isVisible() && view->quoteLabel() && view->quoteLabel()->text() == quoteLine(text);
        });
    };
    QWidget popover;
    ASSERT_TRUE(drawnOnFocusOf(popover));
    // Hiding the view stands in for its popup going away with its window; showing another window
    // must draw it again.
    presenters->notification.view()->hide();
    QWidget settings;
    ASSERT_TRUE(drawnOnFocusOf(settings));

    presenters->notification.view()->primaryButton()->click();
    EXPECT_EQ(copies, 1);
    EXPECT_FALSE(notices.current().has_value());
    // Nothing was sent to the desktop, since the server was not running.
    EXPECT_TRUE(desktop.sent.isEmpty());
}
