/*
 * Keeps at most one offered-call session and judges its end. promptShown replaces the session with
 * a prompted one, recordingStarted moves it to recording, captureSample counts consecutive capture
 * misses, and appTerminated or endSession hands the ended session back and clears it. shouldNudge
 * then weighs that ended session against the recording windows.
 */
#include "core/detection/MeetingSessionTracker.h"

namespace kelvara {

QString toString(MeetingDetectionSession::Phase phase)
{
    return phase == MeetingDetectionSession::Phase::prompted ? QStringLiteral("prompted") : QStringLiteral("recording");
}

QString toString(MeetingSessionEndReason reason)
{
    return reason == MeetingSessionEndReason::captureStopped ? QStringLiteral("captureStopped")
                                                             : QStringLiteral("applicationQuit");
}

bool MeetingSessionTracker::shouldPrompt(const QString& identifier, bool enabled) const
{
    if (!enabled)
        return false;
    if (!session_)
        return true;
    return session_->identifier != identifier;
}

void MeetingSessionTracker::promptShown(const QString& identifier, const QString& appName, const QString& pollBundleID,
                                        const QDateTime& at)
{
    session_ = MeetingDetectionSession{identifier, appName, pollBundleID, at, MeetingDetectionSession::Phase::prompted, 0};
}

void MeetingSessionTracker::recordingStarted()
{
    if (session_)
        session_->phase = MeetingDetectionSession::Phase::recording;
}

// Any capturing sample resets the count. Samples false, false give counts 1 then 2, so the second
// returns true; false, true, false never reaches 2. Without a session it is always false.
bool MeetingSessionTracker::captureSample(bool appIsCapturing)
{
    if (!session_)
        return false;
    if (appIsCapturing) {
        session_->captureMisses = 0;
        return false;
    }
    ++session_->captureMisses;
    return session_->captureMisses >= 2;
}

std::optional<MeetingDetectionSession> MeetingSessionTracker::appTerminated(const QString& bundleID)
{
    // A browser session's identifier is "browser:" plus a service name, so only its pollBundleID
    // can match the quitting browser.
    if (!session_ || (session_->identifier != bundleID && session_->pollBundleID != bundleID))
        return std::nullopt;
    return endSession(MeetingSessionEndReason::applicationQuit);
}

std::optional<MeetingDetectionSession> MeetingSessionTracker::endSession(MeetingSessionEndReason)
{
    auto ended = std::move(session_);
    // Moving from an optional leaves it engaged with a moved-from value, so reset is what actually
    // clears the session.
    session_.reset();
    return ended;
}

namespace MissedMeetingNudge {

bool shouldNudge(const MeetingDetectionSession& session, const QDateTime& endedAt,
                 const std::vector<RecordingWindow>& recordingWindows, const std::optional<QString>& lastNudgedIdentifier)
{
    if (session.phase == MeetingDetectionSession::Phase::recording)
        return false;
    const double minutes = double(session.startedAt.msecsTo(endedAt)) / 60000.0;
    // Started 10:00:00 and ended 10:04:59 gives about 4.98 minutes, so no nudge; exactly 10:05:00
    // gives 5.0 and passes.
    if (minutes < 5.0)
        return false;
    if (lastNudgedIdentifier && *lastNudgedIdentifier == session.identifier)
        return false;
    for (const auto& [start, end] : recordingWindows) {
        const QDateTime windowEnd = end.value_or(endedAt);
        // Window 9:00 to 10:00 against a session 10:00 to 10:10: windowEnd 10:00 >= startedAt
        // 10:00, so it counts as recorded and no nudge follows.
        if (start <= endedAt && windowEnd >= session.startedAt)
            return false;
    }
    return true;
}

} // namespace MissedMeetingNudge

} // namespace kelvara
