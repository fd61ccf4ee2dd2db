#include "core/dictation/TextInsertionService.h"
#include "core/common/Clock.h"
#include "core/notices/NotificationPanel.h"
#include "platform/insertion/FakeInsertionSeams.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kelvara;
using Result = TextInsertionResult;
using Reason = TextInsertionBlockedReason;

namespace {

struct RecordingNotifier : TextInsertionNotifying {
    QStringList shown;
    void showInsertionBlocked(const QUrl& url) override { shown << "blocked " + url.toString(); }
    void showInsertionFailedTextNotPreserved(const QString& text, const QUrl&) override { shown << "failed " + text; }
};

const QUrl kSettings(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));

} // namespace

TEST(TextInsertionService, TargetAccessibilityPasteAndWriteDecideTheResult)
{
    const ClipboardSnapshot before{{{"text/plain", "old"}, {"text/html", "<b>old</b>"}}, {{"image/png", "PNG"}}};
    struct Case {
        std::optional<QString> front;
        bool axAccepts;
        bool pastePosts;
        bool writeRefused;
        Result result;
        int axCalls;
        std::vector<bool> pastes;
        QStringList notices;
        ClipboardSnapshot clipboardAfter;
    };
    const ClipboardSnapshot dictated{{{"text/plain", "hello "}}};
    const Case cases[] = {
        // The accessibility route: clipboard untouched.
        {QStringLiteral("firefox"), true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before},
        {std::nullopt, true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before},
        // Accessibility refused: paste, the clipboard keeps the dictated text.
        {QStringLiteral("firefox"), false, true, false, Result::insertedByClipboardPaste(), 1, {false}, {}, dictated},
        // Terminals never ask accessibility and paste with the terminal chord.
        {QStringLiteral("Gnome-terminal"), true, true, false, Result::insertedByClipboardPaste(), 0, {true}, {}, dictated},
        {QStringLiteral("com.apple.Terminal"), true, true, false, Result::insertedByClipboardPaste(), 0, {true}, {}, dictated},
        // Matching is exact: another case is not a terminal.
        {QStringLiteral("gnome-terminal"), true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before},
        // The keystroke could not be posted: text left on the clipboard, blocked notice.
        {QStringLiteral("firefox"), false, false, false, Result::leftOnClipboard(Reason::pasteBlocked), 1, {false},
         {"blocked " + kSettings.toString()}, dictated},
        {QStringLiteral("kitty"), true, false, false, Result::leftOnClipboard(Reason::pasteBlocked), 0, {true},
         {"blocked " + kSettings.toString()}, dictated},
        // The clipboard refused the text: what it held is put back, the red notice quotes the text.
        {QStringLiteral("firefox"), false, true, true, Result::leftOnClipboard(Reason::clipboardUnavailable), 1, {},
         {"failed hello "}, before},
    };
    for (const auto& c : cases) {
        FakeAccessibilityTextInserter ax;
        ax.accepts = c.axAccepts;
        FakeStringClipboard clipboard;
        clipboard.items = before;
        clipboard.refusesWrites = c.writeRefused;
        FakePastePerformer paste;
        paste.posts = c.pastePosts;
        RecordingNotifier notifier;
        TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [&] { return c.front; });
        const QString label = c.front.value_or("none") + (c.axAccepts ? " ax" : " noax") + (c.pastePosts ? " paste" : " nopaste");
        EXPECT_EQ(service.insert(QStringLiteral("hello ")), c.result) << label.toStdString();
        EXPECT_EQ(ax.calls, c.axCalls) << label.toStdString();
        EXPECT_EQ(paste.pastes, c.pastes) << label.toStdString();
        EXPECT_EQ(notifier.shown, c.notices) << label.toStdString();
        EXPECT_EQ(clipboard.items, c.clipboardAfter) << label.toStdString();
    }
}

TEST(TextInsertionService, EmptySnapshotAndRefusedWriteLeaveTheClipboardCleared)
{
    FakeAccessibilityTextInserter ax;
    ax.accepts = false;
    FakeStringClipboard clipboard;
    clipboard.refusesWrites = true;
    FakePastePerformer paste;
    RecordingNotifier notifier;
    TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [] { return std::nullopt; });
    EXPECT_EQ(service.insert("x"), Result::leftOnClipboard(Reason::clipboardUnavailable));
    EXPECT_TRUE(clipboard.items.empty());
    EXPECT_EQ(clipboard.restores, 1);
}

TEST(TextInsertionService, TerminalTableAndReasonTexts)
{
    const auto& ids = TextInsertionService::clipboardPasteBundleIDs();
    const char* terminals[] = {"com.cmuxterm.app", "com.googlecode.iterm2", "com.apple.Terminal", "com.mitchellh.ghostty",
                               "net.kovidgoyal.kitty", "io.alacritty", "com.github.wez.wezterm", "dev.warp.Warp-Stable",
                               "co.zeit.hyper", "Gnome-terminal", "konsole", "Xfce4-terminal", "Tilix", "kitty", "Alacritty"};
    EXPECT_EQ(ids.size(), qsizetype(std::size(terminals)));
    for (const char* id : terminals)
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id;
    for (const char* other : {"firefox", "Konsole", "gnome-terminal-server", "xterm", "", "unknown", "KITTY"})
        EXPECT_FALSE(ids.contains(QString::fromLatin1(other))) << other;

    EXPECT_EQ(textInsertionBlockedReasonFromRaw("paste_blocked"), Reason::pasteBlocked);
    EXPECT_EQ(textInsertionBlockedReasonFromRaw("clipboard_unavailable"), Reason::clipboardUnavailable);
    EXPECT_EQ(textInsertionBlockedReasonFromRaw("pasteBlocked"), std::nullopt);
    EXPECT_EQ(rawValue(Reason::clipboardUnavailable), "clipboard_unavailable");
}

TEST(TextInsertionService, PanelNotifierShowsBothNotices)
{
    NotificationPanel panel(Clock::system());
    NotificationPanelTextInsertionNotifier notifier(panel);
    notifier.showInsertionBlocked(kSettings);
    ASSERT_TRUE(test::runUntil([&] { return panel.current().has_value(); }));
    EXPECT_EQ(panel.current()->title, "Couldn't insert your text");
    EXPECT_EQ(panel.current()->body, "Your text is on the clipboard. Enable Accessibility access to insert it automatically.");
    EXPECT_EQ(panel.current()->primaryButton, QStringLiteral("System Settings"));

    notifier.showInsertionFailedTextNotPreserved(QStringLiteral("dictated words"), kSettings);
    ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == 2; }));
    EXPECT_EQ(panel.current()->icon, "exclamationmark.triangle.fill");
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemRed);
    EXPECT_EQ(panel.current()->body, "The clipboard was unavailable. Your text: “dictated words”");
    EXPECT_FALSE(panel.current()->hasPrimaryButton());
    EXPECT_EQ(panel.current()->autoDismissSeconds, 8);
}
