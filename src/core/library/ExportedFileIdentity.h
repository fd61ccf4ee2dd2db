#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kelvara {

// Finds a meeting's exported file again: by its stored path, by its name, and by the identity
// marker in the first 500 characters. Reads the file system only; any thread; never throws.
namespace ExportedFileIdentity {

inline constexpr int identityWindowCharacters = 500;

// The first 500 characters (grapheme clusters) of a regular file that is valid UTF-8 as a whole;
// nothing for a file that is missing, unreadable, not a regular file or not valid UTF-8.
std::optional<QString> readIdentityWindow(const QString& path);
// True when bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const QByteArray& bytes);

// The belongs-to test on a window: the identity comment alone on the first line, or the kelvara_id
// key (quoted either way or bare) alone on a line of the front matter that opens the window;
// case-insensitive.
bool windowHasMarker(const QString& window, const QUuid& meetingId);
// The identifier a window's marker names, read where windowHasMarker looks: the identity comment
// in its exact form, else a double-quoted kelvara_id value.
std::optional<QUuid> meetingIdInWindow(const QString& window);
// Strict 8-4-4-4-12 hexadecimal, either case.
std::optional<QUuid> parseMeetingId(const QString& text);

// The file ends in ".md" (exactly) and its window carries the meeting's marker.
bool isKelvaraExport(const QString& path, const QUuid& meetingId);
// The identifier in the file's marker; no extension check.
std::optional<QUuid> extractMeetingId(const QString& path);

// The entries of a directory (not recursive, hidden ones included, "." and ".." left out) as full
// paths in the order the system lists them; nothing when it cannot be listed.
std::optional<QStringList> listDirectory(const QString& directory);

// The first of names (in directory) that is free or already this meeting's (its window mentions
// the identifier anywhere); nothing when every name is taken by something else.
std::optional<QString> availablePath(const QStringList& names, const QString& directory, const QUuid& meetingId);

// The meeting's file: the stored path when it carries the marker (wherever it lies), else in
// directory the file the naming would pick, else the first entry of the directory with the marker.
std::optional<QString> locate(const QUuid& meetingId, const std::optional<QString>& storedPath,
                              const QStringList& names, const std::optional<QString>& directory);

} // namespace ExportedFileIdentity

} // namespace kelvara
