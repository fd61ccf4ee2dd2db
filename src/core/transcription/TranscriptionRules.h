#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace kelvara {

// Words of a transcript: pieces between spaces (U+0020) only, so a line's last word and the next
// line's speaker label count as one.
int countWords(const QString& fullText);

// The quality gate: the reason a transcript of `words` words is refused, given the seconds in which
// the microphone was audible (absent when unknown); nothing when it passes.
std::optional<QString> qualityGateFailure(int words, std::optional<qint64> audibleSeconds);

// Transcription needs 500 MiB free: the free megabytes to report when availableBytes is known and
// below that floor; nothing when there is room or the free space is unknown.
std::optional<qint64> insufficientStorageFreeMB(std::optional<qint64> availableBytes);
constexpr qint64 kTranscriptionFreeSpaceFloorBytes = 524'288'000;

// The contextual strings handed to the recogniser: the meeting's title (unless empty or
// "Untitled Meeting"), the calendar event's strings, then the whole custom vocabulary in its order.
QStringList transcriptionContextStrings(const std::optional<QString>& meetingTitle, const QStringList& calendarStrings,
                                        const QStringList& vocabularyTerms);

struct Milestone {
    QString title;
    QString body;
};
// The notice shown when the count of complete meetings reaches 1, 5, 10, 25, 50 or 100.
std::optional<Milestone> milestoneFor(qint64 completeMeetings);

// Texts of the transcription outcomes.
namespace TranscriptionTexts {
inline const QString emptyTextStatus =
    QStringLiteral("No audio was captured. The mic may have been muted. Audio preserved for retry.");
inline const QString emptyTextLastError =
    QStringLiteral("No audio detected. Was your mic muted? You can retry transcription.");
inline const QString retryWhileBusy = QStringLiteral("Another transcription is still running. Try again when it finishes.");
inline const QString retryAudioDeleted = QStringLiteral("Audio files were deleted. Cannot retry transcription.");
inline const QString parkedAudioGone =
    QStringLiteral("Audio was no longer available when the speech model finished installing.");
inline const QString completionTitle = QStringLiteral("Transcription Complete");
inline const QString completionIcon = QStringLiteral("checkmark.circle.fill");
inline const QString milestoneIcon = QStringLiteral("star.fill");
// Stored with every transcript whichever path made it.
inline const QString storedModelName = QStringLiteral("pocketsphinx_en_us");
inline const QString storedLanguage = QStringLiteral("en");
// The label every caller passes along; never used.
inline const QString requestedModelLabel = QStringLiteral("openai_whisper-small");
inline const QString locale = QStringLiteral("en_US");
inline const QString parkTrigger = QStringLiteral("transcription needs model");
inline const QString untitledMeeting = QStringLiteral("Untitled Meeting");
} // namespace TranscriptionTexts

} // namespace kelvara
