/*
 * Recognises a meeting's exported file by an identity marker near the start of its text.
 * readIdentityWindow streams the whole file through a strict UTF-8 check but keeps only a bounded
 * byte prefix. That prefix is cut back to whole characters and then to the first
 * identityWindowCharacters grapheme clusters. markerLines narrows the window to its first line and
 * its opening front matter, and only those lines are searched by windowHasMarker and
 * meetingIdInWindow. locate chains the lookups: the stored path first, then the name availablePath
 * picks in the directory, then a scan of every directory entry.
 */
#include "core/library/ExportedFileIdentity.h"

#include "core/common/StoredValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <dirent.h>

namespace kelvara::ExportedFileIdentity {

namespace {

// Enough bytes for 500 characters of any sensible text; only the first window is decoded.
constexpr qsizetype kPrefixBytes = 256 * 1024;
constexpr qint64 kChunkBytes = 64 * 1024;

// Incremental strict UTF-8 check, so a large file is validated without holding it in memory.
class Utf8Validator {
public:
    // State is kept between calls, so a multi-byte sequence split across two read chunks still
    // validates. pending_ counts the continuation bytes still owed, and lo_/hi_ bound the next
    // one.
    bool feed(const char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            if (pending_ == 0) {
                if (b < 0x80)
                    continue;
                // Lead bytes C0 and C1 would only start overlong two-byte forms, so they fall
                // through to rejection.
                if (b >= 0xC2 && b <= 0xDF) {
                    pending_ = 1;
                    lo_ = 0x80, hi_ = 0xBF;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    pending_ = 2;
                    // After E0 the first continuation must be at least A0, which rejects overlong
                    // forms. After ED it may be at most 9F, which rejects surrogates.
                    lo_ = b == 0xE0 ? 0xA0 : 0x80;
                    hi_ = b == 0xED ? 0x9F : 0xBF;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    pending_ = 3;
                    // After F0 the minimum is 90, which rejects overlong forms. After F4 the
                    // maximum is 8F, which rejects values past U+10FFFF.
                    lo_ = b == 0xF0 ? 0x90 : 0x80;
                    hi_ = b == 0xF4 ? 0x8F : 0xBF;
                } else {
                    return false;
                }
                continue;
            }
            if (b < lo_ || b > hi_)
                return false;
            // Only the first continuation byte has a narrowed range, so the bounds reset to 80..BF
            // for the rest.
            lo_ = 0x80, hi_ = 0xBF;
            --pending_;
        }
        return true;
    }
    // False when input ended in the middle of a sequence.
    bool complete() const { return pending_ == 0; }

private:
    int pending_ = 0;
    unsigned char lo_ = 0x80;
    unsigned char hi_ = 0xBF;
};

// Drops a sequence cut off at the end of a valid prefix.
QByteArray wholeCharacters(QByteArray prefix)
{
    qsizetype i = prefix.size();
    int back = 0;
    // Walks back over at most four trailing continuation bytes, then checks whether the lead byte
    // before them has all it needs. Example: a prefix ending E2 82 gives back = 1 but need = 2, so
    // both bytes are dropped. A prefix ending E2 82 AC is kept.
    while (i > 0 && back < 4 && (static_cast<unsigned char>(prefix.at(i - 1)) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i > 0) {
        const auto lead = static_cast<unsigned char>(prefix.at(i - 1));
        const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (need > back)
            prefix.truncate(i - 1);
    }
    return prefix;
}

QString firstCharacters(const QString& text, int count)
{
    // Counts grapheme clusters rather than QChars, so a combined emoji or an accented letter
    // counts as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before count clusters were found, so all of it is the window.
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    Utf8Validator validator;
    return validator.feed(bytes.constData(), bytes.size()) && validator.complete();
}

std::optional<QString> readIdentityWindow(const QString& path)
{
    // Only regular files: a FIFO or device with an ".md" name must not block the reader.
    const QFileInfo info(path);
    // Checked before opening, since opening or reading a FIFO could wait indefinitely.
    if (!info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Utf8Validator validator;
    QByteArray prefix;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        // The loop reads to the end even after the prefix is full, so the UTF-8 verdict covers the
        // whole file and not only the window.
        const qint64 got = file.read(chunk.data(), kChunkBytes);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (!validator.feed(chunk.constData(), got))
            return std::nullopt;
        // The kept prefix stops at kPrefixBytes, so memory use stays bounded for any file size.
        if (prefix.size() < kPrefixBytes)
            prefix.append(chunk.constData(), qMin<qsizetype>(got, kPrefixBytes - prefix.size()));
    }
    if (!validator.complete())
        return std::nullopt;
    // The byte cap can split a character, so wholeCharacters trims it before decoding.
    return firstCharacters(QString::fromUtf8(wholeCharacters(prefix)), identityWindowCharacters);
}

namespace {

// Where an export writes its marker: the identity comment is the first line, kelvara_id a line of
// the front matter that opens the file. A marker anywhere else (a title that quotes one, say)
// names nothing.
struct MarkerLines {
    QString first;
    QStringList frontMatter;
};

MarkerLines markerLines(const QString& window)
{
    // Splits on LF and chops a trailing CR, so CRLF files match too. A BOM is stripped from the
    // first line only.
    QStringList lines = window.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines[0].startsWith(QChar(0xFEFF)))
        lines[0].remove(0, 1);
    MarkerLines out;
    out.first = lines.value(0);
    // Front matter exists only when the first line is "---". It runs until the closing "---" or,
    // failing that, to the end of the window.
    if (out.first.trimmed() == QLatin1String("---")) {
        for (qsizetype i = 1; i < lines.size() && lines[i].trimmed() != QLatin1String("---"); ++i)
            out.frontMatter << lines[i];
    }
    return out;
}

} // namespace

bool windowHasMarker(const QString& window, const QUuid& meetingId)
{
    const MarkerLines lines = markerLines(window);
    // The identifier text is regex-escaped. With the case-insensitive option, an identifier
    // written in either case matches, and spacing around the marker parts is free.
    const QString esc = QRegularExpression::escape(uuidText(meetingId));
    const QRegularExpression comment(QStringLiteral("^\\s*<!--\\s*kelvara:\\s*") + esc + QStringLiteral("\\s*-->\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
    if (comment.match(lines.first).hasMatch())
        return true;
    // Each quote is optional on its own, so bare, single-quoted, double-quoted and even mismatched
    // values all match.
    const QRegularExpression frontMatter(QStringLiteral("^\\s*kelvara_id:\\s*[\"']?") + esc + QStringLiteral("[\"']?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines.frontMatter) {
        if (frontMatter.match(line).hasMatch())
            return true;
    }
    return false;
}

std::optional<QUuid> parseMeetingId(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The strict form check runs first, so braced or other forms that QUuid::fromString also
    // accepts are refused.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

std::optional<QUuid> meetingIdInWindow(const QString& window)
{
    const MarkerLines lines = markerLines(window);
    // This pattern is stricter than windowHasMarker's: exactly one space after "<!--" and before
    // "-->", and none after the colon. A window can therefore pass windowHasMarker and still give
    // no identifier here.
    static const QRegularExpression comment(QStringLiteral("^\\s*<!-- kelvara:([A-F0-9-]+) -->\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const auto match = comment.match(lines.first); match.hasMatch()) {
        // The prefix and suffix go as written (case-sensitively), as the export writes them.
        QString text = match.captured(0).trimmed();
        // The removals are case-sensitive. A prefix written in another case matches the pattern
        // but survives removal, so parseMeetingId refuses it.
        text.remove(QStringLiteral("<!-- kelvara:"));
        text.remove(QStringLiteral(" -->"));
        return parseMeetingId(text);
    }
    // Only a double-quoted value is read here, unlike windowHasMarker, which accepts any quoting.
    static const QRegularExpression frontMatter(QStringLiteral("^\\s*kelvara_id:\\s*\"([A-F0-9-]+)\""),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression id(QStringLiteral("[A-F0-9]{8}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12}"),
                                       QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : lines.frontMatter) {
        const auto match = frontMatter.match(line);
        if (!match.hasMatch())
            continue;
        // The first kelvara_id line decides the result. If its value holds no full identifier,
        // later lines are not tried. The search is unanchored, so an identifier inside a longer
        // hex-and-hyphen run is still found.
        if (const auto idMatch = id.match(match.captured(1)); idMatch.hasMatch())
            return parseMeetingId(idMatch.captured(0));
        return std::nullopt;
    }
    return std::nullopt;
}

bool isKelvaraExport(const QString& path, const QUuid& meetingId)
{
    // The suffix is what follows the last dot, compared case-sensitively, so "notes.MD" is
    // refused.
    if (QFileInfo(path).suffix() != QStringLiteral("md"))
        return false;
    const auto window = readIdentityWindow(path);
    return window && windowHasMarker(*window, meetingId);
}

std::optional<QUuid> extractMeetingId(const QString& path)
{
    const auto window = readIdentityWindow(path);
    if (!window)
        return std::nullopt;
    return meetingIdInWindow(*window);
}

std::optional<QStringList> listDirectory(const QString& directory)
{
    // encodeName gives the path in the file system's byte encoding for opendir. Entries come back
    // unsorted, in readdir order, and hidden names are kept.
    const QByteArray native = QFile::encodeName(directory);
    DIR* dir = opendir(native.constData());
    if (!dir)
        return std::nullopt;
    QStringList entries;
    const QString base = directory.endsWith(u'/') ? directory : directory + u'/';
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        entries << base + QFile::decodeName(name);
    }
    closedir(dir);
    return entries;
}

std::optional<QString> availablePath(const QStringList& names, const QString& directory, const QUuid& meetingId)
{
    const QString base = directory.endsWith(u'/') ? directory : directory + u'/';
    const QString idText = uuidText(meetingId);
    for (const QString& name : names) {
        const QString path = base + name;
        const QFileInfo info(path);
        // A dangling link counts as taken: writing through it would land somewhere else.
        if (!info.exists() && !info.isSymLink())
            return path;
        const auto window = readIdentityWindow(path);
        // This ownership test is looser than windowHasMarker: the identifier text anywhere in the
        // window is enough.
        if (window && window->contains(idText))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> locate(const QUuid& meetingId, const std::optional<QString>& storedPath,
                              const QStringList& names, const std::optional<QString>& directory)
{
    // A stored path is accepted wherever it lies, even outside directory, as long as it carries
    // the marker.
    if (storedPath && !storedPath->isEmpty() && isKelvaraExport(*storedPath, meetingId))
        return storedPath;
    if (!directory)
        return std::nullopt;
    // availablePath can also return a free name or one that only mentions the identifier, so the
    // candidate is checked again for the real marker.
    if (const auto candidate = availablePath(names, *directory, meetingId);
        candidate && isKelvaraExport(*candidate, meetingId))
        return candidate;
    const auto entries = listDirectory(*directory);
    if (!entries)
        return std::nullopt;
    // The first matching entry in listing order wins. With several copies, which one is found
    // depends on the order the system lists them.
    for (const QString& entry : *entries) {
        if (isKelvaraExport(entry, meetingId))
            return entry;
    }
    return std::nullopt;
}

} // namespace kelvara::ExportedFileIdentity
