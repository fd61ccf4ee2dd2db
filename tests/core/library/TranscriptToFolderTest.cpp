#include "ServiceTestSupport.h"

#include "core/common/AppEvents.h"
#include "core/common/DefaultsStore.h"
#include "core/common/StoredValues.h"
#include "core/library/LibraryTranscriptionHooks.h"
#include "core/library/ProjectService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

// From recorded chunks to a Markdown file in the folder's bound directory, renamed when the title
// settles.
TEST(TranscriptToFolder, AcceptedTranscriptLandsInTheBoundDirectoryAndFollowsTheTitle)
{
    ServiceHarness h;
    DefaultsStore defaults(makeTempDir(QStringLiteral("config")) + QStringLiteral("/d.ini"));
    AppEvents events;
    std::vector<FolderAutoExportResult> results;
    QObject::connect(&events, &AppEvents::folderAutoExportDidFinish, &events,
                     [&](const FolderAutoExportResult& r) { results.push_back(r); });
    ProjectService projects({h.database.manager(), defaults, h.clock, *h.notices, events});

    std::mutex mutex;
    std::vector<QUuid> titleRequests;
    LibraryTranscriptionHooks hooks(projects, [&](const QUuid& id, const std::optional<QString>&, const std::optional<QString>&) {
        std::lock_guard lock(mutex);
        titleRequests.push_back(id);
    });
    h.service->setHooks(&hooks);

    const QString bound = makeTempDir(QStringLiteral("vault"));
    const auto folder = projects.createProject(QStringLiteral("Vault"), bound);
    ASSERT_TRUE(folder.has_value());
    const auto m = h.meeting(QStringLiteral("Notes — Mar 5, 2:30 PM"), 10);
    projects.assignMeeting(m.id, folder->id);
    ServiceHarness::writeChunk(m.dir, 0);
    h.speech.hear(QStringLiteral("chunk_000.wav"),
                  {{QStringLiteral("the deadline for the launch is friday"), 1000, 4000}});
    h.recordChunks(m, 1);
    h.transcribe(m);
    projects.drainExportQueue();
    processEvents();

    const auto meeting = h.database.db().read([&](SQLite::Database& d) { return Meeting::fetchOne(d, m.id); });
    ASSERT_TRUE(meeting.has_value());
    const QString firstName = ProjectService::filename(*meeting);
    EXPECT_EQ(QDir(bound).entryList(QDir::Files), QStringList{firstName});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(meeting->exportedFilePath, bound + u'/' + firstName);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(titleRequests, std::vector<QUuid>{m.id});
    }

    // The title settles: the meeting service stores it and asks for the rename.
    h.database.db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, m.id);
        row->title = QStringLiteral("Launch deadline");
        row->update(d);
    });
    projects.handleTitleChange(m.id);
    projects.drainExportQueue();
    const QString settled = ProjectService::filename(*h.database.db().read([&](SQLite::Database& d) {
        return Meeting::fetchOne(d, m.id);
    }));
    EXPECT_TRUE(settled.endsWith(QStringLiteral("-Launch deadline.md")));
    EXPECT_EQ(QDir(bound).entryList(QDir::Files), QStringList{settled});
    QFile file(bound + u'/' + settled);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!-- kelvara:") + uuidText(m.id) + QStringLiteral(" -->\n# Launch deadline\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Me: the deadline for the launch is friday")));
}
