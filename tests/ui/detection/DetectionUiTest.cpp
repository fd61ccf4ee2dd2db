/*
 * Widget tests for the meeting alert and the browser consent question. An AlertDesk joins a
 * MeetingAlertPanel on a manual clock to its presenter and counts which of the panel's actions
 * run. Each alert test shows a call and checks the resulting window, its placement, its buttons,
 * their accessible names, the layout logging, or the desktop notification that replaces the
 * window. Screenshots go to an artifacts folder for a person to look at. The last test drives the
 * consent dialog on its own, then through BrowserAutomationPermissionService, and checks the
 * stored answer and the service's status.
 */
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/detection/MeetingAlertPanel.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"
#include "ui/detection/BrowserConsentDialog.h"
#include "ui/detection/MeetingAlertPresenter.h"
#include "ui/notices/LimitedTextLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::ui;

namespace {

QString artifacts()
{
    // The folder sits beside the output folder; cleanPath folds away the "..", so
    // "<output>/../test-artifacts/detection" becomes "<parent of
    // output>/test-artifacts/detection".
    const QString dir = test::outputDir() + QStringLiteral("/../test-artifacts/detection");
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

// Over a plain desktop-coloured backdrop, so the card's corners and shadow show.
void savePicture(QWidget* widget, const QString& name)
{
    const QPixmap shot = widget->grab();
    // The grab is painted over an opaque fill, so any transparent pixels of the widget show the
    // backdrop colour in the saved file.
    QImage picture(shot.size(), QImage::Format_ARGB32);
    picture.fill(QColor(0xd4, 0xd8, 0xde));
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, shot);
    painter.end();
    // A failed ASSERT inside this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(picture.save(artifacts() + QLatin1Char('/') + name));
}

struct AlertDesk {
    // The actions are given in the order MeetingAlertPanel::Actions takes them: copy, accept, a
    // lookup that always returns std::nullopt, and start.
    AlertDesk()
        : panel(clock, MeetingAlertPanel::Actions{[this] { ++copies; }, [this] { ++accepts; }, [] { return std::nullopt; },
                                                  [this](const std::optional<QString>&) { ++starts; }}),
          presenter(panel)
    {
    }
    void show(const QString& name)
    {
        panel.showMeetingDetected(name, {});
        // Queued work reaches the view before the test looks at it.
        test::processEvents();
    }
    // Members are built in declaration order, so clock and the counters exist before panel takes
    // them, and panel exists before presenter takes it.
    ManualClock clock;
    int copies = 0;
    int accepts = 0;
    int starts = 0;
    MeetingAlertPanel panel;
    MeetingAlertPanelPresenter presenter;
};

} // namespace

TEST(MeetingAlertView, ShowsTheCallTopRightAndItsButtonsStartOrClose)
{
    AlertDesk desk;
    desk.show(QStringLiteral("Zoom"));
    MeetingAlertView* view = desk.presenter.view();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->headline()->text(), QStringLiteral("Zoom meeting detected"));
    // The alert must neither take keyboard focus nor become the active window when shown.
    EXPECT_TRUE(view->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(view->testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect card = view->cardGeometry();
    EXPECT_GE(card.width(), 360);
    // The card's right edge sits 16 pixels in from the available area's right edge, and its top
    // sits 8 below that area's top. With an available width of 1920 from x 0, right() is 1919, so
    // card.right() must be 1903.
    EXPECT_EQ(card.right() + 1, available.right() + 1 - 16);
    EXPECT_EQ(card.y(), available.y() + 8);
    // Every button is wholly inside the card.
    for (QPushButton* b : {view->copyAndStartButton(), view->startButton(), view->closeButton()})
        EXPECT_TRUE(view->card()->rect().contains(b->geometry())) << b->objectName().toStdString();
    // The whole headline fits: nothing is cut off.
    EXPECT_EQ(view->headline()->visibleLines(), QStringList{QStringLiteral("Zoom meeting detected")})
        << view->headline()->width() << " " << view->headline()->sizeHint().width();
    savePicture(view, QStringLiteral("meeting-alert-zoom.png"));

    // A second call replaces the window; only one is on screen.
    desk.show(QStringLiteral("Google Meet"));
    // Only visible MeetingAlertView top-level windows count; a replaced window that is still alive
    // but hidden does not.
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        visible += (qobject_cast<MeetingAlertView*>(w) && w->isVisible()) ? 1 : 0;
    EXPECT_EQ(visible, 1);
    savePicture(desk.presenter.view(), QStringLiteral("meeting-alert-google-meet.png"));

    // A screen reader finds every button by a name, the × too, and its press closes the offer.
    QStringList names;
    QAccessibleInterface* close = nullptr;
    for (QPushButton* b : desk.presenter.view()->card()->findChildren<QPushButton*>()) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(button, nullptr);
        names << button->text(QAccessible::Name);
        // The close button is found by its accessible name, so the check also proves the × has a
        // name.
        if (button->text(QAccessible::Name) == QStringLiteral("Close"))
            close = button;
    }
    // Sorting makes the comparison independent of the order of the card's children.
    names.sort();
    EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(), "Close|Copy Consent Notice & Start|Start");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(close->actionInterface(), nullptr);
    close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // runUntil allows the close to arrive through queued events; starts staying 0 shows that
    // closing does not start anything.
    EXPECT_TRUE(test::runUntil([&] { return !desk.panel.isShown(); }));
    EXPECT_EQ(desk.starts, 0);

    desk.show(QStringLiteral("Teams"));
    // One click runs copy, accept and start once each and removes the view, so view() becomes
    // null.
    desk.presenter.view()->copyAndStartButton()->click();
    test::processEvents();
    EXPECT_EQ(desk.copies, 1);
    EXPECT_EQ(desk.accepts, 1);
    EXPECT_EQ(desk.starts, 1);
    EXPECT_EQ(desk.presenter.view(), nullptr);
}

TEST(MeetingAlertView, AHostileNameStaysPlainAndOnOneLine)
{
    AlertDesk desk;
    // Markup in the name must still give a single visible line, with the close button kept inside
    // the card.
    desk.show(QStringLiteral("<b>Quarterly</b> all-hands with a very long name that goes on and on"));
    MeetingAlertView* view = desk.presenter.view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->headline()->visibleLines().size(), 1);
    EXPECT_TRUE(view->card()->rect().contains(view->closeButton()->geometry()));
    savePicture(view, QStringLiteral("meeting-alert-long-name.png"));
}

namespace {
// The list is global because a Qt message handler is a plain function that cannot capture state.
QStringList heardLines; // "category: message"
void hear(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    heardLines << QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
}
} // namespace

// Scripted runs read where the buttons landed; in a user's log, and in a report made from it, those
// lines are noise. They belong to a layout category, which only a rule naming it switches on.
TEST(MeetingAlertView, WhereItsButtonsSitIsLoggedOnlyWhenTheLayoutIsSwitchedOn)
{
    // Only a rule that reaches the ".layout" category turns the lines on.
    // "com.kelvara.MeetingAlertView.debug=true" enables the parent name only, so it yields none.
    const struct {
        const char* rules;
        bool controlLines;
    } cases[] = {
        {"", false},
        {"com.kelvara.MeetingAlertView.debug=true", false},
        {"com.kelvara.MeetingAlertView.layout.debug=true", true},
        {"*.layout.debug=true", true},
    };
    // The previous handler is restored at the end, so later tests log as before.
    const QtMessageHandler previous = qInstallMessageHandler(hear);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
        heardLines.clear();
        {
            AlertDesk desk;
            desk.show(QStringLiteral("Zoom"));
            for (int i = 0; i < 3; ++i)
                test::processEvents();
        }
        const QStringList controls = heardLines.filter(QStringLiteral("control \""));
        // With the layout category on, exactly three "control" lines are expected, all under that
        // category.
        EXPECT_EQ(controls.size(), c.controlLines ? 3 : 0) << heardLines.join('\n').toStdString();
        for (const QString& line : controls)
            EXPECT_TRUE(line.startsWith(QStringLiteral("com.kelvara.MeetingAlertView.layout: "))) << line.toStdString();
    }
    // Empty rules and the old handler give the following tests the default logging.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
}

TEST(MeetingAlertPresenters, WhereWindowsTakeTheFocusTheCallIsOfferedAsANotification)
{
    struct Case {
        const char* platform;
        bool asNotification;
    };
    // Only the "wayland" platform name leads to a notification instead of a window.
    const Case cases[] = {{"wayland", true}, {"xcb", false}, {"offscreen", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        ManualClock clock;
        int starts = 0;
        MeetingAlertPanel panel(clock, MeetingAlertPanel::Actions{{}, {}, {}, [&](const std::optional<QString>&) { ++starts; }});
        FakeDesktopNotifications desktop;
        // The presenters choose by the platform name they are handed, not by the platform the test
        // runs on.
        MeetingAlertPresenters presenters(panel, &desktop, QString::fromLatin1(c.platform));
        panel.showMeetingDetected(QStringLiteral("Zoom"), {});
        test::processEvents();

        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += (qobject_cast<MeetingAlertView*>(w) && w->isVisible()) ? 1 : 0;
        EXPECT_EQ(windows, c.asNotification ? 0 : 1);
        ASSERT_EQ(desktop.sent.size(), c.asNotification ? 1 : 0);
        if (c.asNotification) {
            EXPECT_EQ(desktop.sent.first().title, QStringLiteral("Zoom meeting detected"));
            // Invoking the start action on the latest notification must run the panel's start
            // action exactly once.
            desktop.invoke(desktop.lastId(), DesktopMeetingAlertPresenter::startActionIdentifier);
            EXPECT_EQ(starts, 1);
        } else {
            // Dismissing the panel on window platforms leaves no alert behind for the next case's
            // count.
            panel.dismiss();
        }
        EXPECT_FALSE(panel.isShown());
        // Lets the closed windows be handled before the next case counts top-level widgets.
        test::processEvents();
    }
}

TEST(BrowserConsentDialog, AsksAndAnswers)
{
    BrowserConsentDialog question;
    std::optional<bool> answer;
    question.ask(QStringLiteral("Firefox"), [&](bool agreed) { answer = agreed; });
    test::processEvents();
    QMessageBox* box = question.dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Nothing is kept")));
    // Resized to its size hint so the screenshot shows the dialog at its natural size.
    box->resize(box->sizeHint());
    savePicture(box, QStringLiteral("browser-consent-question.png"));
    QPushButton* decline = nullptr;
    for (auto* b : box->findChildren<QPushButton*>())
        if (b->text() == BrowserConsentDialog::declineTitle)
            decline = b;
    ASSERT_NE(decline, nullptr);
    decline->click();
    test::processEvents();
    EXPECT_EQ(answer, false);

    // Through the permission service the answer is stored under its key.
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    BrowserAutomationPermissionService service(
        [&](const QString& id) {
            // The second argument is true only for the id "org.mozilla.firefox".
            return BrowserAutomationPermissionService::liveDecision(id, id == QStringLiteral("org.mozilla.firefox"), defaults);
        },
        &defaults);
    // The service asks through the same dialog object, so question.dialog() below is the box it
    // opened.
    service.setConsentQuestion(&question);
    bool done = false;
    service.requestAccessTriggeringPrompt([&] { done = true; });
    test::processEvents();
    ASSERT_NE(question.dialog(), nullptr);
    for (auto* b : question.dialog()->findChildren<QPushButton*>())
        if (b->text() == BrowserConsentDialog::allowTitle)
            b->click();
    // done is set by the completion callback once Allow has been handled.
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    // Allowing stores true under firefoxConsentKey and leaves the service active.
    EXPECT_TRUE(defaults.boolValue(BrowserAutomationPermissionService::firefoxConsentKey));
    EXPECT_EQ(service.status(), WebMeetingDetectionStatus::active());
}
