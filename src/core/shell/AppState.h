#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

// The small pieces of view state the popover and the Listen tab share, kept by the application
// for the life of the process so they survive the popover closing. Main thread; each signal fires
// only when its value really changes.
class AppState : public QObject {
    Q_OBJECT
public:
    enum Tab { listenTab = 0, recordsTab = 1, settingsTab = 2 };

    using QObject::QObject;

    QString meetingTitle() const { return meetingTitle_; }
    std::optional<QUuid> meetingTitleOwnerId() const { return meetingTitleOwnerId_; }
    // The title the meeting holds as far as the field knows (set by the start, updated by the
    // Listen tab's own title write), so a title typed during a recording can be told apart.
    QString storedTitle() const { return storedTitle_; }
    int selectedTab() const { return selectedTab_; }
    bool consentShownForCurrentRecording() const { return consentShown_; }
    bool showNamePrompt() const { return showNamePrompt_; }
    QString nameInput() const { return nameInput_; }
    bool showOnboarding() const { return showOnboarding_; }

    void setMeetingTitle(const QString& value);
    void setMeetingTitleOwnerId(const std::optional<QUuid>& value);
    void setStoredTitle(const QString& value) { storedTitle_ = value; }
    void setSelectedTab(int value);
    void setConsentShownForCurrentRecording(bool value);
    void setShowNamePrompt(bool value);
    void setNameInput(const QString& value);
    void setShowOnboarding(bool value);
    // Empties the title field and forgets its meeting.
    void clearMeetingTitle();

signals:
    void meetingTitleChanged();
    void meetingTitleOwnerIdChanged();
    void selectedTabChanged(int tab);
    void consentShownForCurrentRecordingChanged();
    void showNamePromptChanged();
    void nameInputChanged();
    void showOnboardingChanged();

private:
    QString meetingTitle_;
    std::optional<QUuid> meetingTitleOwnerId_;
    QString storedTitle_;
    int selectedTab_ = listenTab;
    bool consentShown_ = false;
    bool showNamePrompt_ = false;
    QString nameInput_;
    bool showOnboarding_ = false;
};

} // namespace kelvara
