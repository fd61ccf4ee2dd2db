#pragma once

#include <QString>
#include <QStringList>

#include <QList>

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvara::test {

// Human speech with known text from Debian's pocketsphinx-testdata, and silence, as 16 kHz mono
// samples, and WAV files built from them in any rate, channel count and sample format.
namespace SpeechFixtures {

QString testdataPath(const QString& relative);
bool testdataInstalled();
// "goforward.raw" (raw 16 kHz 16-bit) or "cards/001.wav".
std::vector<int16_t> speech(const QString& relative);
// Quiet white noise, like a room or a line with nothing said.
std::vector<int16_t> roomNoise(double seconds, unsigned seed = 7);
std::vector<int16_t> digitalSilence(double seconds);
std::vector<int16_t> concat(const std::vector<std::vector<int16_t>>& parts);
double seconds(const std::vector<int16_t>& samples);

// sfFormat is a libsndfile subtype (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, …); every channel carries
// the same signal, resampled to rate.
void writeWav(const QString& path, const std::vector<int16_t>& mono16k, int rate = 16000, int channels = 1,
              int sfFormat = 0x0002 /* SF_FORMAT_PCM_16 */);

// Festival's cmu_us_slt_arctic_hts voice saying text into a WAV file at wavPath; false when festival
// or the voice is missing.
bool sayInto(const QString& text, const QString& wavPath);

// The recordings of a transcript list of the test data ("librivox/transcription",
// "cards/cards.transcription") as (recording relative to the test data, its words).
QList<std::pair<QString, QString>> transcripts(const QString& listRelative);

// The words of listed terms that transcript holds more often than reference (both as words()).
QStringList unsaidTermWords(const QStringList& reference, const QStringList& transcript, const QStringList& terms);

// Lower-case words of a text, split at anything that isn't a letter, digit or apostrophe.
QStringList words(const QString& text);
// Word error rate of hypothesis against reference (edit distance over words / reference words).
double wordErrorRate(const QStringList& reference, const QStringList& hypothesis);

} // namespace SpeechFixtures
} // namespace kelvara::test
