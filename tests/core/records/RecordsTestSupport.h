#pragma once

#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/records/FolderChooser.h"
#include "core/records/RecordsModel.h"
#include "core/shell/Clipboard.h"
#include "core/records/TranscriptionCardModel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "core/transcription/ModelDownloadService.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace kelvara::test {

// A scripted meeting library: records what the Records tab asks of it.
struct ScriptedLibrary {
    std::optional<QUuid> current;
    std::vector<QUuid> retries;
    std::vector<std::pair<QUuid, QString>> titleWrites;
    // What the next title writes report; stored writes reach the database.
    MeetingService::TitleUpdate titleOutcome = MeetingService::TitleUpdate::stored;
    std::vector<Project> projects;
    int projectReads = 0;

    // Folders: assignments reach the database; createProject answers createAnswer (nothing: the
    // store refused).
    std::vector<std::pair<QUuid, std::optional<QUuid>>> assignments;
    std::vector<std::pair<QString, QString>> createdFolders;
    bool createFails = false;
    std::vector<QUuid> reExports;
    // Held answers, given when the test says.
    std::vector<std::pair<QUuid, RecordsLibrary::Answer<bool>>> fileChecks;
    std::vector<std::pair<QUuid, RecordsLibrary::Answer<MeetingService::ExportedFileLookupResult>>> lookups;
    struct Deletion {
        QUuid id;
        bool withFile;
        RecordsLibrary::Answer<MeetingService::DeleteOutcome> answer;
    };
    std::vector<Deletion> deletions;
    std::vector<std::pair<QString, RecordsLibrary::Answer<std::vector<SearchResult>>>> searches;
};

// A directory chooser that tests answer by hand.
class FakeFolderChooser : public FolderChooser {
public:
    void choose(Answer answer) override { answers_.push_back(std::move(answer)); }
    int open() const { return int(answers_.size()); }
    void answer(const std::optional<QString>& path)
    {
        auto a = std::move(answers_.front());
        answers_.erase(answers_.begin());
        a(path);
    }

private:
    std::vector<Answer> answers_;
};

// The Records tab's collaborators over a fresh migrated database, a manual clock and a scripted
// library.
class RecordsFixture {
public:
    explicit RecordsFixture(bool openDatabase = true);
    ~RecordsFixture();

    RecordsLibrary library();
    RecordsModel::Collaborators recordsCollaborators();
    TranscriptionCardModel::Collaborators cardCollaborators();

    DatabaseQueue& db() { return *manager->database(); }
    // A meeting started at minutes past 10:00 on 1 March 2026 (UTC), complete, ten minutes long,
    // with an audio folder that does not exist.
    Meeting meeting(const QString& title, int minutes = 0, MeetingStatus status = MeetingStatus::complete);
    Meeting insert(const Meeting& meeting);
    Meeting insert(const QString& title, int minutes = 0, MeetingStatus status = MeetingStatus::complete);
    // Stores a transcript of lines and, when given, one segment per start time (text = line
    // without its speaker prefix).
    Transcript insertTranscript(const QUuid& meetingId, const QStringList& lines, const std::vector<qint64>& starts = {});
    // A stored folder, listed by allProjects unless listed is false.
    Project addFolder(const QString& name, const std::optional<QString>& path = std::nullopt, bool listed = true);
    // A fresh folder to serve as a meeting's preserved audio.
    QString audioFolder();
    std::optional<Meeting> stored(const QUuid& id);
    void setStatus(const QUuid& id, MeetingStatus status, const std::optional<QString>& error = std::nullopt);

    ManualClock clock;
    QString folder;
    std::unique_ptr<DatabaseManager> manager;
    std::unique_ptr<DefaultsStore> defaults;
    RecordingCoordinator recording{clock, nullptr, {}, {}};
    NavigationRouter router;
    AppEvents events;
    std::unique_ptr<ModelDownloadService> modelDownload;
    ScriptedLibrary scripted;
    MemoryClipboard clipboard;
    FakeFolderChooser chooser;
};

} // namespace kelvara::test
