#pragma once

#include <QWidget>

#include <array>

class QVBoxLayout;

namespace kelvara {
class SettingsViewModel;
}

namespace kelvara::ui {

// The settings sections, in the order the tab stacks them.
enum class SettingsSection {
    recording,
    meetingDetection,
    consentNotice,
    speak,
    shortcuts,
    permissions,
    transcription,
    dictionary,
    folders,
    feedback,
};
constexpr int settingsSectionCount = 10;

// The Settings tab's content: one column of sections over SettingsViewModel, 14 px apart, with
// dividers between the groups. The popover's scroll area scrolls it (scrollable() wraps it in one
// of its own where it stands alone). Showing it is the model's appear; the application becoming
// active is its activation.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsViewModel& model, QWidget* parent = nullptr);

    SettingsViewModel& model() const { return model_; }
    // The place of one section; empty until a widget is set. A section with nothing in it takes no
    // room, nor does the divider before it.
    QWidget* slot(SettingsSection section) const { return slots_[std::size_t(section)]; }
    // Puts widget (taking ownership) into the section's place, replacing what was there.
    void setSectionWidget(SettingsSection section, QWidget* widget);

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsViewModel& model_;
    std::array<QWidget*, settingsSectionCount> slots_{};
    // The divider standing before a section, if any.
    std::array<QWidget*, settingsSectionCount> dividers_{};
};

} // namespace kelvara::ui
