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
    // A desktop that lets the write through yet keeps another application's text (Wayland without
    // the focus); the answer comes when answer() is called, or at once unless answersLater.
    bool desktopRefuses = false;
    bool answersLater = false;
    std::vector<std::function<void(bool)>> awaited;
    int restores = 0;

    ClipboardSnapshot snapshot() override { return items; }
    bool setString(const QString& text) override
    {
        // Qt reports the write as ours; the desktop keeps what it had.
        if (desktopRefuses)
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
    void whenTaken(const QString& text, std::function<void(bool)> done) override
    {
        const bool taken = !refusesWrites && !desktopRefuses && string() == text;
        if (answersLater)
            awaited.push_back([done, taken](bool) { done(taken); });
        else
            done(taken);
    }
    void answer()
    {
        for (auto& done : std::exchange(awaited, {}))
            done(true);
    }
    QString string() const
    {
        if (items.empty() || !items.front().count(QStringLiteral("text/plain")))
            return {};
        return QString::fromUtf8(items.front().at(QStringLiteral("text/plain")));
    }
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
