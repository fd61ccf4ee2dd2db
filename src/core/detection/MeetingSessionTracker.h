#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// One offered call, followed until it ends.
struct MeetingDetectionSession {
    enum class Phase { prompted, recording };

    QString identifier;   // the meeting application's key, or "browser:" + the web service name
    QString appName;      // what the user is shown
    QString pollBundleID; // the application whose capture is sampled: the meeting app or the browser
    QDateTime startedAt;  // when the call was offered
    Phase phase = Phase::prompted;
    int captureMisses = 0;

    bool operator==(const MeetingDetectionSession&) const = default;
};

QString toString(MeetingDetectionSession::Phase phase);

enum class MeetingSessionEndReason { captureStopped, applicationQuit };
QString toString(MeetingSessionEndReason reason);

// At most one detection session at a time. A plain value.
class MeetingSessionTracker {
public:
    const std::optional<MeetingDetectionSession>& session() const { return session_; }

    // False when disabled; true without a session; otherwise true exactly for another identifier.
    bool shouldPrompt(const QString& identifier, bool enabled) const;
    // Replaces any session (silently) by a new prompted one.
    void promptShown(const QString& identifier, const QString& appName, const QString& pollBundleID,
                     const QDateTime& at);
    void recordingStarted();
    // True from the second consecutive negative sample on; never ends the session.
    bool captureSample(bool appIsCapturing);
    // Ends the session when bundleID is its identifier or else its polled application.
    std::optional<MeetingDetectionSession> appTerminated(const QString& bundleID);
    std::optional<MeetingDetectionSession> endSession(MeetingSessionEndReason reason);
    void reset() { session_.reset(); }

private:
    std::optional<MeetingDetectionSession> session_;
};

// The missed-call rule.
namespace MissedMeetingNudge {
using RecordingWindow = std::pair<QDateTime, std::optional<QDateTime>>;
// An unrecorded session of at least five minutes, not the identifier nudged last, overlapping no
// recording (touching ends count as overlapping; an open window runs to endedAt).
bool shouldNudge(const MeetingDetectionSession& session, const QDateTime& endedAt,
                 const std::vector<RecordingWindow>& recordingWindows, const std::optional<QString>& lastNudgedIdentifier);
} // namespace MissedMeetingNudge

} // namespace kelvara
