/*
 * Tests the shortcut recorder view against a RecorderHost whose answer the tests set and whose
 * model, offered and accepted members they read. Each fixture shows the view beside a KeyTarget
 * that holds keyboard focus, so simulated keys are sent to the target and must be taken by the
 * view while it watches keys. record() clicks the toggle button and checks that recording and key
 * watching both started; a test then sends keys and checks what was offered, which labels show,
 * and whether recording ended. A non-modifier press reaching KeyTarget means a recorded key
 * escaped to the application.
 */
#include "RecorderHost.h"
#include "support/TestSupport.h"
#include "ui/settings/ShortcutRecorderView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using M = DictationHotkeyModifier;
using V = DictationHotkeyValidation;

namespace {

// A focused widget elsewhere in the application: what a key press that escapes the recorder hits.
class KeyTarget : public QWidget {
public:
    // Non-modifier presses that reached this widget; the tests expect it to stay 0 while the view
    // records.
    int presses = 0;

protected:
    // Modifier keys pass the recorder on purpose; only other keys count.
    void keyPressEvent(QKeyEvent* event) override
    {
        // A key for which modifierForKey yields nothing counts as an escaped press.
        if (!ShortcutRecorderKeys::modifierForKey(event->key()))
            ++presses;
        // Accepted so the press stops here and is not passed further up.
        event->accept();
    }
};

class RecorderViewTest : public ::testing::Test {
protected:
    // host is declared before view, so host.model already exists when the view is built over it.
    RecorderViewTest() : view(host.model)
    {
        view.show();
        target.show();
        // The target takes focus so the QTest key events below are delivered to it.
        target.setFocus();
        processEvents();
    }
    void record()
    {
        // The toggle button starts recording, and the asserts stop the helper when the model or
        // the view did not start.
        view.findChild<QPushButton*>(QStringLiteral("toggle"))->click();
        ASSERT_TRUE(host.model.isRecording());
        ASSERT_TRUE(view.isWatchingKeys());
    }
    QString shown(const char* name) const
    {
        auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
        // A label that is missing, or hidden relative to the view, reads as an empty string, so a
        // hidden error reads as no error.
        return label && label->isVisibleTo(&view) ? label->text() : QString();
    }
    // With nothing offered, this gives a "?" key with no modifiers, so a comparison fails with a
    // readable value instead of reading back() of an empty vector.
    DictationHotkey lastOffered() const { return host.offered.empty() ? DictationHotkey(QStringLiteral("?"), {}) : host.offered.back(); }

    RecorderHost host;
    ui::ShortcutRecorderView view;
    KeyTarget target;
};

// Builds an expected hotkey from a UTF-8 key name and its modifiers.
DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }

} // namespace

TEST_F(RecorderViewTest, EachAnswerOfTheRuleShowsItsTextAndOnlyOkIsHandedOn)
{
    struct Case {
        V answer;
        QString text;
    };
    const Case cases[] = {
        {V::ok, QString()},
        {V::noModifier, QStringLiteral("Add at least one modifier (Ctrl, Alt, Shift, or Super) so it won't trigger while you type.")},
        {V::needsTwoModifiers, QStringLiteral("A modifier-only shortcut needs at least two modifiers. Try Ctrl+Alt.")},
        {V::unsupportedKey, QStringLiteral("That key isn't supported. Try a letter, number, or Space.")},
        {V::collision, QStringLiteral("Alt+Super+P is reserved for Listen pause / resume. Pick a different combination.")},
        {V::needsKey, QStringLiteral("This shortcut needs a key. Hold modifiers and press a letter, number, or Space.")},
    };
    for (const Case& c : cases) {
        host.answer = c.answer;
        host.accepted.clear();
        // Each case resets the current shortcut to the default, so the check below can tell
        // whether an accepted shortcut replaced it.
        host.model.setCurrent(DictationHotkey::controlOption());
        record();
        // Ctrl+Meta+J is read as "j" with control and command, the value the ok case expects to
        // become current.
        QTest::keyClick(&target, Qt::Key_J, Qt::ControlModifier | Qt::MetaModifier);
        // Recording ends on the key press whatever answer the rule gives.
        EXPECT_FALSE(host.model.isRecording()) << toString(c.answer).toStdString();
        EXPECT_FALSE(view.isWatchingKeys());
        EXPECT_EQ(shown("error"), c.text) << toString(c.answer).toStdString();
        // Only the ok answer puts the shortcut in accepted, exactly once per case.
        EXPECT_EQ(host.accepted.size(), c.answer == V::ok ? 1u : 0u) << toString(c.answer).toStdString();
        EXPECT_EQ(host.model.current(), c.answer == V::ok ? hk("j", {M::control, M::command}) : DictationHotkey::controlOption());
    }
    // Counted over all six cases together.
    EXPECT_EQ(target.presses, 0) << "no recorded key reached the application";
}

TEST_F(RecorderViewTest, KeysAreReadFromTheirCodes)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text; // what the layout would type, never used
        DictationHotkey expected;
    };
    // Backtab is read as "tab" with Shift, Shift+Exclam as "!", and a bare Q is still offered with
    // no modifiers: the view offers it and the host's rule decides.
    const Case cases[] = {
        {Qt::Key_K, Qt::MetaModifier, QStringLiteral("K"), hk("k", {M::command})},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x01"), hk("a", {M::control, M::shift})},
        {Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("!"), hk("!", {M::shift})},
        {Qt::Key_Return, Qt::AltModifier, QStringLiteral("\r"), hk("return", {M::option})},
        {Qt::Key_Tab, Qt::ControlModifier, QStringLiteral("\t"), hk("tab", {M::control})},
        {Qt::Key_Backtab, Qt::ShiftModifier, QString(), hk("tab", {M::shift})},
        {Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "), hk("space", {M::option})},
        {Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"), hk("q", {})},
    };
    for (const Case& c : cases) {
        record();
        QTest::keyClick(&target, c.key, c.modifiers); // the modifier keys go down first, as on a keyboard
        EXPECT_EQ(lastOffered(), c.expected) << c.expected.displayName().toStdString();
        EXPECT_FALSE(host.model.isRecording());
    }
    // Text under Ctrl is a control character: it must not become the key.
    record();
    // Control goes down before the B press, as it would on a real keyboard.
    QTest::keyPress(&target, Qt::Key_Control);
    // The event carries layout text that differs from its key code; the expected "b" shows the key
    // is taken from Key_B.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, QStringLiteral("\x02"));
    QApplication::sendEvent(&target, &press);
    QTest::keyRelease(&target, Qt::Key_Control);
    EXPECT_EQ(lastOffered(), hk("b", {M::control}));
    EXPECT_EQ(target.presses, 0);
}

TEST_F(RecorderViewTest, AKeyWithoutACharacterStopsWithTheUnsupportedText)
{
    // The expected text ends "with a modifier", unlike the unsupportedKey answer in the first
    // test, and none of these keys is offered to the host.
    for (const Qt::Key key : {Qt::Key_F5, Qt::Key_Left, Qt::Key_Enter}) {
        host.offered.clear();
        record();
        QTest::keyClick(&target, key, Qt::MetaModifier);
        EXPECT_TRUE(host.offered.empty());
        EXPECT_FALSE(host.model.isRecording());
        EXPECT_EQ(shown("error"), QStringLiteral("That key isn't supported. Try a letter, number, or Space with a modifier."));
    }
}

TEST_F(RecorderViewTest, EscapeEndsTheRecordingSilentlyAlsoWithModifiersHeld)
{
    // With noModifier as the answer, the bare Z below is refused, so an error shows before the
    // next recording starts.
    host.answer = V::noModifier;
    record();
    QTest::keyClick(&target, Qt::Key_Z);
    ASSERT_FALSE(shown("error").isEmpty());

    record();
    EXPECT_TRUE(shown("error").isEmpty()) << "a new recording clears the last refusal";
    QTest::keyClick(&target, Qt::Key_Escape);
    EXPECT_FALSE(host.model.isRecording());
    EXPECT_TRUE(shown("error").isEmpty());

    record();
    QTest::keyPress(&target, Qt::Key_Control);
    QTest::keyPress(&target, Qt::Key_Alt);
    // Escape still cancels while Ctrl and Alt are held.
    QTest::keyClick(&target, Qt::Key_Escape, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(host.model.isRecording());
    QTest::keyRelease(&target, Qt::Key_Alt);
    QTest::keyRelease(&target, Qt::Key_Control);
    // The one offer is the Z from the start of the test; neither the Escape nor the releases that
    // follow add one.
    EXPECT_TRUE(host.offered.size() == 1u) << "releasing after Escape offers nothing";
    EXPECT_TRUE(shown("error").isEmpty());
    EXPECT_EQ(target.presses, 0) << "Escape never reached the application";
}

TEST_F(RecorderViewTest, ModifiersPressedAndReleasedAloneMakeAShortcutOfTheirOwn)
{
    // Control, then Option, release Control, then Option: both were down at one time.
    record();
    // (QTest presses and releases the keys of a modifiers argument too, so none is given.)
    QTest::keyPress(&target, Qt::Key_Control);
    QTest::keyPress(&target, Qt::Key_Alt);
    QTest::keyRelease(&target, Qt::Key_Control);
    // Releasing one of two held modifiers keeps recording going until the last is released.
    EXPECT_TRUE(host.model.isRecording());
    QTest::keyRelease(&target, Qt::Key_Alt);
    EXPECT_EQ(lastOffered(), hk("", {M::control, M::option}));
    // The current shortcut is still the default after the offer.
    EXPECT_EQ(host.model.current(), DictationHotkey::controlOption());

    record();
    QTest::keyPress(&target, Qt::Key_Shift);
    QTest::keyRelease(&target, Qt::Key_Shift);
    // A single modifier is offered on its own; whether it is valid is left to the host.
    EXPECT_EQ(lastOffered(), hk("", {M::shift}));
}

TEST_F(RecorderViewTest, TheControlShowsTheShortcutTheHintAndTheReset)
{
    EXPECT_EQ(shown("chip"), QStringLiteral("Ctrl+Alt"));
    auto* toggle = view.findChild<QPushButton*>(QStringLiteral("toggle"));
    auto* reset = view.findChild<QPushButton*>(QStringLiteral("reset"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Create Custom Shortcut"));
    EXPECT_FALSE(reset->isVisibleTo(&view));
    record();
    EXPECT_EQ(shown("chip"), QStringLiteral("Recording…"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(shown("hint"), QStringLiteral("Press and hold the keys you want to trigger Speak. We recommend at least one of them "
                                            "being Ctrl, Alt, or Super. Press Esc to cancel."));
    // Clicking the toggle while recording cancels it.
    toggle->click();
    EXPECT_FALSE(host.model.isRecording());
    EXPECT_FALSE(view.isWatchingKeys());

    host.model.setCurrent(hk("d", {M::shift, M::command}));
    EXPECT_EQ(shown("chip"), QStringLiteral("Shift+Super+D"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Change Custom Shortcut"));
    ASSERT_TRUE(reset->isVisibleTo(&view));
    EXPECT_EQ(reset->text(), QStringLiteral("Reset to Ctrl+Alt (default)"));
    reset->click();
    EXPECT_EQ(lastOffered(), DictationHotkey::controlOption());
    EXPECT_EQ(shown("chip"), QStringLiteral("Ctrl+Alt"));
}

TEST_F(RecorderViewTest, LeavingWhileRecordingLetsKeysReachTheApplicationAgain)
{
    record();
    // Hiding the view ends recording, so the next key reaches the target and counts as one press.
    view.hide();
    EXPECT_FALSE(host.model.isRecording());
    EXPECT_FALSE(view.isWatchingKeys());
    QTest::keyClick(&target, Qt::Key_K, Qt::MetaModifier);
    EXPECT_EQ(target.presses, 1);
    EXPECT_TRUE(host.offered.empty());

    view.show();
    record();
    {
        // This second view is built while the first is recording and destroyed at the end of the
        // block.
        ui::ShortcutRecorderView second(host.model); // a second view over the same state, then gone
        EXPECT_TRUE(second.isWatchingKeys());
    }
    QTest::keyClick(&target, Qt::Key_K, Qt::MetaModifier);
    // The first view still catches the key after the second is gone.
    EXPECT_EQ(lastOffered(), hk("k", {M::command}));
}
