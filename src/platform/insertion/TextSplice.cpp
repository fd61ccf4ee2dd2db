/*
 * Converts character offsets, where a valid surrogate pair counts as one character, into QString's
 * UTF-16 indices. It also counts characters and splices text by character range, reporting where
 * the caret lands after the insertion.
 */
#include "platform/insertion/TextSplice.h"

namespace kelvara {

namespace {
// UTF-16 index of the character at offset (offset may equal the character count).
qsizetype utf16Index(const QString& text, qint64 offset)
{
    qsizetype index = 0;
    for (qint64 n = 0; n < offset; ++n)
        index += (index + 1 < text.size() && text.at(index).isHighSurrogate() && text.at(index + 1).isLowSurrogate()) ? 2 : 1;
    return index;
}
} // namespace

qint64 characterCount(const QString& text)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

std::optional<SplicedText> spliceText(const QString& value, qint64 start, qint64 length, const QString& inserted)
{
    // The range must lie inside the text: start + length may not exceed the character count, so
    // for "abc", start 2 with length 2 is rejected.
    if (start < 0 || length < 0 || start > characterCount(value) - length)
        return std::nullopt;
    const qsizetype from = utf16Index(value, start);
    const qsizetype to = utf16Index(value, start + length);
    QString result = value.left(from) + inserted + value.mid(to);
    // The caret goes just after the inserted characters: start 1 with "xy" gives caret 3.
    return SplicedText{std::move(result), start + characterCount(inserted)};
}

} // namespace kelvara
