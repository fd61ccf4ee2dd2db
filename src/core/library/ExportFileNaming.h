#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

namespace kelvara {

// Names of the files the exports write. Every name built from a title goes through
// fileNameFromTitle, so no title can reach outside the chosen folder or past ext4's 255 bytes.
namespace ExportFileNaming {

inline constexpr int maxNameBytes = 255;

// The title with "/", "\", ":", "*", "?", '"', "<", ">" and "|" turned into "-", white space and
// line breaks trimmed from both ends, then any control character left inside turned into "-".
QString cleanTitle(const QString& title);
// text cut on a character boundary so that its UTF-8 form takes at most maxBytes bytes.
QString fitUtf8(const QString& text, int maxBytes);
// prefix + cleaned title + reserve bytes + suffix, the title cut so the whole stays within 255
// bytes when up to reservedBytes more are inserted before the suffix.
QString fileNameFromTitle(const QString& prefix, const QString& title, const QString& suffix, int reservedBytes = 0);

// The stem of a meeting's exported file: "yyyy-MM-dd-" of the start in the given zone and the
// cleaned title, leaving room for the longest collision suffix (see candidateNames).
QString exportedFileStem(const QString& title, const QDateTime& startedAt, const QTimeZone& zone);
// The names a meeting's export may take, in order: stem.md, stem-2.md … stem-99.md, then
// stem-<first 8 characters of the identifier>.md and stem-<identifier>.md.
QStringList candidateNames(const QString& stem, const QUuid& meetingId);

// The save panels' proposed name: the cleaned title followed by suffix ("-transcript.md",
// ".srt", ".json"), within 255 bytes.
QString safeFileName(const QString& title, const QString& suffix);

} // namespace ExportFileNaming

} // namespace kelvara
