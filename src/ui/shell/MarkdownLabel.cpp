/*
 * Shows Markdown formatted in a label and sets the label's accessible name to the plain text, with
 * each non-blank line trimmed and the lines joined by newlines.
 */
#include "ui/shell/MarkdownLabel.h"

#include <QLabel>
#include <QStringList>
#include <QTextDocument>

namespace kelvara::ui {

void setMarkdownText(QLabel* label, const QString& markdown)
{
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    QTextDocument document;
    document.setMarkdown(markdown);
    QStringList lines;
    for (const QString& line : document.toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    label->setAccessibleName(lines.join(QLatin1Char('\n')));
}

} // namespace kelvara::ui
