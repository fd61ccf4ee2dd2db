/*
 * Writes export files atomically through QSaveFile and moves them with rename(2) through the
 * injected function, falling back on EXDEV to a chunked copy into a QSaveFile at the target
 * followed by removal of the source. Failures before a commit throw GenericError with the Qt or
 * strerror text.
 */
#include "core/library/ExportFiles.h"

#include "core/common/AppError.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcExportFiles, "com.kelvara.ExportFiles")

namespace kelvara {

namespace {

int systemRename(const QByteArray& from, const QByteArray& to)
{
    // errno is read right after the failed call, before anything else can overwrite it.
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

ExportFiles::ExportFiles(RenameFunction rename) : rename_(rename ? std::move(rename) : RenameFunction(systemRename)) {}

void ExportFiles::writeAtomically(const QString& path, const QByteArray& bytes, bool directWriteFallback)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(directWriteFallback);
    if (!file.open(QIODevice::WriteOnly))
        throw GenericError(file.errorString());
    // The error text is taken before cancelWriting, which discards the temporary file and leaves
    // any existing file at path unchanged.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw GenericError(error);
    }
    if (!file.commit())
        throw GenericError(file.errorString());
}

bool ExportFiles::sameFile(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    // stat follows links; if either path is missing the result is false and move goes on to
    // rename.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void ExportFiles::move(const QString& from, const QString& to) const
{
    // Copying a file onto itself and then removing "the original" would lose it.
    if (sameFile(from, to))
        return;
    const int error = rename_(QFile::encodeName(from), QFile::encodeName(to));
    if (error == 0)
        return;
    if (error != EXDEV)
        throw GenericError(errnoText(error));

    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw GenericError(source.errorString());
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw GenericError(target.errorString());
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        // read returns 0 at the end and -1 on error; a write shorter than the chunk counts as a
        // failure and discards the partial copy.
        if (got < 0 || (got > 0 && target.write(chunk.constData(), got) != got)) {
            const QString text = got < 0 ? source.errorString() : target.errorString();
            target.cancelWriting();
            throw GenericError(text);
        }
        if (got == 0)
            break;
    }
    if (!target.commit())
        throw GenericError(target.errorString());
    source.close();
    // The copy is complete; an original that cannot be removed is only a duplicate.
    if (!QFile::remove(from))
        qCWarning(lcExportFiles).noquote() << "Moved" << from << "by copying but could not remove the original";
}

} // namespace kelvara
