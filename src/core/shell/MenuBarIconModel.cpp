/*
 * Maps the recording and pause state, Speak activity and the model download to the tray icon,
 * recomputing it when the coordinator's signals fire or a setter pushes new input. Also keeps a
 * file-wide count of windows that want a regular application policy.
 */
#include "core/shell/MenuBarIconModel.h"

#include "core/capture/RecordingCoordinator.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcActivation, "com.kelvara.activation")

namespace kelvara {

QString MenuBarIconModel::iconName(const Inputs& in)
{
    // Speak comes first, so dictating during a recording shows the Speak icon, not the recording
    // one.
    if (in.dictation == DictationActivity::listening)
        return QStringLiteral("mic.circle.fill");
    if (in.dictation == DictationActivity::transcribing || in.dictation == DictationActivity::inserting)
        return QStringLiteral("text.bubble.fill");
    if (in.isPaused)
        return QStringLiteral("pause.circle.fill");
    if (in.isRecording)
        return QStringLiteral("record.circle.fill");
    if (in.isModelDownloading)
        return QStringLiteral("arrow.down.circle");
    return QStringLiteral("waveform.circle");
}

MenuBarIcon MenuBarIconModel::icon(const Inputs& in, bool assetExists)
{
    const bool dictationActive = DictationActivityText::isActiveMenuBarState(in.dictation);
    const bool recordingActive = in.isRecording && !in.isPaused;
    // The drawn asset is used only when nothing at all goes on and the asset exists; otherwise a
    // symbol is chosen.
    if (!in.isRecording && !in.isPaused && !dictationActive && !in.isModelDownloading && assetExists)
        return MenuBarIcon{QStringLiteral("MenuBarIcon"), MenuBarIcon::Tint::none, true, true};
    MenuBarIcon result{iconName(in), MenuBarIcon::Tint::none, true, false};
    // Blue for Speak wins over red. A paused recording, or a download, keeps the untinted
    // template.
    if (dictationActive) {
        result.tint = MenuBarIcon::Tint::blue;
        result.isTemplate = false;
    } else if (recordingActive) {
        result.tint = MenuBarIcon::Tint::red;
        result.isTemplate = false;
    }
    return result;
}

MenuBarIconModel::MenuBarIconModel(RecordingCoordinator& recording, bool assetExists, QObject* parent)
    : QObject(parent), recording_(recording), assetExists_(assetExists)
{
    connect(&recording_, &RecordingCoordinator::isRecordingChanged, this, &MenuBarIconModel::update);
    connect(&recording_, &RecordingCoordinator::isPausedChanged, this, &MenuBarIconModel::update);
    update();
}

void MenuBarIconModel::setDictationActivity(DictationActivity activity)
{
    inputs_.dictation = activity;
    update();
}

void MenuBarIconModel::setDownloadState(const ModelDownloadState& state)
{
    inputs_.isModelDownloading = state.kind() == ModelDownloadState::Kind::downloading;
    update();
}

void MenuBarIconModel::update()
{
    inputs_.isRecording = recording_.isRecording();
    inputs_.isPaused = recording_.isPaused();
    const MenuBarIcon next = icon(inputs_, assetExists_);
    // The default icon_ has an empty name, so the constructor's first update always stores and
    // announces the icon.
    if (next == icon_ && !icon_.name.isEmpty())
        return;
    icon_ = next;
    emit iconChanged();
}

namespace ActivationPolicyCoordinator {
namespace {
// Shared by every caller in the process; reached only through the functions below.
int surfaceCount = 0;
bool regular = false;
const char* policyName() { return regular ? "regular" : "accessory"; }
} // namespace

void acquireRegular()
{
    ++surfaceCount;
    regular = true;
    qCInfo(lcActivation, "acquire → %s (surfaces=%d)", policyName(), surfaceCount);
}

void release()
{
    const int before = surfaceCount;
    // The count never goes below zero. Regular ends when the last surface is released: after two
    // acquires, one release leaves 1 and regular, and a second release leaves 0 and accessory.
    surfaceCount = before > 0 ? before - 1 : 0;
    if (before <= 1)
        regular = false;
    qCInfo(lcActivation, "release → %s (surfaces=%d)", policyName(), surfaceCount);
}

int surfaces() { return surfaceCount; }
bool isRegular() { return regular; }
} // namespace ActivationPolicyCoordinator

} // namespace kelvara
