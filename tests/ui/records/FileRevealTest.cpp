/*
 * Checks how FileReveal shows a file in three cases: a fake file manager answering ShowItems on a
 * private D-Bus session bus, a bus with no file manager on it, and a connection that never reached
 * a bus. In the last two cases it must hand only the containing folder to its open callback. The
 * fake lives on its own thread and connection so the call crosses threads as it would between
 * processes, which is why its record of shown URIs sits behind a mutex.
 */
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"
#include "ui/records/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kelvara;
using namespace kelvara::ui;

namespace {

// A file manager on the test's own bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Returns a copy taken under the lock, because the test thread reads while ShowItems may be
    // writing on the service thread.
    QStringList shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

public slots:
    // Exported by ExportAllSlots under the FileManager1 interface; the second argument is ignored
    // and every URI is appended in the order received.
    void ShowItems(const QStringList& uris, const QString&)
    {
        std::lock_guard lock(mutex_);
        shown_ += uris;
    }

private:
    // Mutable so the const shown() can still lock it.
    mutable std::mutex mutex_;
    QStringList shown_;
};

} // namespace

TEST(FileRevealBus, AFileManagerOnTheBusShowsTheFileSelected)
{
    test::PrivateSessionBus bus;
    // Everything below needs the private bus to be running.
    KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
    // The file manager answers from its own thread, as another process would.
    QThread serviceThread;
    serviceThread.start();
    FakeFileManager manager;
    // Moved before registering, so that incoming calls run the slot on serviceThread while the
    // test thread is inside reveal().
    manager.moveToThread(&serviceThread);
    // A separately named connection makes the file manager its own client on the bus, apart from
    // the connection FileReveal uses.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("file-manager"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    int folderOpens = 0;
    // Counts fallback opens; with the file manager answering, this must stay 0.
    FileReveal reveal(QDBusConnection::connectToBus(bus.address, QStringLiteral("records")), [&](const QUrl&) {
        ++folderOpens;
        return true;
    });
    EXPECT_TRUE(reveal.reveal(QStringLiteral("/tmp/exports/Weekly sync #2.md")));
    // The path becomes a file URL with the space as %20 and the '#' as %23, so the '#' is not read
    // as the start of a fragment.
    EXPECT_EQ(manager.shown(), QStringList{QStringLiteral("file:///tmp/exports/Weekly%20sync%20%232.md")});
    EXPECT_EQ(folderOpens, 0);

    // Without a file manager on the bus: the folder, never the file.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QUrl opened;
    FileReveal fallback(QDBusConnection::connectToBus(bus.address, QStringLiteral("records2")), [&](const QUrl& url) {
        opened = url;
        return true;
    });
    EXPECT_TRUE(fallback.reveal(QStringLiteral("/tmp/exports/Weekly sync #2.md")));
    // The folder handed over is the file's parent directory, not the file.
    EXPECT_EQ(opened, QUrl::fromLocalFile(QStringLiteral("/tmp/exports")));

    // Named connections are released before the service thread stops; the thread is then quit and
    // joined so it is not destroyed while running.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("records"));
    QDBusConnection::disconnectFromBus(QStringLiteral("records2"));
    serviceThread.quit();
    serviceThread.wait();
}

TEST(FileRevealBus, WithoutABusItOpensTheFolderNotTheFile)
{
    QUrl opened;
    // A QDBusConnection made from a name that was never connected is not connected, so reveal must
    // fall back at once.
    FileReveal reveal(QDBusConnection(QStringLiteral("not-connected")), [&](const QUrl& url) {
        opened = url;
        return true;
    });
    EXPECT_TRUE(reveal.reveal(QStringLiteral("/tmp/exports/Weekly sync.md")));
    EXPECT_EQ(opened, QUrl::fromLocalFile(QStringLiteral("/tmp/exports")));
    // An empty path reveals nothing and reports failure.
    EXPECT_FALSE(reveal.reveal(QString()));
}

#include "FileRevealTest.moc"
