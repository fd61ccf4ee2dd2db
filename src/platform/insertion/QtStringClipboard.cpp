/*
 * Wraps QClipboard. Without a watch (X11), a write counts as soon as Qt owns the clipboard with
 * that text. With a watch (Wayland), setString tags each write with a fresh random marker MIME
 * type. The State, reached from callbacks only through weak pointers, learns from the desktop's
 * selection announcements whether that write was taken. outcomeOf settles each copy once,
 * whichever comes first: an announcement carrying the marker, a round trip ending without one, or
 * the answerLimitMs timer. outcomeOf must follow setString for the same text, since it matches on
 * the remembered text, marker or settled result.
 */
#include "platform/insertion/QtStringClipboard.h"

#include "platform/insertion/WaylandSelectionWatch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QRandomGenerator>

#include <vector>

Q_LOGGING_CATEGORY(lcClipboard, "com.kelvara.Clipboard")

namespace kelvara {

namespace {
QClipboard* systemClipboard()
{
    // Without a QGuiApplication there is no clipboard; every caller treats null as failure.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

struct QtStringClipboard::State {
    Clock& clock;
    SelectionWatching* watch;
    std::function<bool()> owns;
    // The latest write on Wayland and the type that marks it.
    QString writtenText;
    QString marker;
    // The text of that write once the desktop has announced it as the selection, until it
    // announces another.
    std::optional<QString> holds;
    // What setString settled without a write for the desktop to answer.
    struct Settled {
        QString text;
        CopyOutcome outcome;
    };
    std::optional<Settled> settled;
    // Waits for the desktop's answer: each is checked when an announcement comes, and goes once
    // it has settled.
    struct Wait {
        bool over = false;
        std::optional<TimerId> limit;
        std::function<void()> check;
    };
    std::vector<std::shared_ptr<Wait>> waits;

    State(Clock& c, SelectionWatching* w, std::function<bool()> o) : clock(c), watch(w), owns(std::move(o)) {}

    // True only while Qt still owns the clipboard and its text is exactly this one, so no other
    // application has replaced it since.
    bool ownsWith(const QString& text) const
    {
        QClipboard* clipboard = systemClipboard();
        return clipboard && owns() && clipboard->text() == text;
    }
    // Needs both the desktop's announcement of our marked write of this text and current
    // ownership.
    bool holdsText(const QString& text) const { return holds == text && ownsWith(text); }

    void announced(const QStringList& types)
    {
        // Each announcement replaces the previous selection, so holds is cleared first and set
        // again only when the new types carry the current marker.
        holds.reset();
        if (!marker.isEmpty() && types.contains(marker))
            holds = writtenText;
        // Iterates over a copy, because a check may run done, and done may start another copy that
        // adds to waits.
        for (const auto& wait : std::vector<std::shared_ptr<Wait>>(waits))
            wait->check();
        std::erase_if(waits, [](const auto& wait) { return wait->over; });
    }
};

QtStringClipboard& QtStringClipboard::shared()
{
    // Never deleted, so it lives as long as the process. The watch returned by start() is released
    // to it for that same life.
    static auto* clipboard = new QtStringClipboard(Clock::system(), WaylandSelectionWatch::start().release());
    return *clipboard;
}

QtStringClipboard::QtStringClipboard(Clock& clock, SelectionWatching* watch, std::function<bool()> ownsClipboard)
    : state_(std::make_shared<State>(clock, watch, ownsClipboard ? std::move(ownsClipboard) : [] {
          QClipboard* clipboard = systemClipboard();
          return clipboard && clipboard->ownsClipboard();
      }))
{
    if (watch) {
        // The callback holds only a weak pointer, so an announcement arriving after the State is
        // gone does nothing.
        std::weak_ptr<State> state = state_;
        watch->onSelection([state](const QStringList& types) {
            if (const auto s = state.lock())
                s->announced(types);
        });
    }
}

QtStringClipboard::~QtStringClipboard()
{
    // Unregisters the callback so the watch holds no handler for this object once it is destroyed.
    if (state_->watch)
        state_->watch->onSelection({});
}

bool QtStringClipboard::hasKeyboardFocus() const
{
    // The watch's answer wins when known; Qt's focus window is only the fallback.
    if (state_->watch) {
        if (const auto focused = state_->watch->keyboardFocused())
            return *focused;
    }
    return QGuiApplication::focusWindow() != nullptr;
}

ClipboardSnapshot QtStringClipboard::snapshot()
{
    QClipboard* clipboard = systemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || data->formats().isEmpty())
        return {};
    std::map<QString, QByteArray> item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            item.emplace(format, bytes);
    }
    if (item.empty())
        return {};
    return {item};
}

bool QtStringClipboard::setString(const QString& text)
{
    State& s = *state_;
    QClipboard* clipboard = systemClipboard();
    // Drops any earlier settled result, so outcomeOf for this text sees only what this call
    // decided.
    s.settled.reset();
    if (!clipboard)
        return false;
    if (!s.watch) {
        clipboard->clear();
        clipboard->setText(text);
        return s.ownsWith(text);
    }
    // A second write of the same text could only lose: weston refuses one on the same serial and
    // puts back its own copy of the text, which would then be told as failed.
    if (s.holdsText(text)) {
        qCInfo(lcClipboard) << "The clipboard holds this text from an earlier copy the desktop took; nothing is written";
        s.settled = State::Settled{text, CopyOutcome::written};
        return true;
    }
    if (!hasKeyboardFocus()) {
        qCInfo(lcClipboard) << "No window of ours has the keyboard focus: the desktop would not say whether it takes the text; "
                               "nothing is written";
        s.settled = State::Settled{text, CopyOutcome::heldBack};
        return true;
    }
    s.writtenText = text;
    // A new marker for each write: an announcement still carrying an older write's marker no
    // longer matches, even for the same text.
    s.marker = markerPrefix + QString::number(QRandomGenerator::global()->generate64(), 16);
    s.holds.reset();
    auto* data = new QMimeData;
    data->setText(text);
    // The marker format has empty data; it only travels with the text so the announced types
    // identify this very write.
    data->setData(s.marker, QByteArray());
    clipboard->clear();
    clipboard->setMimeData(data);
    return s.ownsWith(text);
}

bool QtStringClipboard::setSelection(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return false;
    clipboard->setText(text, QClipboard::Selection);
    // Read back, so the result is true only when the selection actually holds this text.
    return clipboard->ownsSelection() && clipboard->text(QClipboard::Selection) == text;
}

void QtStringClipboard::restore(const ClipboardSnapshot& snapshot)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    if (snapshot.empty())
        return;
    auto* data = new QMimeData;
    // All items' formats are merged into one QMimeData; if a format recurs in a later item, its
    // data replaces the earlier item's.
    for (const auto& item : snapshot) {
        for (const auto& [format, bytes] : item)
            data->setData(format, bytes);
    }
    clipboard->setMimeData(data);
}

void QtStringClipboard::outcomeOf(const QString& text, std::function<void(CopyOutcome)> done)
{
    State& s = *state_;
    // What setString decided without a write (held back, or already held) is answered at once.
    if (s.settled && s.settled->text == text) {
        done(s.settled->outcome);
        return;
    }
    // Answered at once from the current state: on X11, before any marked write, or for text other
    // than the latest write.
    if (!s.watch || s.marker.isEmpty() || s.writtenText != text) {
        done((s.watch ? s.holdsText(text) : s.ownsWith(text)) ? CopyOutcome::written : CopyOutcome::failed);
        return;
    }
    auto wait = std::make_shared<State::Wait>();
    const std::weak_ptr<State> weak = state_;
    const QString marker = s.marker;
    // Checks the marker too, so a newer write of the same text does not settle this wait.
    const auto heard = [weak, marker, text] {
        const auto state = weak.lock();
        return state && state->marker == marker && state->holdsText(text);
    };
    const std::weak_ptr<State::Wait> waiting = wait;
    // Runs done at most once across announcement, round trip and timer, and cancels the timer when
    // it settles first; done sits behind a shared pointer so every copy of settle calls the same
    // function.
    const auto settle = [weak, waiting, done = std::make_shared<std::function<void(CopyOutcome)>>(std::move(done))](CopyOutcome outcome) {
        const auto wait = waiting.lock();
        if (!wait || wait->over)
            return;
        wait->over = true;
        if (const auto state = weak.lock(); state && wait->limit)
            state->clock.cancel(*wait->limit);
        qCInfo(lcClipboard) << "The desktop's answer to the copy:" << toString(outcome);
        (*done)(outcome);
    };
    // Settled as soon as the desktop announces this write; once it has answered everything sent
    // with the write and has not, it took something else (or nothing).
    wait->check = [heard, settle] {
        if (heard())
            settle(CopyOutcome::written);
    };
    s.waits.push_back(wait);
    // Once the desktop has handled everything sent with the write, a write not yet announced was
    // not taken.
    s.watch->roundTrip([weak, heard, settle] {
        settle(heard() ? CopyOutcome::written : CopyOutcome::failed);
        if (const auto state = weak.lock())
            std::erase_if(state->waits, [](const auto& w) { return w->over; });
    });
    // If the desktop never answers the round trip, the copy counts as failed after answerLimitMs.
    wait->limit = s.clock.after(answerLimitMs, [weak, settle] {
        settle(CopyOutcome::failed);
        if (const auto state = weak.lock())
            std::erase_if(state->waits, [](const auto& w) { return w->over; });
    });
}

} // namespace kelvara
