#pragma once

#include "core/common/Clock.h"
#include "platform/speech/SpeechEngine.h"

#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara {

class PocketSphinxDecoder;

// The Linux speech engine: PocketSphinx with Debian's US English model (package
// pocketsphinx-en-us). The "assets" are the model files; they count as installed when present and
// readable. Nothing can be downloaded here: an installation request fails and names the package.
class PocketSphinxSpeechEngine : public SpeechEngine {
public:
    static constexpr const char* kLocale = "en_US";
    static constexpr const char* kModelPackage = "pocketsphinx-en-us";
    // Defaults key that points the engine at another model directory.
    static constexpr const char* kModelDirectoryKey = "kelvara.speechModelDirectory";

    struct Settings {
        // Searched in order; the first that holds a complete model is used.
        QStringList modelDirectories;
        // At most this many decoders are loaded; further analyses wait for a free one.
        int maxDecoders = 2;
        // Share of the contextual strings' model in the interpolated language model.
        double contextWeight = 0.1;
        // Extra "-name value" pairs for the decoder. The second (flat lexicon) pass and eight
        // Gaussians per frame instead of four cost about a third more time and recognise
        // meetings markedly better (bench/meeting_quality_bench); so does ending an utterance
        // after 0.3 s of silence instead of 0.5 s, which ends more of them at a change of turn.
        QStringList decoderArguments{QStringLiteral("-fwdflat"), QStringLiteral("yes"), QStringLiteral("-topn"),
                                     QStringLiteral("8"), QStringLiteral("-vad_postspeech"), QStringLiteral("30")};
        // A result ends at every pause between words at least this long, so one result holds one
        // speaker's words even when the turns are a fifth of a second apart (0: only where the
        // voice activity ends), and after at most this many seconds of words (0: no limit).
        int pauseMs = 100;
        double maxSegmentSeconds = 15;
        // The cepstral mean follows the speech of the last this many seconds (0: one mean per
        // utterance), so it keeps up with the two voices of a meeting taking turns.
        double cmnWindowSeconds = 6;
        // The loaded decoders (tens of megabytes each) are freed after this long without an
        // analysis, and loaded again by the next one (0: kept for the life of the process).
        qint64 idleReleaseMs = 120'000;
    };

    // The defaults key's directory if set, else a copy under the data folder, else the package's.
    static Settings defaultSettings();

    explicit PocketSphinxSpeechEngine(Settings settings, Clock& clock = Clock::system());
    ~PocketSphinxSpeechEngine() override;

    bool isAvailable() const override { return true; }
    std::optional<QString> supportedLocale(const QString& requested) const override;
    SpeechAssetStatus assetStatus(const QString& locale) override;
    std::shared_ptr<AssetInstallationRequest> installationRequest(const QString& locale) override;
    bool reserve(const QString& locale) override;
    QStringList reservedLocales() override;
    int maximumReservedLocales() const override { return 1; }
    void release(const QString& locale) override;
    SpeechAnalysisReport analyzeFile(const SpeechAnalysisRequest& request,
                                     const std::function<void(const SpeechResult&)>& onResult) override;

    // Loads one decoder now, so the first analysis doesn't pay for it. Throws modelUnavailable.
    void preload();
    // Decoders loaded now.
    int loadedDecoders();
    // The directory holding a complete model, or empty.
    QString modelDirectory() const;
    // True when dir holds every file the model needs, each readable.
    static bool isCompleteModel(const QString& dir);

private:
    PocketSphinxDecoder* acquire();
    void giveBack(PocketSphinxDecoder* decoder);
    void releaseIfIdle();


    Settings settings_;
    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PocketSphinxDecoder>> decoders_;
    std::vector<PocketSphinxDecoder*> idle_;
    int loading_ = 0;
    QSet<QString> reserved_;
    qint64 lastUseMs_ = 0;
    TimerId releaseTimer_ = 0; // 0: none pending
};

} // namespace kelvara
