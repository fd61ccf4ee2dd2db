#include "ui/shell/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kelvara::ui {

QString QtClipboard::text() const { return QGuiApplication::clipboard()->text(); }

void QtClipboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(text);
}

void QtClipboard::clear() { QGuiApplication::clipboard()->clear(); }

} // namespace kelvara::ui
