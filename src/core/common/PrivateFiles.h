#pragma once

#include <QString>

namespace kelvara {

// Keeps what the program stores about the user's meetings (transcripts, audio, settings) to the user
// alone: folders 0700, files 0600, whatever the umask. What exists already loses group's and
// others' bits and gains none (a folder the user made read-only stays read-only). Nothing here
// follows a symbolic link or touches a path it was not asked about; a file it cannot change is
// logged and left as it is.
namespace PrivateFiles {

enum class Existing { restrict, leave };
// Creates path and any missing parents as owner-only folders; path itself, when it exists already,
// is restricted or left as it is. Returns 0, or the errno value when path is not a usable folder
// afterwards.
int makeFolder(const QString& path, Existing existing = Existing::restrict);
// Opens the existing folder at path for files of the program's own, changing nothing: a real folder
// of the user's, or the folder a link in its place leads to when that is the user's own and no one
// else can write it (a link the user made is followed, as makeFolder follows it, while one planted
// to send the files elsewhere is not). -1 otherwise, with why saying what stands at path.
int openFolder(const QString& path, QString& why);
// Creates path as an empty owner-only file when nothing is there, so that whatever writes it next
// (SQLite, QSettings, libsndfile) keeps the mode; an existing file is made owner-only. False when
// the file could not be made or restricted (the caller's own write reports why).
bool prepareFile(const QString& path);
// Takes group's and others' access from an existing file or folder; a missing path or a link is
// left alone.
void restrict(const QString& path);
// restrict() for folder and everything below it, without following links (a start's repair of what
// earlier versions wrote with the umask's modes).
void restrictTree(const QString& folder);

} // namespace PrivateFiles

} // namespace kelvara
