#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvara {

class NotificationPanel;

// Why text was left on the clipboard.
enum class TextInsertionBlockedReason { pasteBlocked, clipboardUnavailable };
// "paste_blocked", "clipboard_unavailable".
QString rawValue(TextInsertionBlockedReason reason);
std::optional<TextInsertionBlockedReason> textInsertionBlockedReasonFromRaw(const QString& text);

struct TextInsertionResult {
    enum class Kind { leftOnClipboard, insertedByAccessibility, insertedByClipboardPaste };
    Kind kind = Kind::insertedByAccessibility;
    std::optional<TextInsertionBlockedReason> reason; // leftOnClipboard only

    static TextInsertionResult leftOnClipboard(TextInsertionBlockedReason r) { return {Kind::leftOnClipboard, r}; }
    static TextInsertionResult insertedByAccessibility() { return {Kind::insertedByAccessibility, std::nullopt}; }
    static TextInsertionResult insertedByClipboardPaste() { return {Kind::insertedByClipboardPaste, std::nullopt}; }
    bool operator==(const TextInsertionResult&) const = default;
};
QString toString(const TextInsertionResult& result);

// Tells the user that text could not be inserted.
class TextInsertionNotifying {
public:
    virtual ~TextInsertionNotifying() = default;
    virtual void showInsertionBlocked(const QUrl& accessibilitySettingsURL) = 0;
    virtual void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL) = 0;
};

// The notices of the floating notice panel.
class NotificationPanelTextInsertionNotifier : public TextInsertionNotifying {
public:
    explicit NotificationPanelTextInsertionNotifier(NotificationPanel& panel);
    void showInsertionBlocked(const QUrl& accessibilitySettingsURL) override;
    void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL) override;

private:
    NotificationPanel& panel_;
};

// Puts dictated text into the focused field of the front application: through the accessibility
// interface, else through the clipboard and a paste keystroke (terminals take the clipboard at
// once). Keeps no state between calls. Main thread.
class TextInsertionService {
public:
    // The production service: AT-SPI, the system clipboard, XTest, the notice panel and the X11
    // front application.
    static TextInsertionService& shared();

    TextInsertionService(AccessibilityTextInserting& accessibilityInserter, StringClipboardManaging& clipboard,
                         PastePerforming& pastePerformer, TextInsertionNotifying& notifier, QUrl accessibilitySettingsURL,
                         std::function<std::optional<QString>()> frontmostBundleID);

    // Inserts text unchanged; failures end in a result value and a notice, never an exception.
    TextInsertionResult insert(const QString& text);

    // Applications that always take the clipboard route (terminals), by bundle id or WM_CLASS class.
    // Exact, case-sensitive.
    static const QSet<QString>& clipboardPasteBundleIDs();

private:
    AccessibilityTextInserting& accessibilityInserter_;
    StringClipboardManaging& clipboard_;
    PastePerforming& pastePerformer_;
    TextInsertionNotifying& notifier_;
    QUrl accessibilitySettingsURL_;
    std::function<std::optional<QString>()> frontmostBundleID_;
};

} // namespace kelvara
