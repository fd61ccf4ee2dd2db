#include "platform/insertion/TextSplice.h"

#include <gtest/gtest.h>

using namespace kelvara;

TEST(TextSplice, OffsetsCountCharactersNotUtf16Units)
{
    const QString smile = QString::fromUtf8("😀");
    ASSERT_EQ(smile.size(), 2);
    EXPECT_EQ(characterCount(smile), 1);
    EXPECT_EQ(characterCount(QString::fromUtf8("café 😀!")), 7);

    struct Case {
        const char* value;
        qint64 start;
        qint64 length;
        const char* inserted;
        std::optional<const char*> result;
        qint64 caret;
    };
    const Case cases[] = {
        {"before after", 6, 0, "X", "beforeX after", 7},
        {"before after", 0, 6, "now", "now after", 3},
        {"before after", 12, 0, "!", "before after!", 13},
        // An emoji before the range: its two UTF-16 units are one character.
        {"😀ab", 1, 1, "Z", "😀Zb", 2},
        // Inserting an emoji puts the caret behind the whole emoji.
        {"ab", 1, 0, "😀", "a😀b", 2},
        {"a😀b", 1, 1, "é", "aéb", 2},
        // Decomposed accent: two characters, spliced as such.
        {"e\xcc\x81x", 2, 1, "y", "e\xcc\x81y", 3},
        {"", 0, 0, "hello", "hello", 5},
        // Out of range and negative: refused.
        {"abc", 2, 2, "x", std::nullopt, 0},
        {"😀", 0, 2, "x", std::nullopt, 0},
        {"abc", 4, 0, "x", std::nullopt, 0},
        {"abc", -1, 0, "x", std::nullopt, 0},
        {"abc", 0, -1, "x", std::nullopt, 0},
        {"abc", 1, std::numeric_limits<qint64>::max(), "x", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto spliced = spliceText(QString::fromUtf8(c.value), c.start, c.length, QString::fromUtf8(c.inserted));
        ASSERT_EQ(spliced.has_value(), c.result.has_value()) << c.value << " " << c.start << "+" << c.length;
        if (spliced) {
            EXPECT_EQ(spliced->text, QString::fromUtf8(*c.result)) << c.value;
            EXPECT_EQ(spliced->caret, c.caret) << c.value;
        }
    }
}
