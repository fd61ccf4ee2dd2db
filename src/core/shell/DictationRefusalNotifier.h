#pragma once

#include "core/dictation/DictationTypes.h"
#include "core/notices/NotificationPanel.h"

#include <QObject>

#include <functional>
#include <optional>

namespace kelvara {

// Shows a notice when Speak refuses to start, once per change of the refusal reason; a refusal
// during a meeting recording is told by the refused press itself. Main thread.
class DictationRefusalNotifier : public QObject {
    Q_OBJECT
public:
    // openAccessibilitySettings backs the "Open Settings" button, which shows only when
    // canOpenAccessibilitySettings says the desktop has such a page.
    DictationRefusalNotifier(NotificationPanel& panel, std::function<void()> openAccessibilitySettings,
                             bool canOpenAccessibilitySettings, QObject* parent = nullptr);

    // The notice for a reason (also the words of a refused command): none for no reason, disabled
    // and hotkeyUnavailable.
    static std::optional<Notice> noticeFor(std::optional<DictationRefusalReason> reason, std::function<void()> openSettings,
                                           bool canOpenSettings);

public slots:
    // The service's lastRefusalReason changed to reason.
    void reasonChanged(std::optional<kelvara::DictationRefusalReason> reason);

private:
    NotificationPanel& panel_;
    std::function<void()> openSettings_;
    bool canOpenSettings_;
    std::optional<DictationRefusalReason> last_;
};

} // namespace kelvara
