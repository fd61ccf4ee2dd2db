#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace kelvara {

// Categories are "com.kelvara.<name>", declared by each service in its own .cpp with
// Q_LOGGING_CATEGORY. The handler installed here writes every message to stderr and to a rotating
// file in AppPaths::stateFolder() with a UTC time stamp. The file and its folder are the user's alone
// (0600, 0700): the log holds titles and paths. A link in the folder's place is followed only to a
// folder of the user's that no one else can write; any other is left as it is, and the lines then go
// to stderr only, which one line there says. Whatever else holds the file's names (a link, a FIFO, a
// folder, a hard link, another user's file) or the folder's is moved aside with a line saying where,
// never written, never read and never waited on.
namespace Logging {
// Installs the message handler; the file is "kelvara.log", rotated to "kelvara.log.1" past 5 MiB.
void install();
// Path of the current log file.
QString logFilePath();
// From now on lines go to stderr only (uninstall, before it deletes the log's folder).
void stopFileWriting();
// A plain process-log line ("[Kelvara] …", "SpeechAnalyzer: …"): written as it stands to stderr and
// to the log file.
void plain(const QString& line);
// The log file's entries whose time stamp is at or after since (issue and feedback reports), read
// from our own regular files only; changes nothing on disk.
QStringList entriesSince(const QDateTime& since);
// Marks a meeting value (title, file or folder name, path, dictated text) inside a log message: the
// terminal shows it, while reports built from the log file show "<private>" in its place.
QString privateText(const QString& value);
// line with every marked value replaced by "<private>" (an unclosed mark hides the rest).
QString redacted(const QString& line);
} // namespace Logging

} // namespace kelvara
