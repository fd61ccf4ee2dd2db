#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kelvara {

// The file operations behind every exported file: atomic writes and moves that also work across
// file systems. Errors are thrown as GenericError with the system's description.
class ExportFiles {
public:
    // rename(2) as a function of the two encoded paths returning 0 or an errno value; tests
    // inject one that fails with EXDEV.
    using RenameFunction = std::function<int(const QByteArray& from, const QByteArray& to)>;

    explicit ExportFiles(RenameFunction rename = {});

    // Writes bytes to path through a temporary file in the same folder renamed into place, so a
    // reader sees the old file or the new one, never a part. With directWriteFallback, a folder
    // that refuses the temporary file is written in place instead (the user's chosen file).
    static void writeAtomically(const QString& path, const QByteArray& bytes, bool directWriteFallback = false);

    // Moves from to to, replacing a file at to. Across file systems it copies (atomically) and
    // then removes the original; a failure before the copy is complete leaves the original alone.
    // Two names of one file (a linked folder, a bind mount, a case-insensitive disk) are left as
    // they are.
    void move(const QString& from, const QString& to) const;

    // Both paths lead to one existing file (same device and inode, links followed).
    static bool sameFile(const QString& a, const QString& b);

private:
    RenameFunction rename_;
};

} // namespace kelvara
