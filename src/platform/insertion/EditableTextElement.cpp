/*
 * Puts text into an accessibility text element in two tiers: first a native insert at the
 * selection's start or the caret, followed by deleting the old selection, which has now shifted
 * right; failing that, a whole-text rewrite built with spliceText. All offsets are characters, as
 * characterCount counts them, and offsetLength returns that count unless an element overrides it.
 */
#include "platform/insertion/EditableTextElement.h"

#include "platform/insertion/TextSplice.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTextInsertionAX, "com.kelvara.textinsertion")

namespace kelvara {

namespace {
bool replaceSelectedRange(EditableTextElement& element, const QString& inserted,
                          const std::optional<std::pair<qint64, qint64>>& selection, std::optional<qint64> caret)
{
    // Writing back a password field's text would replace the password with its mask.
    if (element.isPasswordField())
        return false;
    const auto value = element.text();
    if (!value)
        return false;
    qint64 start = 0;
    qint64 length = 0;
    // A selection gives start and length, so [3,7) replaces 4 characters from 3; a caret alone
    // inserts with length 0; with neither there is no position to write at.
    if (selection) {
        start = selection->first;
        length = selection->second - selection->first;
    } else if (caret) {
        start = *caret;
    } else {
        return false;
    }
    // spliceText rejects a range outside the text just read, so stale offsets fail here instead of
    // writing a wrong text.
    const auto spliced = spliceText(*value, start, length, inserted);
    if (!spliced || !element.setTextContents(spliced->text))
        return false;
    element.setCaretOffset(spliced->caret);
    return true;
}
} // namespace

qint64 EditableTextElement::offsetLength(const QString& text) { return characterCount(text); }

bool insertIntoElement(EditableTextElement& element, const QString& text)
{
    const QString role = element.roleName().isEmpty() ? QStringLiteral("?") : element.roleName();
    auto selection = element.selection();
    // An empty or reversed selection counts as none, so the caret decides where the text goes.
    if (selection && selection->second <= selection->first)
        selection.reset();
    const auto caret = element.caretOffset();
    const std::optional<qint64> position = selection ? std::optional<qint64>(selection->first) : caret;
    const bool inserted = position && *position >= 0 && element.insertText(*position, text);
    qCInfo(lcTextInsertionAX).noquote() << QStringLiteral("AX: role=%1 setSelectedText=%2").arg(role).arg(inserted ? 0 : 1);
    if (inserted) {
        const qint64 length = element.offsetLength(text);
        // The old selection now sits after the inserted text: selection [2,5) with "ab" inserted
        // at 2 leaves the old characters at [4,7), which are deleted.
        if (selection)
            element.deleteText(selection->first + length, selection->second + length);
        element.setCaretOffset(*position + length);
        return true;
    }
    return replaceSelectedRange(element, text, selection, caret);
}

} // namespace kelvara
