#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// Offsets here count characters (Unicode code points), as the accessibility interface does, not
// UTF-16 units: an emoji is one character.
qint64 characterCount(const QString& text);

struct SplicedText {
    QString text;
    qint64 caret = 0; // just behind the inserted text
};

// value with the characters [start, start + length) replaced by inserted; none when start or length
// is negative or the range reaches past the end of value.
std::optional<SplicedText> spliceText(const QString& value, qint64 start, qint64 length, const QString& inserted);

} // namespace kelvara
