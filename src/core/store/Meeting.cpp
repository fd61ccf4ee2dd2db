/*
 * Converts a meetings row to a Meeting and back, column by column, through RowReader and RowWriter
 * using the names in Meeting::Columns.
 */
#include "core/store/Meeting.h"

namespace kelvara {

Meeting Meeting::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    Meeting m;
    m.id = r.uuid(Columns::id);
    m.title = r.text(Columns::title);
    m.startedAt = r.time(Columns::startedAt);
    m.endedAt = r.optionalTime(Columns::endedAt);
    m.durationSeconds = r.optionalInteger(Columns::durationSeconds);
    m.audioDirectory = r.text(Columns::audioDirectory);
    // A null status column becomes an empty text before the lookup. Whenever the lookup gives
    // nothing, value_or supplies recording, and likewise pending for the summary status.
    m.status = fromRawValue<MeetingStatus>(r.optionalText(Columns::status).value_or(QString()))
                   .value_or(MeetingStatus::recording);
    m.summaryStatus = fromRawValue<SummaryStatus>(r.optionalText(Columns::summaryStatus).value_or(QString()))
                          .value_or(SummaryStatus::pending);
    m.errorMessage = r.optionalText(Columns::errorMessage);
    m.projectID = r.optionalUuid(Columns::projectID);
    m.isPinned = r.boolean(Columns::isPinned);
    // tags, activeAudioSeconds and exportedFilePath are columns added by later migrations. They
    // are read as optionals, so a NULL stays empty.
    m.tags = r.optionalText(Columns::tags);
    m.activeAudioSeconds = r.optionalInteger(Columns::activeAudioSeconds);
    m.exportedFilePath = r.optionalText(Columns::exportedFilePath);
    m.createdAt = r.time(Columns::createdAt);
    m.updatedAt = r.time(Columns::updatedAt);
    return m;
}

// Sets each of the sixteen columns named in Columns::all, with one call per field.
void Meeting::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::title, title);
    w.set(Columns::startedAt, startedAt);
    w.set(Columns::endedAt, endedAt);
    w.set(Columns::durationSeconds, durationSeconds);
    w.set(Columns::audioDirectory, audioDirectory);
    // Enumerations are written as their stored texts, the form fromRow reads back.
    w.set(Columns::status, rawValue(status));
    w.set(Columns::summaryStatus, rawValue(summaryStatus));
    w.set(Columns::errorMessage, errorMessage);
    w.set(Columns::projectID, projectID);
    w.set(Columns::isPinned, isPinned);
    w.set(Columns::tags, tags);
    w.set(Columns::activeAudioSeconds, activeAudioSeconds);
    w.set(Columns::exportedFilePath, exportedFilePath);
    w.set(Columns::createdAt, createdAt);
    w.set(Columns::updatedAt, updatedAt);
}

} // namespace kelvara
