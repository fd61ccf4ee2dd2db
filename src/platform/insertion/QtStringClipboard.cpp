#include "platform/insertion/QtStringClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kelvara {

namespace {
QClipboard* systemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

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
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->ownsClipboard() && clipboard->text() == text;
}

bool QtStringClipboard::setSelection(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return false;
    clipboard->setText(text, QClipboard::Selection);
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
    for (const auto& item : snapshot) {
        for (const auto& [format, bytes] : item)
            data->setData(format, bytes);
    }
    clipboard->setMimeData(data);
}

} // namespace kelvara
