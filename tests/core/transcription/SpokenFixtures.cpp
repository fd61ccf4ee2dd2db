/*
 * Produces speech samples for the transcription tests by running festival's text2wave on the given
 * text and resampling the WAV it writes to mono at the asked rate. trimmed cuts the quiet ends of
 * such samples, and stereo duplicates each sample into two interleaved channels.
 */
#include "SpokenFixtures.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileReader.h"

#include <QTemporaryDir>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvara::test::Spoken {

std::vector<float> say(const QString& text, double rate, const QString& voice)
{
    // The temporary folder and the WAV in it are removed when dir leaves scope, which is after the
    // file has been read below.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("speech.wav"));
    QProcess festival;
    festival.start(QStringLiteral("text2wave"),
                   {QStringLiteral("-eval"), QStringLiteral("(voice_%1)").arg(voice), QStringLiteral("-o"), out});
    if (!festival.waitForStarted(30'000))
        throw std::runtime_error("text2wave did not start (package festival)");
    // The text goes in on standard input; closing the write channel ends that input, so text2wave
    // can finish.
    festival.write(text.toUtf8());
    festival.closeWriteChannel();
    // A timeout and a nonzero exit both throw, and the message carries what text2wave wrote to
    // standard error.
    if (!festival.waitForFinished(120'000) || festival.exitCode() != 0)
        throw std::runtime_error("text2wave failed: " + festival.readAllStandardError().toStdString());
    const AudioFileContents contents = AudioFileReader::readAll(out);
    auto converter = AudioConverter::make(contents.format, AudioFormat{rate, 1});
    if (!converter)
        throw std::runtime_error("no converter for festival's output");
    std::vector<float> samples;
    converter->convert(contents.samples.data(), contents.frameCount, samples);
    // flush appends the samples the converter still holds, so the tail of the speech is not lost.
    converter->flush(samples);
    return samples;
}

std::vector<float> trimmed(const std::vector<float>& mono)
{
    float peak = 0;
    for (float s : mono)
        peak = std::max(peak, std::fabs(s));
    // The threshold is 2% of the peak: with a peak of 0.5, samples at or below 0.01 count as
    // quiet.
    const float quiet = peak * 0.02f;
    auto loud = [quiet](float s) { return std::fabs(s) > quiet; };
    const auto first = std::find_if(mono.begin(), mono.end(), loud);
    // base() of the reverse iterator points one past the last loud sample, so [first, last) still
    // includes that sample.
    const auto last = std::find_if(mono.rbegin(), mono.rend(), loud).base();
    // With empty or all-quiet input, first is end and last is begin, so the result is empty.
    return first < last ? std::vector<float>(first, last) : std::vector<float>();
}

std::vector<float> stereo(const std::vector<float>& mono)
{
    std::vector<float> out;
    out.reserve(mono.size() * 2);
    for (float s : mono) {
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

} // namespace kelvara::test::Spoken
