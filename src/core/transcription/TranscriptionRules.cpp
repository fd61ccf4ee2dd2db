/*
 * Holds the pure rules behind a transcription: word counting, the quality gate, the free-space
 * check, the recogniser's context strings and the milestone notices. None of them touch storage or
 * threads, so the service calls them with values it has already read.
 */
#include "core/transcription/TranscriptionRules.h"

namespace kelvara {

int countWords(const QString& fullText)
{
    // SkipEmptyParts stops doubled spaces from counting as words: "a  b" gives 2, not 3.
    return int(fullText.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

std::optional<QString> qualityGateFailure(int words, std::optional<qint64> audibleSeconds)
{
    // An unknown duration counts as 0 and so takes the strictest branch below; a negative value
    // also lands there.
    const qint64 seconds = audibleSeconds.value_or(0);
    if (seconds >= 60) {
        // Long recordings need at least 0.2 words per audible second: 20 words over 120 s gives
        // about 0.167, which is refused with an expected count of 24.
        if (double(words) / double(seconds) < 0.2) {
            const qint64 expected = qint64(double(seconds) * 0.2);
            return QStringLiteral("Got %1 words from %2s of audio (expected ~%3+). Audio preserved for retry.")
                .arg(words)
                .arg(seconds)
                .arg(expected);
        }
        return std::nullopt;
    }
    // From 1 to 59 seconds a fixed floor applies: 4 words are refused, 5 pass.
    if (seconds >= 1) {
        if (words <= 4)
            return QStringLiteral("Only %1 words from a short recording. Audio preserved for retry.").arg(words);
        return std::nullopt;
    }
    // With no usable duration, 15 words are needed to pass.
    if (words <= 14)
        return QStringLiteral("Only %1 words transcribed. Audio preserved for retry.").arg(words);
    return std::nullopt;
}

std::optional<qint64> insufficientStorageFreeMB(std::optional<qint64> availableBytes)
{
    // Unknown free space passes, so a failed probe never blocks transcription.
    if (!availableBytes || *availableBytes >= kTranscriptionFreeSpaceFloorBytes)
        return std::nullopt;
    // Whole mebibytes, rounded down: 314,572,800 bytes gives 300.
    return *availableBytes / 1'048'576;
}

QStringList transcriptionContextStrings(const std::optional<QString>& meetingTitle, const QStringList& calendarStrings,
                                        const QStringList& vocabularyTerms)
{
    QStringList strings;
    // The placeholder title is left out, since it tells the recogniser nothing about the meeting.
    if (meetingTitle && !meetingTitle->isEmpty() && *meetingTitle != TranscriptionTexts::untitledMeeting)
        strings << *meetingTitle;
    strings << calendarStrings << vocabularyTerms;
    return strings;
}

std::optional<Milestone> milestoneFor(qint64 completeMeetings)
{
    // Only exact counts match: a count that jumps from 4 to 6 shows no notice for 5.
    switch (completeMeetings) {
    case 1:
        return Milestone{QStringLiteral("Your first transcript, captured."),
                         QStringLiteral("Kelvara just saved you from forgetting everything. It only gets better from here.")};
    case 5:
        return Milestone{QStringLiteral("5 transcripts captured."),
                         QStringLiteral("You're building a searchable archive of every conversation. No more \"what did "
                                        "we decide?\"")};
    case 10:
        return Milestone{QStringLiteral("10 transcripts in the vault."),
                         QStringLiteral("That's hours of conversation you'll never lose. Your future self thanks you.")};
    case 25:
        return Milestone{QStringLiteral("25 transcripts captured!"),
                         QStringLiteral("You're a power user. Every conversation, searchable forever.")};
    case 50:
        return Milestone{QStringLiteral("50 transcripts. Impressive."),
                         QStringLiteral("Half a hundred conversations, all searchable. Know someone who needs this?")};
    case 100:
        return Milestone{QStringLiteral("100 transcripts. Legend."),
                         QStringLiteral("You've captured 100 transcripts with Kelvara. Tell your team, they need this too.")};
    default: return std::nullopt;
    }
}

} // namespace kelvara
