/*
 * Reveals a file in the desktop's file manager. It first calls ShowItems on the FileManager1 D-Bus
 * interface. If the bus is not connected or no reply comes back, it falls back to opening the
 * containing folder through a callback. The callback is injectable, so tests can supply their own
 * bus and folder opener.
 */
#include "ui/records/FileReveal.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFileReveal, "com.kelvara.FileReveal")

namespace kelvara::ui {

// The default delegates to the session bus, with QDesktopServices::openUrl as the folder opener.
FileReveal::FileReveal()
    : FileReveal(QDBusConnection::sessionBus(), [](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
}

FileReveal::FileReveal(QDBusConnection bus, OpenFolder openFolder) : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

bool FileReveal::reveal(const QString& path) const
{
    if (path.isEmpty())
        return false;
    // Resolving to an absolute path first makes a relative path name the file under the current
    // working directory. ShowItems expects a full file URI.
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (bus_.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes an array of URIs plus a startup id. Here the array holds the one fully
        // encoded file URI and the startup id is left empty.
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        // Blocks for at most 2000 ms. A timeout comes back as an error message, not a reply.
        const QDBusMessage answer = bus_.call(call, QDBus::Block, 2000);
        // Any reply counts as success. Error replies fall through to the folder fallback.
        if (answer.type() == QDBusMessage::ReplyMessage)
            return true;
        qCInfo(lcFileReveal, "No file manager answered ShowItems (%s); opening the folder", qUtf8Printable(answer.errorName()));
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Returns false when no folder opener was given. Otherwise it returns whatever the opener
    // reports.
    return openFolder_ && openFolder_(folder);
}

} // namespace kelvara::ui
