#include "core/shell/AppState.h"

namespace kelvara {

namespace {
template <typename T, typename Signal>
void assign(AppState* self, T& field, const T& value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    emit (self->*signal)();
}
} // namespace

void AppState::setMeetingTitle(const QString& value) { assign(this, meetingTitle_, value, &AppState::meetingTitleChanged); }
void AppState::setMeetingTitleOwnerId(const std::optional<QUuid>& value)
{
    assign(this, meetingTitleOwnerId_, value, &AppState::meetingTitleOwnerIdChanged);
}
void AppState::setSelectedTab(int value)
{
    if (selectedTab_ == value)
        return;
    selectedTab_ = value;
    emit selectedTabChanged(value);
}
void AppState::setConsentShownForCurrentRecording(bool value)
{
    assign(this, consentShown_, value, &AppState::consentShownForCurrentRecordingChanged);
}
void AppState::setShowNamePrompt(bool value) { assign(this, showNamePrompt_, value, &AppState::showNamePromptChanged); }
void AppState::setNameInput(const QString& value) { assign(this, nameInput_, value, &AppState::nameInputChanged); }
void AppState::setShowOnboarding(bool value) { assign(this, showOnboarding_, value, &AppState::showOnboardingChanged); }

void AppState::clearMeetingTitle()
{
    setMeetingTitle(QString());
    setMeetingTitleOwnerId(std::nullopt);
    storedTitle_.clear();
}

} // namespace kelvara
