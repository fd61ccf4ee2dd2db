#include "core/dictation/TextInsertionService.h"

#include "core/dictation/DictationTypes.h"
#include "core/notices/NotificationPanel.h"
#include "platform/accessibility/AccessibilityTrust.h"
#include "platform/desktop/FrontApplicationMonitor.h"
#include "platform/insertion/AtspiTextInserter.h"
#include "platform/insertion/QtStringClipboard.h"
#include "platform/insertion/XTestPastePerformer.h"
#include "platform/insertion/TextSplice.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTextInsertion, "com.kelvara.textinsertion")

namespace kelvara {

QString rawValue(TextInsertionBlockedReason reason)
{
    return reason == TextInsertionBlockedReason::pasteBlocked ? QStringLiteral("paste_blocked")
                                                              : QStringLiteral("clipboard_unavailable");
}

std::optional<TextInsertionBlockedReason> textInsertionBlockedReasonFromRaw(const QString& text)
{
    if (text == QLatin1String("paste_blocked"))
        return TextInsertionBlockedReason::pasteBlocked;
    if (text == QLatin1String("clipboard_unavailable"))
        return TextInsertionBlockedReason::clipboardUnavailable;
    return std::nullopt;
}

QString toString(const TextInsertionResult& result)
{
    switch (result.kind) {
    case TextInsertionResult::Kind::insertedByAccessibility:
        return QStringLiteral("insertedByAccessibility");
    case TextInsertionResult::Kind::insertedByClipboardPaste:
        return QStringLiteral("insertedByClipboardPaste");
    case TextInsertionResult::Kind::leftOnClipboard:
        return QStringLiteral("leftOnClipboard(%1)").arg(result.reason ? rawValue(*result.reason) : QString());
    }
    return {};
}

NotificationPanelTextInsertionNotifier::NotificationPanelTextInsertionNotifier(NotificationPanel& panel) : panel_(panel) {}

void NotificationPanelTextInsertionNotifier::showInsertionBlocked(const QUrl& accessibilitySettingsURL)
{
    panel_.showTextInsertionBlocked(accessibilitySettingsURL.toString());
}

void NotificationPanelTextInsertionNotifier::showInsertionFailedTextNotPreserved(const QString& text, const QUrl&)
{
    panel_.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemRed, QStringLiteral("Couldn't insert your text"),
                QStringLiteral("The clipboard was unavailable. Your text: “") + text + QStringLiteral("”"), std::nullopt,
                nullptr, 8);
}

TextInsertionService::TextInsertionService(AccessibilityTextInserting& accessibilityInserter, StringClipboardManaging& clipboard,
                                           PastePerforming& pastePerformer, TextInsertionNotifying& notifier,
                                           QUrl accessibilitySettingsURL,
                                           std::function<std::optional<QString>()> frontmostBundleID)
    : accessibilityInserter_(accessibilityInserter),
      clipboard_(clipboard),
      pastePerformer_(pastePerformer),
      notifier_(notifier),
      accessibilitySettingsURL_(std::move(accessibilitySettingsURL)),
      frontmostBundleID_(std::move(frontmostBundleID))
{
}

TextInsertionService& TextInsertionService::shared()
{
    static auto* trusted = new std::function<bool()>([] { return AccessibilityTrust::system().isProcessTrusted(); });
    static auto* inserter = [] {
        auto* atspi = new AtspiTextInserter(*trusted, [] { return FrontApplicationMonitor::shared().frontApplication().pid; });
        // Follow focus from the start, so the field the user is in is known before the first text.
        if (AccessibilityTrust::system().isProcessTrusted())
            atspi->start();
        return atspi;
    }();
    static auto* clipboard = new QtStringClipboard;
    static auto* paste = new XTestPastePerformer(*trusted);
    static auto* notifier = new NotificationPanelTextInsertionNotifier(NotificationPanel::shared());
    static auto* service = new TextInsertionService(
        *inserter, *clipboard, *paste, *notifier, DictationPermissionContract::defaultAccessibilitySettingsURL(),
        []() -> std::optional<QString> {
            const QString wmClass = FrontApplicationMonitor::shared().frontApplication().wmClass;
            return wmClass.isEmpty() ? std::nullopt : std::optional<QString>(wmClass);
        });
    return *service;
}

const QSet<QString>& TextInsertionService::clipboardPasteBundleIDs()
{
    static const QSet<QString> ids{
        QStringLiteral("com.cmuxterm.app"), QStringLiteral("com.googlecode.iterm2"), QStringLiteral("com.apple.Terminal"),
        QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("net.kovidgoyal.kitty"), QStringLiteral("io.alacritty"),
        QStringLiteral("com.github.wez.wezterm"), QStringLiteral("dev.warp.Warp-Stable"), QStringLiteral("co.zeit.hyper"),
        // Debian's terminals, by the class of their windows' WM_CLASS.
        QStringLiteral("Gnome-terminal"), QStringLiteral("konsole"), QStringLiteral("Xfce4-terminal"), QStringLiteral("Tilix"),
        QStringLiteral("kitty"), QStringLiteral("Alacritty")};
    return ids;
}

TextInsertionResult TextInsertionService::insert(const QString& text)
{
    std::optional<QString> front = frontmostBundleID_ ? frontmostBundleID_() : std::nullopt;
    const QString target = front && !front->isEmpty() ? *front : QStringLiteral("unknown");
    const bool preferClipboard = clipboardPasteBundleIDs().contains(target);
    qCInfo(lcTextInsertion).noquote() << QStringLiteral("insert target=%1 len=%2 preferClipboard=%3")
                                             .arg(target)
                                             .arg(characterCount(text))
                                             .arg(preferClipboard ? QStringLiteral("true") : QStringLiteral("false"));

    if (!preferClipboard) {
        if (accessibilityInserter_.insert(text)) {
            qCInfo(lcTextInsertion).noquote() << QStringLiteral("inserted via AX (target=%1)").arg(target);
            return TextInsertionResult::insertedByAccessibility();
        }
        qCInfo(lcTextInsertion).noquote() << QStringLiteral("AX insert failed → clipboard paste fallback (target=%1)").arg(target);
    }

    const ClipboardSnapshot snapshot = clipboard_.snapshot();
    if (!clipboard_.setString(text)) {
        clipboard_.restore(snapshot);
        notifier_.showInsertionFailedTextNotPreserved(text, accessibilitySettingsURL_);
        return TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::clipboardUnavailable);
    }
    if (pastePerformer_.performPaste(preferClipboard)) {
        qCInfo(lcTextInsertion).noquote() << QStringLiteral("inserted via clipboard paste (target=%1)").arg(target);
        return TextInsertionResult::insertedByClipboardPaste();
    }
    notifier_.showInsertionBlocked(accessibilitySettingsURL_);
    return TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::pasteBlocked);
}

} // namespace kelvara
