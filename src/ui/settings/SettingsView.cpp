/*
 * Builds the Settings tab as one column with a fixed place for every SettingsSection, in enum
 * order. Some places have a divider before them. Every place, and its divider, stays hidden until
 * setSectionWidget gives it a widget. The constructor then fills each place with its section view.
 * The recording view is added only when the services provide microphones. Application activation
 * is forwarded to the model's onAppActivated, and the view's own non-spontaneous show events are
 * forwarded to onAppear.
 */
#include "ui/settings/SettingsView.h"

#include "core/settings/SettingsViewModel.h"
#include "ui/settings/PermissionsSectionView.h"
#include "ui/settings/SettingsSections.h"
#include "ui/settings/ShortcutsSectionView.h"
#include "ui/settings/SpeakSectionView.h"
#include "ui/shell/ShellStyle.h"

#include <QFrame>
#include <QGuiApplication>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kelvara::ui {

namespace {
// Sections that have a divider before them.
bool dividedFromPrevious(SettingsSection section)
{
    // Recording, meeting detection, consent notice and dictionary have no divider. So the first
    // three form one group, and dictionary sits directly under transcription with no line between
    // them.
    switch (section) {
    case SettingsSection::speak:
    case SettingsSection::shortcuts:
    case SettingsSection::permissions:
    case SettingsSection::transcription:
    case SettingsSection::folders:
    case SettingsSection::feedback:
        return true;
    default:
        return false;
    }
}
} // namespace

SettingsView::SettingsView(SettingsViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("settingsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Casting i back to SettingsSection assumes settingsSectionCount equals the number of enum
    // entries and that they run 0 to count - 1 in order.
    for (int i = 0; i < settingsSectionCount; ++i) {
        const auto section = SettingsSection(i);
        if (dividedFromPrevious(section)) {
            // A section without a divider leaves its dividers_ entry null, because the array is
            // value-initialised. Later code checks for null before touching it.
            dividers_[i] = ShellStyle::divider(this);
            column->addWidget(dividers_[i]);
        }
        auto* place = new QWidget(this);
        auto* inner = new QVBoxLayout(place);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        slots_[i] = place;
        column->addWidget(place);
        // Hidden from the start, so a section that never gets a widget takes no room in the
        // column's 14 px spacing.
        place->setVisible(false);
        if (dividers_[i])
            dividers_[i]->setVisible(false);
    }

    // The views are created without a parent. setSectionWidget reparents each one to its slot,
    // which then owns it.
    setSectionWidget(SettingsSection::speak, new SpeakSectionView(model_.speak()));
    setSectionWidget(SettingsSection::shortcuts, new ShortcutsSectionView(model_.shortcuts()));
    setSectionWidget(SettingsSection::permissions, new PermissionsSectionView(model_.permissions()));
    // Without a MicrophoneManager the recording slot stays empty and hidden. Recording has no
    // divider, so nothing else shows for it.
    if (MicrophoneManager* mics = model_.services().mics)
        setSectionWidget(SettingsSection::recording, new RecordingSectionView(*mics));
    setSectionWidget(SettingsSection::meetingDetection, new DetectionSectionView(model_.detection()));
    setSectionWidget(SettingsSection::consentNotice, new ConsentSectionView(model_.consent()));
    setSectionWidget(SettingsSection::transcription, new TranscriptionSectionView(model_.speechModel()));
    setSectionWidget(SettingsSection::dictionary, new DictionarySectionView(model_.dictionary()));
    setSectionWidget(SettingsSection::folders, new FoldersSectionView(model_.folders()));
    setSectionWidget(SettingsSection::feedback, new FeedbackSectionView(model_.feedback()));

    // this is the connection's context object, so the lambda is disconnected when the view is
    // destroyed. Only the switch to ApplicationActive reaches the model; becoming inactive or
    // hidden is ignored.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_.onAppActivated();
    });
}

void SettingsView::setSectionWidget(SettingsSection section, QWidget* widget)
{
    const auto i = std::size_t(section);
    QLayout* inner = slots_[i]->layout();
    // takeAt(0) is repeated until it returns null, which empties the slot's layout whatever it
    // held.
    while (QLayoutItem* item = inner->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    // Passing nullptr just clears the section. For example, setSectionWidget(folders, nullptr)
    // removes the folders view and hides both its slot and its divider.
    if (widget) {
        widget->setParent(slots_[i]);
        inner->addWidget(widget);
    }
    // The slot and its divider always share the same visibility, so a divider never stands before
    // an empty place.
    slots_[i]->setVisible(widget != nullptr);
    if (dividers_[i])
        dividers_[i]->setVisible(widget != nullptr);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The tab being selected and the popover opening on it both come as our own show events; a
    // window system's re-show of a window that never hid does not count.
    if (!event->spontaneous())
        model_.onAppear();
}

} // namespace kelvara::ui
