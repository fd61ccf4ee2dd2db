#pragma once

#include <QObject>
#include <QUuid>

#include <optional>

namespace kelvara {

// Carries a meeting from one view to another: the Listen tab's stop selects the meeting just
// stopped, the Records tab and its transcription card follow selectedMeetingId, and
// pendingMeetingId asks the Records tab to open a meeting. It stores what it is given.
class NavigationRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> pendingMeetingId READ pendingMeetingId WRITE setPendingMeetingId
                   NOTIFY pendingMeetingIdChanged)
    Q_PROPERTY(std::optional<QUuid> selectedMeetingId READ selectedMeetingId WRITE setSelectedMeetingId
                   NOTIFY selectedMeetingIdChanged)
public:
    static NavigationRouter& shared();
    explicit NavigationRouter(QObject* parent = nullptr);

    std::optional<QUuid> pendingMeetingId() const { return pendingMeetingId_; }
    std::optional<QUuid> selectedMeetingId() const { return selectedMeetingId_; }

    // Main thread. Every write notifies, also one of the value already held; the signal is emitted
    // once the new value is stored.
    void setPendingMeetingId(const std::optional<QUuid>& id);
    void setSelectedMeetingId(const std::optional<QUuid>& id);

signals:
    void pendingMeetingIdChanged(const std::optional<QUuid>& id);
    void selectedMeetingIdChanged(const std::optional<QUuid>& id);

private:
    std::optional<QUuid> pendingMeetingId_;
    std::optional<QUuid> selectedMeetingId_;
};

} // namespace kelvara
