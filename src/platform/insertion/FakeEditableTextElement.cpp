/*
 * Gives the fake field's editing calls real string behaviour through spliceText. Each insert,
 * delete, read and rewrite is recorded in calls, so tests can check which routes were tried and in
 * what order. A refuse flag makes its call fail before it changes anything.
 */
#include "platform/insertion/FakeEditableTextElement.h"

#include "platform/insertion/TextSplice.h"

namespace kelvara {

std::optional<std::pair<qint64, qint64>> FakeEditableTextElement::selection() { return selected; }

bool FakeEditableTextElement::insertText(qint64 position, const QString& text)
{
    calls << QStringLiteral("insert %1").arg(position);
    if (refuseInsert)
        return false;
    const auto spliced = spliceText(value, position, 0, text);
    // An offset outside the text fails without changing the value, as a real field refusing it
    // would.
    if (!spliced)
        return false;
    value = spliced->text;
    // The caret lands just after the inserted text.
    caret = spliced->caret;
    return true;
}

bool FakeEditableTextElement::deleteText(qint64 start, qint64 end)
{
    calls << QStringLiteral("delete %1-%2").arg(start).arg(end);
    if (refuseDelete)
        return false;
    const auto spliced = spliceText(value, start, end - start, QString());
    if (!spliced)
        return false;
    value = spliced->text;
    // Deleting or rewriting clears the selection, since the old range no longer names the same
    // characters.
    selected.reset();
    return true;
}

std::optional<QString> FakeEditableTextElement::text()
{
    calls << QStringLiteral("text");
    if (refuseRead)
        return std::nullopt;
    // Like toolkits: a password field reads back masked.
    return password ? QString(characterCount(value), QChar(0x2022)) : value;
}

bool FakeEditableTextElement::setTextContents(const QString& text)
{
    calls << QStringLiteral("setTextContents");
    if (refuseSetContents)
        return false;
    value = text;
    selected.reset();
    return true;
}

bool FakeEditableTextElement::setCaretOffset(qint64 offset)
{
    caret = offset;
    return true;
}

} // namespace kelvara
