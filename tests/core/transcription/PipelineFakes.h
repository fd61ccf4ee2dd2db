#pragma once

#include "core/store/DatabaseManager.h"
#include "core/transcription/PipelineSpeech.h"

#include <QFileInfo>
#include <QUuid>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace kelvara::test {

// A gate a fake holds a thread at until the test opens it (bounded, so a broken test cannot hang).
class Gate {
public:
    void open();
    // Blocks until opened; false when the safety limit passed.
    bool wait();
    bool waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// The speech side scripted by file name: what each file is heard as, which files fail, which hold
// their caller at a gate; records every call.
class ScriptedSpeech : public PipelineSpeech {
public:
    struct Call {
        QString fileName;
        QStringList context;
        std::vector<float> leadIn;
        double reportedLeadInSeconds = 0;
    };

    SpeechModelAvailability modelAvailability(const QString& locale) override;
    void prepareAssets(const QString& locale) override;
    std::vector<RecognizedSegment> transcribe(const QString& audioPath, const QString& locale,
                                              const QStringList& contextStrings,
                                              const std::function<void(double)>& onAudioTimeProcessed) override;
    std::vector<RecognizedSegment> transcribeContinuing(const std::vector<float>& leadIn, const QString& audioPath,
                                                        const QString& locale, const QStringList& contextStrings,
                                                        double reportedLeadInSeconds = 0) override;
    QStringList vocabularyTerms() override;
    void requestModel(const QString& trigger) override;
    QString diagnosticsSummary() override { return QStringLiteral("asset status: installed"); }

    // Script (set before use, or under lock()).
    void hear(const QString& fileName, std::vector<RecognizedSegment> segments);
    void fail(const QString& fileName, std::function<void()> raise);
    void holdAt(const QString& fileName, Gate* gate);
    void setAvailability(SpeechModelAvailability a);
    // Availabilities answered in turn; the last one stays.
    void setAvailabilitySequence(std::vector<SpeechModelAvailability> answers);
    void setTerms(QStringList terms);

    std::vector<Call> calls() const;
    QStringList requestedTriggers() const;
    int availabilityQuestions() const;

private:
    mutable std::mutex mutex_;
    std::map<QString, std::vector<RecognizedSegment>> heard_;
    std::map<QString, std::function<void()>> failures_;
    std::map<QString, Gate*> gates_;
    std::vector<SpeechModelAvailability> availability_{SpeechModelAvailability::installed};
    int availabilityQuestions_ = 0;
    QStringList terms_{QStringLiteral("Kelvara")};
    std::vector<Call> calls_;
    std::vector<float> nextLeadIn_;
    double nextReported_ = 0;
    QStringList triggers_;
};

// A data folder with an open, migrated database and helpers for meeting rows.
class TestDatabase {
public:
    TestDatabase();
    DatabaseManager& manager() { return *manager_; }
    DatabaseQueue& db() { return *manager_->database(); }
    QString dataFolder() const { return dataFolder_; }
    QString audioRoot() const { return dataFolder_ + QStringLiteral("/audio"); }

    // Inserts a meeting row; returns its id.
    QUuid insertMeeting(const QString& title, const QString& audioDirectory, const QString& status,
                        std::optional<qint64> activeAudioSeconds = std::nullopt, int startedMinutesAgo = 0);
    QString status(const QUuid& id);
    std::optional<QString> errorMessage(const QUuid& id);
    std::optional<QString> tags(const QUuid& id);
    // The meeting's transcript text, model and language; nothing when it has none.
    struct StoredTranscript {
        QString fullText, model, language;
        bool processingTimeIsNull = false;
        std::vector<DetailedSegment> segments; // by start
    };
    std::optional<StoredTranscript> transcript(const QUuid& id);
    int transcriptCount(const QUuid& id);

private:
    QString dataFolder_;
    std::unique_ptr<DatabaseManager> manager_;
};

} // namespace kelvara::test
