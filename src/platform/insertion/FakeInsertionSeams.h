#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QStringList>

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
    bool refusesWrites = false;
    int restores = 0;

    ClipboardSnapshot snapshot() override { return items; }
    bool setString(const QString& text) override
    {
        // Like the system clipboard: it is cleared before the write.
        items.clear();
        if (refusesWrites)
            return false;
        items.push_back({{QStringLiteral("text/plain"), text.toUtf8()}});
        return true;
    }
    void restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        items = snapshot;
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
    std::vector<bool> pastes; // the terminal flag of each paste posted or tried
    bool performPaste(bool terminal) override
    {
        pastes.push_back(terminal);
        return posts;
    }
};

} // namespace kelvara
