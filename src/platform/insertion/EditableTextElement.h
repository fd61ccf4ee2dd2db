#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace kelvara {

// A focused editable text object as the accessibility interface offers it. Offsets count
// characters. Every call may fail (the application went away, timed out or refused).
class EditableTextElement {
public:
    virtual ~EditableTextElement() = default;
    virtual QString roleName() = 0;
    // Password fields give their text empty or masked.
    virtual bool isPasswordField() = 0;
    // The first selection as [start, end), none when nothing is selected.
    virtual std::optional<std::pair<qint64, qint64>> selection() = 0;
    virtual std::optional<qint64> caretOffset() = 0;
    virtual bool insertText(qint64 position, const QString& text) = 0;
    virtual bool deleteText(qint64 start, qint64 end) = 0;
    virtual std::optional<QString> text() = 0;
    virtual bool setTextContents(const QString& text) = 0;
    virtual bool setCaretOffset(qint64 offset) = 0;
    // How far text moves the offsets once inserted: its characters (Qt's bridge counts UTF-16 units).
    virtual qint64 offsetLength(const QString& text);
};

// Replaces the element's selection by text, or inserts it at the caret: first by inserting at the
// selection's start and deleting the old selection behind it (a refused insert changes nothing),
// else by writing the whole text back with the selection spliced (never on a password field).
// True when the text went in.
bool insertIntoElement(EditableTextElement& element, const QString& text);

} // namespace kelvara
