#pragma once

#include "core/shell/DictationActivity.h"
#include "core/transcription/ModelDownloadService.h"

#include <QObject>
#include <QString>

namespace kelvara {

class RecordingCoordinator;

// What the tray icon shows: a symbol (or the "MenuBarIcon" asset when nothing goes on), its tint
// and whether it is drawn as a monochrome template.
struct MenuBarIcon {
    enum class Tint { none, blue, red };
    QString name;       // a symbol name, or "MenuBarIcon" for the asset
    Tint tint = Tint::none;
    bool isTemplate = true;
    bool isAsset = false;
    bool operator==(const MenuBarIcon&) const = default;
};

// The tray icon's state over the recording state, Speak and the speech-model download. Main thread;
// iconChanged fires only when the icon really changes.
class MenuBarIconModel : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        DictationActivity dictation = DictationActivity::idle;
        bool isRecording = false;
        bool isPaused = false;
        bool isModelDownloading = false;
    };

    // The symbol name for the state: the first matching of Speak listening, Speak working, paused,
    // recording, downloading, else "waveform.circle".
    static QString iconName(const Inputs& in);
    // The image decision; assetExists says whether the "MenuBarIcon" drawing is available.
    static MenuBarIcon icon(const Inputs& in, bool assetExists);

    MenuBarIconModel(RecordingCoordinator& recording, bool assetExists, QObject* parent = nullptr);
    MenuBarIcon icon() const { return icon_; }
    void setDictationActivity(DictationActivity activity);
    void setDownloadState(const ModelDownloadState& state);

signals:
    void iconChanged();

private:
    void update();

    RecordingCoordinator& recording_;
    bool assetExists_;
    Inputs inputs_;
    MenuBarIcon icon_;
};

// Counts the open windows that want the application to act as a regular one (a task-bar entry);
// on Linux the policy itself is only logged. Main thread.
namespace ActivationPolicyCoordinator {
void acquireRegular();
void release();
int surfaces();
bool isRegular();
} // namespace ActivationPolicyCoordinator

} // namespace kelvara
