#pragma once

#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/records/RecordsModel.h"
#include "core/records/TranscriptionCardModel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "core/transcription/ModelDownloadService.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable test output for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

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
};

} // namespace kelvara::test
