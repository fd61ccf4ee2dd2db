/*
 * Patches little-endian header fields of an existing WAV file in place. chunkOffset walks the RIFF
 * chunks after the 12-byte RIFF/WAVE header to find a chunk by its four-letter id, and put
 * overwrites 1 to 4 bytes of a value at an offset. Each public setter combines the two, with the
 * field's offset counted from its chunk's start.
 */
#include "support/DamagedWav.h"

#include <QFile>

#include <cstring>
#include <stdexcept>

namespace kelvara::test::DamagedWav {

namespace {
// Throws when the file cannot be opened or sought to. The value is written least significant byte
// first, so 48000 with bytes 4 becomes 80 BB 00 00.
void put(const QString& path, qint64 at, quint32 value, int bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at))
        throw std::runtime_error("cannot rewrite " + path.toStdString());
    char raw[4];
    for (int i = 0; i < 4; ++i)
        raw[i] = char((value >> (8 * i)) & 0xff);
    file.write(raw, bytes);
}

qint64 chunkOffset(const QString& path, const char* id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    qint64 at = 12;
    while (at + 8 <= bytes.size()) {
        quint32 length;
        std::memcpy(&length, bytes.constData() + at + 4, 4);
        if (std::memcmp(bytes.constData() + at, id, 4) == 0)
            return at;
        // Each chunk is 8 header bytes plus its length, padded to an even size: a 16-byte "fmt "
        // chunk at 12 puts the next chunk at 36, and a 17-byte one at 38.
        at += 8 + qint64(length) + (length & 1);
    }
    return -1;
}
} // namespace

qint64 dataSizeOffset(const QString& path)
{
    const qint64 at = chunkOffset(path, "data");
    return at < 0 ? -1 : at + 4;
}

void setDataSize(const QString& path, quint32 bytes) { put(path, dataSizeOffset(path), bytes, 4); }
void setRiffSize(const QString& path, quint32 bytes) { put(path, 4, bytes, 4); }
void setSampleRate(const QString& path, quint32 rate) { put(path, chunkOffset(path, "fmt ") + 12, rate, 4); }
void setChannels(const QString& path, quint16 channels) { put(path, chunkOffset(path, "fmt ") + 10, channels, 2); }

} // namespace kelvara::test::DamagedWav
