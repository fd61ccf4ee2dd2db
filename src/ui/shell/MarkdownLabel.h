#pragma once

#include <QString>

class QLabel;

namespace kelvara::ui {

// Shows one of our own Markdown constants formatted; assistive tools get it as plain text, since a
// screen reader would otherwise read out its asterisks.
void setMarkdownText(QLabel* label, const QString& markdown);

} // namespace kelvara::ui
