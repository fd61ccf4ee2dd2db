#include "platform/audio/SoundFileHandle.h"

#include "platform/audio/AudioPlatformError.h"

#include <QFile>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kelvara {

bool AudioFileLimits::formatWithin(AudioFormat format)
{
    return format.sampleRate >= kMinSampleRate && format.sampleRate <= kMaxSampleRate && format.channelCount >= 1
        && format.channelCount <= kMaxChannels;
}

namespace {

quint32 le32(const char* p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 | quint32(quint8(p[3])) << 24;
}

bool isChunkId(const char* p)
{
    return std::all_of(p, p + 4, [](char c) { return c >= 0x20 && c < 0x7f; });
}

struct Patch {
    qint64 offset;
    std::array<char, 4> bytes;
};

Patch patch32(qint64 offset, quint32 value)
{
    return Patch{offset, {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24)}};
}

// Whether the bytes from at to the end are whole chunks, as a LIST after the samples would be.
bool chunksFillTheRest(QFile& file, qint64 at, qint64 size)
{
    char head[8];
    while (at + 8 <= size) {
        if (!file.seek(at) || file.read(head, 8) != 8 || !isChunkId(head))
            return false;
        const quint32 length = le32(head + 4);
        const qint64 next = at + 8 + qint64(length);
        if (next > size)
            return false;
        at = next + ((length & 1) && next < size ? 1 : 0);
    }
    return at == size;
}

// The size fields a damaged WAV needs rewritten, so that libsndfile reads every whole frame after
// its header; none for anything else.
std::vector<Patch> wavRepairs(QFile& file, qint64 size)
{
    char head[12];
    if (!file.seek(0) || file.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        return {};
    qint64 at = 12;
    quint32 blockAlign = 0;
    char chunk[8];
    while (at + 8 <= size) {
        if (!file.seek(at) || file.read(chunk, 8) != 8)
            return {};
        const quint32 length = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            char fmt[16];
            if (file.read(fmt, 16) != 16)
                return {};
            blockAlign = quint32(quint8(fmt[12])) | quint32(quint8(fmt[13])) << 8;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (blockAlign == 0)
                return {};
            const qint64 start = at + 8;
            const qint64 available = size - start;
            const bool fits = length > 0 && qint64(length) <= available;
            const qint64 after = start + qint64(length) + (length & 1);
            if (fits && (qint64(length) == available || chunksFillTheRest(file, after, size)))
                return {};
            qint64 whole = std::min<qint64>(available, 0xffffffffLL - start);
            whole -= whole % blockAlign;
            return {patch32(4, quint32(start + whole - 8)), patch32(at + 4, quint32(whole))};
        }
        at += 8 + qint64(length) + (length & 1);
    }
    return {};
}

} // namespace

// The file as libsndfile sees it: its own bytes with the repaired size fields laid over them.
struct SoundFileHandle::Source {
    QFile file;
    qint64 size = 0;
    qint64 position = 0;
    std::vector<Patch> patches;

    static sf_count_t length(void* self) { return static_cast<Source*>(self)->size; }
    static sf_count_t tell(void* self) { return static_cast<Source*>(self)->position; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto* s = static_cast<Source*>(self);
        const qint64 base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
        const qint64 target = base + offset;
        if (target < 0)
            return -1;
        s->position = target;
        return target;
    }
    static sf_count_t read(void* data, sf_count_t count, void* self)
    {
        auto* s = static_cast<Source*>(self);
        if (count <= 0 || s->position >= s->size || !s->file.seek(s->position))
            return 0;
        const qint64 got = s->file.read(static_cast<char*>(data), std::min<qint64>(count, s->size - s->position));
        if (got <= 0)
            return 0;
        for (const Patch& p : s->patches) {
            for (int i = 0; i < 4; ++i) {
                const qint64 at = p.offset + i - s->position;
                if (at >= 0 && at < got)
                    static_cast<char*>(data)[at] = p.bytes[size_t(i)];
            }
        }
        s->position += got;
        return got;
    }
};

SoundFileHandle::SoundFileHandle(const QString& path) : path_(path), source_(std::make_unique<Source>())
{
    source_->file.setFileName(path);
    if (!source_->file.open(QIODevice::ReadOnly)) {
        status_ = SF_ERR_SYSTEM;
        statusText_ = source_->file.errorString();
        return;
    }
    source_->size = source_->file.size();
    fileSize_ = source_->size;
    source_->patches = wavRepairs(source_->file, source_->size);
    SF_VIRTUAL_IO io{};
    io.get_filelen = &Source::length;
    io.seek = &Source::seek;
    io.read = &Source::read;
    io.tell = &Source::tell;
    SF_INFO info{};
    file_ = sf_open_virtual(&io, SFM_READ, &info, source_.get());
    if (!file_) {
        status_ = sf_error(nullptr);
        statusText_ = QString::fromUtf8(sf_strerror(nullptr));
        return;
    }
    sfFormat_ = info.format;
    format_ = AudioFormat{double(info.samplerate), info.channels};
    frames_ = qint64(info.frames);
}

std::unique_ptr<SoundFileHandle> SoundFileHandle::openChecked(const QString& path)
{
    auto file = std::make_unique<SoundFileHandle>(path);
    if (!file->isOpen())
        throw AudioPlatformError(QStringLiteral("Cannot open %1: %2").arg(path, file->statusText()), file->status());
    file->checkLimits();
    return file;
}

SoundFileHandle::~SoundFileHandle()
{
    if (file_)
        sf_close(file_);
}

void SoundFileHandle::checkLimits() const
{
    if (!AudioFileLimits::formatWithin(format_))
        throw AudioPlatformError(
            QStringLiteral("Cannot read %1: unsupported audio format (%2)").arg(path_, format_.description()));
    int bytesPerSample = 0;
    switch (sfFormat_ & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: bytesPerSample = 1; break;
    case SF_FORMAT_PCM_16: bytesPerSample = 2; break;
    case SF_FORMAT_PCM_24: bytesPerSample = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bytesPerSample = 4; break;
    case SF_FORMAT_DOUBLE: bytesPerSample = 8; break;
    default: break; // compressed: no fixed size to hold it to
    }
    if (frames_ < 0 || (bytesPerSample > 0 && frames_ > fileSize_ / (qint64(bytesPerSample) * format_.channelCount)))
        throw AudioPlatformError(QStringLiteral("Cannot read %1: the header claims %2 frames, more than the file holds")
                                     .arg(path_)
                                     .arg(frames_));
}

} // namespace kelvara
