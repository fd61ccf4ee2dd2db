#include "platform/insertion/FakeInsertionSeams.h"
#include "platform/insertion/QtStringClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

#include <optional>

using namespace kelvara;

namespace {

// The process's clipboard on a Wayland desktop as the test plays it: the keyboard focus, and what
// the compositor announces and when it answers. Qt holds its selection while no other application
// has copied since its latest write.
struct WaylandDesk {
    ManualClock clock;
    FakeSelectionWatch watch;
    QtStringClipboard clipboard{clock, &watch, [] { return offered().filter(QtStringClipboard::markerPrefix).size() == 1; }};

    WaylandDesk() { anotherApplicationCopies(); }

    static void anotherApplicationCopies() { QGuiApplication::clipboard()->setText(QStringLiteral("another application's draft")); }
    // The types the clipboard's content offers, as the compositor would announce them.
    static QStringList offered() { return QGuiApplication::clipboard()->mimeData()->formats(); }

    // Copies text; the outcome, once told.
    std::optional<CopyOutcome>& copy(const QString& text)
    {
        told.reset();
        clipboard.copy(text, [this](CopyOutcome outcome) { told = outcome; });
        return told;
    }
    // A copy of text that the compositor takes and announces.
    void copyTaken(const QString& text)
    {
        watch.focused = true;
        copy(text);
        watch.announce(offered());
        watch.answerRoundTrips();
        ASSERT_EQ(told, CopyOutcome::written);
    }

    std::optional<CopyOutcome> told;
};

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

} // namespace

// A write counts only once the selection the compositor announces is that very write: weston may
// announce its own saved copy of the old text in its place, and Qt would still call the write its own.
TEST(CopyOutcome, AWaylandWriteIsTakenOnlyWhenTheDesktopAnnouncesIt)
{
    struct Case {
        const char* name;
        // What the compositor does once the write is sent.
        std::function<void(WaylandDesk&)> desktop;
        std::optional<CopyOutcome> beforeTheRoundTrip;
        CopyOutcome told;
    };
    const QStringList savedCopy{QStringLiteral("text/plain;charset=utf-8")};
    const Case cases[] = {
        {"announced", [](WaylandDesk& d) { d.watch.announce(WaylandDesk::offered()); }, CopyOutcome::written, CopyOutcome::written},
        {"its saved copy of the old text put back instead",
         [&](WaylandDesk& d) { d.watch.announce(savedCopy); }, std::nullopt, CopyOutcome::failed},
        {"nothing announced (the write refused in silence)", [](WaylandDesk&) {}, std::nullopt, CopyOutcome::failed},
        {"the old text's selection emptied, then this write",
         [&](WaylandDesk& d) {
             d.watch.announce({});
             d.watch.announce(savedCopy);
             d.watch.announce(WaylandDesk::offered());
         },
         CopyOutcome::written, CopyOutcome::written},
        {"this write, then another application's copy",
         [&](WaylandDesk& d) {
             d.watch.announce(WaylandDesk::offered());
             d.watch.announce(savedCopy);
         },
         CopyOutcome::written, CopyOutcome::written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaylandDesk desk;
        desk.watch.focused = true;
        const auto& told = desk.copy(QStringLiteral("the consent notice"));
        EXPECT_EQ(clipboardText(), QStringLiteral("the consent notice")) << "written";
        ASSERT_EQ(desk.watch.roundTrips.size(), 1u);
        c.desktop(desk);
        EXPECT_EQ(told, c.beforeTheRoundTrip);
        desk.watch.answerRoundTrips();
        EXPECT_EQ(told, c.told);
    }

    // A desktop that never answers: the copy fails once the limit has passed, not before.
    WaylandDesk desk;
    desk.watch.focused = true;
    const auto& told = desk.copy(QStringLiteral("the consent notice"));
    desk.clock.advance(QtStringClipboard::answerLimitMs - 1);
    EXPECT_FALSE(told.has_value());
    desk.clock.advance(1);
    EXPECT_EQ(told, CopyOutcome::failed);
}

// Whether to write at all: only with the keyboard focus as the desktop gave it (Qt marks its window
// active a round trip later than a quick click is handled), and never again for text the clipboard
// holds already from a copy the desktop took (a second write on the same input would be refused).
TEST(CopyOutcome, AWaylandCopyIsWrittenWithTheDesktopsKeyboardFocusAndOnlyOnce)
{
    const QString notice = QStringLiteral("the consent notice");
    struct Case {
        const char* name;
        std::optional<bool> focused; // as the desktop says; none: not known yet
        bool heldFromBefore;         // the notice was copied and taken before
        bool anotherCopiedSince;     // ... and another application copied after it
        bool written;                // a new write goes out
        CopyOutcome told;
    };
    const Case cases[] = {
        {"the desktop gave the focus, Qt has no active window yet", true, false, false, true, CopyOutcome::written},
        {"no focus", false, false, false, false, CopyOutcome::heldBack},
        {"focus not known yet: Qt's active window decides", std::nullopt, false, false, false, CopyOutcome::heldBack},
        {"no focus, the clipboard holds the notice from before", false, true, false, false, CopyOutcome::written},
        {"focus, the clipboard holds the notice from before", true, true, false, false, CopyOutcome::written},
        {"no focus, another application copied since", false, true, true, false, CopyOutcome::heldBack},
        {"focus, another application copied since", true, true, true, true, CopyOutcome::written},
    };
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaylandDesk desk;
        if (c.heldFromBefore) {
            ASSERT_NO_FATAL_FAILURE(desk.copyTaken(notice));
        }
        if (c.anotherCopiedSince)
            desk.anotherApplicationCopies();
        const QString before = clipboardText();
        desk.watch.focused = c.focused;
        const auto& told = desk.copy(notice);
        EXPECT_EQ(desk.watch.roundTrips.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(clipboardText(), notice);
            desk.watch.announce(WaylandDesk::offered());
            desk.watch.answerRoundTrips();
        } else {
            EXPECT_EQ(clipboardText(), before) << "nothing written";
        }
        EXPECT_EQ(told, c.told);
    }
}

// On X11 a write is the clipboard's at once, whatever has the focus.
TEST(CopyOutcome, AnX11WriteIsToldAtOnce)
{
    ManualClock clock;
    // A desktop without a clipboard manager that takes the selection is the one where Qt owns nothing.
    for (const bool owns : {true, false}) {
        QtStringClipboard clipboard(clock, nullptr, [owns] { return owns; });
        std::optional<CopyOutcome> told;
        clipboard.copy(QStringLiteral("a transcript"), [&](CopyOutcome outcome) { told = outcome; });
        EXPECT_EQ(clipboardText(), QStringLiteral("a transcript"));
        EXPECT_EQ(told, owns ? CopyOutcome::written : CopyOutcome::failed);
    }
}
