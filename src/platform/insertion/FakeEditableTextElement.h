#pragma once

#include "platform/insertion/EditableTextElement.h"

#include <QStringList>

namespace kelvara {

// A text field that tests script: its text, selection and caret, which calls it refuses, and
// whether it is a password field (whose text reads back masked).
class FakeEditableTextElement : public EditableTextElement {
public:
    QString value;
    std::optional<std::pair<qint64, qint64>> selected;
    qint64 caret = 0;
    bool password = false;
    bool refuseInsert = false;
    bool refuseDelete = false;
    bool refuseRead = false;
    bool refuseSetContents = false;
    QStringList calls;

    QString roleName() override { return password ? QStringLiteral("password text") : QStringLiteral("text"); }
    bool isPasswordField() override { return password; }
    std::optional<std::pair<qint64, qint64>> selection() override;
    std::optional<qint64> caretOffset() override { return caret; }
    bool insertText(qint64 position, const QString& text) override;
    bool deleteText(qint64 start, qint64 end) override;
    std::optional<QString> text() override;
    bool setTextContents(const QString& text) override;
    bool setCaretOffset(qint64 offset) override;
};

} // namespace kelvara
