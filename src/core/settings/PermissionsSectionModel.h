#pragma once

#include "core/dictation/DictationTypes.h"
#include "core/settings/PermissionRow.h"
#include "platform/audio/AudioPermissionProbe.h"

#include <QObject>
#include <QString>

#include <vector>

namespace kelvara {

class SettingsViewModel;
struct SettingsServices;

// The permissions section of the settings, over the view's shared state: microphone, system audio
// and Accessibility as rows with the actions that can fix a missing one. A row action whose
// settings pane does not exist here is left out. Main thread.
class PermissionsSectionModel : public QObject {
    Q_OBJECT
public:
    PermissionsSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent = nullptr);

    // Microphone, system audio, Accessibility; their handlers act on this section while it lives.
    std::vector<PermissionRow> rows();
    PermissionRow microphoneRow();
    PermissionRow systemAudioRow();
    PermissionRow accessibilityRow();

    static QString micStatusText(MicrophoneAuthorization status);
    static QString accessibilityBadgeText(DictationAccessibilityPermissionStatus status);

    // The row actions.
    void requestMicrophoneAccess();
    void requestAccessibility();
    void refreshAccessibility();

signals:
    void changed();

private:
    // The action, or nothing when its settings pane does not exist here.
    void addSettingsAction(std::vector<PermissionRow::Action>& actions, const QString& url) const;

    SettingsViewModel& view_;
    const SettingsServices& services_;
};

} // namespace kelvara
