#pragma once

#include <QString>
#include <QtGlobal>

namespace kelvara::test {

// Rewrites header fields of a WAV file in place, as power loss or a hostile file leaves them.
namespace DamagedWav {
// Offset of the data chunk's size field; -1 when there is none.
qint64 dataSizeOffset(const QString& path);
void setDataSize(const QString& path, quint32 bytes);
void setRiffSize(const QString& path, quint32 bytes);
void setSampleRate(const QString& path, quint32 rate);
void setChannels(const QString& path, quint16 channels);
} // namespace DamagedWav

} // namespace kelvara::test
