#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QStringList>

#include <functional>
#include <utility>

namespace kelvara {

// The accessibility route as tests script it: accepts or refuses (for the reason given), and keeps
// what it inserted.
class FakeAccessibilityTextInserter : public AccessibilityTextInserting {
public:
    bool accepts = true;
    AccessibilityInsertion refusal = AccessibilityInsertion::fieldRefused;
    bool terminalFocused = false;
    QStringList inserted;
    int calls = 0;
    AccessibilityInsertion insert(const QString& text) override
    {
        ++calls;
        if (!accepts)
            return refusal;
        inserted << text;
        return AccessibilityInsertion::inserted;
    }
    bool focusIsTerminal() override { return terminalFocused; }
};

// A clipboard of items of formats; it can refuse writes.
class FakeStringClipboard : public StringClipboardManaging {
public:
    ClipboardSnapshot items;
    QString selection; // the PRIMARY selection
    bool refusesWrites = false;
    bool refusesSelection = false; // a desktop without PRIMARY
    // A desktop that lets the write through yet keeps another application's text (Wayland, a write
    // it turned down); the answer comes when answer() is called, or at once unless answersLater.
    bool desktopRefuses = false;
    // No window of ours has the keyboard focus (Wayland): nothing is written.
    bool holdsBack = false;
    bool answersLater = false;
    std::vector<std::function<void()>> awaited;
    int restores = 0;

    ClipboardSnapshot snapshot() override { return items; }
    bool setString(const QString& text) override
    {
        if (holdsBack || desktopRefuses)
            return true;
        // Like the system clipboard: it is cleared before the write.
        items.clear();
        if (refusesWrites)
            return false;
        items.push_back({{QStringLiteral("text/plain"), text.toUtf8()}});
        return true;
    }
    bool setSelection(const QString& text) override
    {
        const bool refused = refusesWrites || refusesSelection;
        selection = refused ? QString() : text;
        return !refused;
    }
    void restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        items = snapshot;
    }
    void outcomeOf(const QString& text, std::function<void(CopyOutcome)> done) override
    {
        const CopyOutcome outcome = string() == text && !refusesWrites ? CopyOutcome::written
                                    : holdsBack                        ? CopyOutcome::heldBack
                                                                       : CopyOutcome::failed;
        if (answersLater && outcome != CopyOutcome::heldBack)
            awaited.push_back([done, outcome] { done(outcome); });
        else
            done(outcome);
    }
    void answer()
    {
        for (auto& done : std::exchange(awaited, {}))
            done();
    }
    QString string() const
    {
        if (items.empty() || !items.front().count(QStringLiteral("text/plain")))
            return {};
        return QString::fromUtf8(items.front().at(QStringLiteral("text/plain")));
    }
};

// A desktop's keyboard focus and selection announcements as a test plays them.
class FakeSelectionWatch : public SelectionWatching {
public:
    std::optional<bool> focused;
    // Round trips asked for and not yet answered.
    std::vector<std::function<void()>> roundTrips;

    std::optional<bool> keyboardFocused() const override { return focused; }
    void roundTrip(std::function<void()> done) override { roundTrips.push_back(std::move(done)); }
    void onSelection(std::function<void(const QStringList&)> heard) override { heard_ = std::move(heard); }

    // The desktop announces a selection that offers types.
    void announce(const QStringList& types)
    {
        if (heard_)
            heard_(types);
    }
    // The desktop answers every round trip asked for so far.
    void answerRoundTrips()
    {
        for (auto& done : std::exchange(roundTrips, {}))
            done();
    }

private:
    std::function<void(const QStringList&)> heard_;
};

class FakePastePerformer : public PastePerforming {
public:
    bool posts = true;
    std::vector<PasteChord> pastes; // each chord posted or tried
    bool performPaste(PasteChord chord) override
    {
        pastes.push_back(chord);
        return posts;
    }
};

} // namespace kelvara
