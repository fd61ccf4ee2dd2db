#include "ui/shell/QtClipboard.h"

#include "platform/insertion/QtStringClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcShellClipboard, "com.kelvara.Clipboard")

namespace kelvara::ui {

QString QtClipboard::text() const { return QGuiApplication::clipboard()->text(); }

void QtClipboard::setText(const QString& text)
{
    // Through the process's one clipboard, which keeps track of what the desktop took.
    QtStringClipboard::shared().copy(text, [](CopyOutcome outcome) { qCInfo(lcShellClipboard) << "Copy:" << toString(outcome); });
}

void QtClipboard::clear() { QGuiApplication::clipboard()->clear(); }

} // namespace kelvara::ui
