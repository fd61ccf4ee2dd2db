/*
 * Tests that insertIntoElement puts dictated text into an editable element, driven through
 * FakeEditableTextElement with set refusals. Every offset here counts code points, not UTF-16
 * units: the emoji in "😀 x" is one position, so the inserted text is 3 long. For example,
 * inserting at caret 6 of "before after" leaves the caret at 6 + 3 = 9. The refusals cover the
 * fallback from an insert to rewriting the whole value, and the rule that a password field's value
 * is never rewritten.
 */
#include "platform/insertion/EditableTextElement.h"
#include "platform/insertion/FakeEditableTextElement.h"

#include <gtest/gtest.h>

using namespace kelvara;

// Each case sets the element's text, selection, caret, password flag and refused calls, then
// compares the result, the final text and the caret.
TEST(InsertIntoElement, SelectionCaretRefusalsAndPasswordFields)
{
    struct Case {
        const char* name;
        const char* value;
        std::optional<std::pair<qint64, qint64>> selected;
        qint64 caret;
        bool password, refuseInsert, refuseDelete, refuseRead, refuseSet;
        bool result;
        const char* after;
        qint64 caretAfter;
    };
    const Case cases[] = {
        {"caret", "before after", std::nullopt, 6, false, false, false, false, false, true, "before😀 x after", 9},
        {"selection replaced", "before after", std::pair<qint64, qint64>{0, 6}, 12, false, false, false, false, false, true,
         "😀 x after", 3},
        // A refused insert loses nothing; the splice then replaces the selection.
        {"splice after refused insert", "before after", std::pair<qint64, qint64>{7, 12}, 0, false, true, false, false, false,
         true, "before 😀 x", 10},
        {"splice at caret after an emoji", "😀ab", std::nullopt, 1, false, true, false, false, false, true, "😀😀 xab", 4},
        {"splice out of range", "abc", std::nullopt, 9, false, true, false, false, false, false, "abc", 9},
        {"unreadable value", "abc", std::nullopt, 1, false, true, false, true, false, false, "abc", 1},
        {"write refused", "abc", std::nullopt, 1, false, true, false, false, true, false, "abc", 1},
        // Password field: inserting at the caret is fine, but its masked text is never written back.
        {"password insert", "secret", std::nullopt, 6, true, false, false, false, false, true, "secret😀 x", 9},
        {"password never spliced", "secret", std::pair<qint64, qint64>{0, 6}, 6, true, true, false, false, false, false,
         "secret", 6},
    };
    // A fresh element per case, so no refusal or call record carries over.
    for (const auto& c : cases) {
        FakeEditableTextElement element;
        element.value = QString::fromUtf8(c.value);
        element.selected = c.selected;
        element.caret = c.caret;
        element.password = c.password;
        element.refuseInsert = c.refuseInsert;
        element.refuseDelete = c.refuseDelete;
        element.refuseRead = c.refuseRead;
        element.refuseSetContents = c.refuseSet;
        EXPECT_EQ(insertIntoElement(element, QString::fromUtf8("😀 x")), c.result) << c.name;
        EXPECT_EQ(element.value, QString::fromUtf8(c.after)) << c.name;
        EXPECT_EQ(element.caret, c.caretAfter) << c.name;
        // A failed password case must not even try setTextContents, because its masked value would
        // be written back.
        if (c.password && !c.result) {
            EXPECT_FALSE(element.calls.contains("setTextContents")) << c.name;
        }
    }
}

// The text goes in first at the selection's start (4), which pushes the old selection 4..7 right
// by the 3 inserted code points. Only then is it deleted as 7..10, leaving the caret right after
// the new text at 7.
TEST(InsertIntoElement, OldSelectionIsDeletedBehindTheInsertedText)
{
    FakeEditableTextElement element;
    element.value = QStringLiteral("one two three");
    element.selected = std::pair<qint64, qint64>{4, 7};
    EXPECT_TRUE(insertIntoElement(element, QString::fromUtf8("dé😀")));
    EXPECT_EQ(element.calls, (QStringList{"insert 4", "delete 7-10"}));
    EXPECT_EQ(element.value, QString::fromUtf8("one dé😀 three"));
    EXPECT_EQ(element.caret, 7);
}
