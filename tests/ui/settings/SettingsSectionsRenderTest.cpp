// Offscreen renders of the Speak, shortcuts and permissions sections, saved under
// build/test-artifacts/settings for a person to look at, with checks of what each shows.

#include "RecorderHost.h"
#include "SectionsFixture.h"
#include "SettingsRender.h"
#include "ui/settings/PermissionsSectionView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutRecorderView.h"
#include "ui/settings/ShortcutsSectionView.h"
#include "ui/settings/SpeakSectionView.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using M = DictationHotkeyModifier;

namespace {

// Unlike shownTexts, collects all visible labels first and then all visible buttons, buttons with
// empty text included. The list is therefore not in widget order, and the counts taken from it
// include repeats across rows.
QStringList visibleTexts(const QWidget& root)
{
    QStringList texts;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty())
            texts << label->text();
    }
    for (auto* button : root.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&root))
            texts << button->text();
    }
    return texts;
}

DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }

// The three sections stacked with dividers, as the settings tab places them.
struct SectionsPage {
    // The sections and their dividers are parented to page, which owns them, so the three pointers
    // stay valid while this object lives. A divider follows every section, the last one included,
    // with 14 points between items.
    explicit SectionsPage(SectionsFixture& f)
    {
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        speak = new ui::SpeakSectionView(f.speak(), &page);
        shortcuts = new ui::ShortcutsSectionView(f.shortcuts(), &page);
        permissions = new ui::PermissionsSectionView(f.permissions(), &page);
        // The casts give the initializer list one element type.
        for (QWidget* section : {static_cast<QWidget*>(speak), static_cast<QWidget*>(shortcuts), static_cast<QWidget*>(permissions)}) {
            auto* line = new QFrame(&page);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
            column->addWidget(section);
            column->addWidget(line);
        }
    }
    QWidget page;
    ui::SpeakSectionView* speak;
    ui::ShortcutsSectionView* shortcuts;
    ui::PermissionsSectionView* permissions;
};

} // namespace

TEST(SettingsSectionsRender, EverythingGranted)
{
    SectionsFixture f;
    // Trusted accessibility and shortcuts set up before build, so every permission reads granted
    // and both shortcuts read active.
    f.trust.trusted = true;
    f.hotkeys.setup();
    f.build();
    f.speak().setEnabled(true);
    SectionsPage page(f);
    renderSettings(&page.page, QStringLiteral("sections-granted.png"));
    const QStringList texts = visibleTexts(page.page);
    for (const char* expected : {"Speak", "Enable Speak", "Mode", "Cleanup", "Shortcuts", "Speak (hold to talk)",
                                 "Listen (pause / resume)", "Shortcut active", "Permissions", "Mic ✓", "System Audio ✓",
                                 "Accessibility ✓", "Ctrl+Alt", "Alt+Super+P"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_FALSE(texts.contains(QStringLiteral("Request Access")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Shortcut not active")));
}

TEST(SettingsSectionsRender, NothingGrantedWithEveryPane)
{
    SectionsFixture f;
    f.audioProbe.setMicrophoneStatus(MicrophoneAuthorization::notDetermined);
    f.audioProbe.setSystemAudioAuthorized(false);
    // Every settings pane, the on-device model's included, is made openable, so each not-granted
    // row offers "Open Settings".
    f.openable = {PermissionManager::microphoneSettingsURL, PermissionManager::systemAudioSettingsURL,
                  f.accessibility.settingsDeepLinkPath(), SpeakSectionModel::appleIntelligenceSettingsURL};
    f.onDevice = appleIntelligenceAvailability(SystemLanguageModelAvailability::unavailable(
        {SystemLanguageModelUnavailableReason::Kind::appleIntelligenceNotEnabled, QString()}));
    // hotkeys.setup is not called here, so both shortcut rows show their not-registered reasons.
    f.build(); // nothing registered yet: the manager's start-up reasons show
    f.view->onAppActivated();
    // Activation starts the permission probe, and the system-audio answer arrives later. The test
    // waits for it before rendering.
    ASSERT_TRUE(runUntil([&] { return !f.view->sysAudioAuth(); }));
    // Rereads the on-device model's availability, which was set to turned off above, so the
    // cleanup caption gives that reason.
    f.speak().refreshCleanupAvailability();
    SectionsPage page(f);
    processEvents();
    renderSettings(&page.page, QStringLiteral("sections-not-granted.png"));
    const QStringList texts = visibleTexts(page.page);
    for (const char* expected : {"Not set", "Not granted", "Off", "Request Access", "Open Settings", "Refresh",
                                 "Shortcut not active", "Speak shortcut isn't registered yet.",
                                 "Listen shortcut isn't registered yet.", "Open Settings",
                                 "Cleanup unavailable. The on-device language model is turned off. Turn it on in your desktop's settings."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
}

TEST(SettingsSectionsRender, NothingGrantedWithoutSettingsPanesAsOnABareDesktop)
{
    SectionsFixture f;
    f.audioProbe.setMicrophoneStatus(MicrophoneAuthorization::restricted);
    f.audioProbe.setSystemAudioAuthorized(false);
    f.hotkeys.setup();
    f.build();
    f.view->onAppActivated();
    ASSERT_TRUE(runUntil([&] { return !f.view->sysAudioAuth(); }));
    SectionsPage page(f);
    processEvents();
    // Only the permissions section is rendered. With no openable panes no row offers "Open
    // Settings", a restricted microphone shows "Restricted" with no request button, and
    // Accessibility keeps the only "Request Access".
    renderSettings(page.permissions, QStringLiteral("permissions-no-panes.png"));
    const QStringList texts = visibleTexts(*page.permissions);
    EXPECT_FALSE(texts.contains(QStringLiteral("Open Settings")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Restricted")));
    EXPECT_EQ(texts.count(QStringLiteral("Request Access")), 1) << "Accessibility's only";

    // Request Access on the Accessibility row, granted: the row collapses to one line.
    f.trust.requestGrants = true;
    auto* request = page.permissions->findChild<QWidget*>(QStringLiteral("Accessibility"))->findChild<QPushButton*>(QStringLiteral("Request Access"));
    ASSERT_TRUE(request);
    request->click();
    processEvents();
    EXPECT_TRUE(visibleTexts(*page.permissions).contains(QStringLiteral("Accessibility ✓")));
}

TEST(SettingsSectionsRender, CleanupCaptions)
{
    SectionsFixture f;
    f.hotkeys.setup();
    f.build();
    ui::SpeakSectionView view(f.speak());
    // LM Studio is chosen and its reachability probe is answered as unreachable, giving that
    // caption without an "Open Settings" button.
    f.engine = NotesEngine::lmStudio;
    f.view->onAppear();
    f.answerProbe(false);
    renderSettings(&view, QStringLiteral("speak-caption-lm-studio.png"));
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Cleanup unavailable. LM Studio not reachable.")));
    EXPECT_FALSE(visibleTexts(view).contains(QStringLiteral("Open Settings")));

    // On Linux the on-device model is never eligible; its settings pane does not exist here.
    f.engine = NotesEngine::appleOnDevice;
    // A device that is not eligible gives its own caption. Heavy cleanup is set so the caption
    // applies, and no settings pane is offered.
    f.onDevice = appleIntelligenceAvailability(SystemLanguageModelAvailability::unavailable(
        {SystemLanguageModelUnavailableReason::Kind::deviceNotEligible, QString()}));
    f.view->onAppear();
    f.speak().setCleanupAggressiveness(DictationCleanupAggressiveness::heavy);
    renderSettings(&view, QStringLiteral("speak-caption-on-device.png"));
    EXPECT_FALSE(visibleTexts(view).contains(QStringLiteral("Open Settings")));

    // Picking a segment saves at once.
    view.findChild<QWidget*>(QStringLiteral("cleanupLevel"))->findChildren<QPushButton*>().at(0)->click();
    EXPECT_EQ(f.dictationStore.load().cleanupAggressiveness, DictationCleanupAggressiveness::off);
    EXPECT_FALSE(visibleTexts(view).join(QLatin1Char('|')).contains(QStringLiteral("Cleanup unavailable")));
    // Segment 1 of the mode control saves Toggle.
    view.findChild<QWidget*>(QStringLiteral("speakMode"))->findChildren<QPushButton*>().at(1)->click();
    EXPECT_EQ(f.dictationStore.load().activationMode, DictationActivationMode::toggle);
}

// With a shortcut of modifiers alone, Toggle does not change what the keys do: the Mode row says so.
TEST(SettingsSectionsRender, TheModeRowSaysAModifierOnlyShortcutIsHeldToTalk)
{
    SectionsFixture f;
    f.hotkeys.setup();
    f.build();
    f.speak().setEnabled(true);
    // Toggle is chosen while the shortcut is modifiers alone, which makes the Mode row show its
    // note.
    f.speak().setActivationMode(DictationActivationMode::toggle);
    ui::SpeakSectionView view(f.speak());
    const QString held =
        QStringLiteral("A shortcut of modifiers alone (Ctrl+Alt) always works as Hold to Talk; Toggle needs a shortcut with a key.");
    EXPECT_TRUE(visibleTexts(view).contains(held)) << visibleTexts(view).join('|').toStdString();
    renderSettings(&view, QStringLiteral("speak-mode-modifier-only-toggle.png"));

    // Once the shortcut has a key, Toggle takes effect and the note is gone.
    f.shortcuts().applyDictationHotkey(hk("d", {M::control, M::option}));
    EXPECT_FALSE(visibleTexts(view).join('|').contains(QStringLiteral("Hold to Talk;")));
    renderSettings(&view, QStringLiteral("speak-mode-key-toggle.png"));
}

TEST(SettingsSectionsRender, ShortcutsWhileRecordingAndAfterEachRefusal)
{
    SectionsFixture f;
    f.hotkeys.setup();
    f.build();
    f.shortcuts().applyDictationHotkey(hk("d", {M::shift, M::command}));
    f.speak().setActivationMode(DictationActivationMode::toggle);
    ui::ShortcutsSectionView view(f.shortcuts());
    // The toggle row's button starts recording. Since the mode is Toggle, the row is labelled
    // "Speak (toggle)".
    view.findChild<QPushButton*>(QStringLiteral("toggle"))->click();
    renderSettings(&view, QStringLiteral("shortcuts-recording.png"));
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Recording…")));
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Speak (toggle)")));
    QTest::keyClick(&view, Qt::Key_Escape);

    // A standalone recorder whose validation answer is set per case through host.answer.
    RecorderHost host;
    host.model.setCurrent(hk("d", {M::shift, M::command}));
    ui::ShortcutRecorderView recorder(host.model);
    const std::pair<DictationHotkeyValidation, const char*> refusals[] = {
        {DictationHotkeyValidation::noModifier, "refusal-no-modifier.png"},
        {DictationHotkeyValidation::needsTwoModifiers, "refusal-needs-two-modifiers.png"},
        {DictationHotkeyValidation::unsupportedKey, "refusal-unsupported-key.png"},
        {DictationHotkeyValidation::collision, "refusal-collision.png"},
        {DictationHotkeyValidation::needsKey, "refusal-needs-key.png"},
    };
    for (const auto& [answer, file] : refusals) {
        host.answer = answer;
        // Each case records anew and presses Meta+J. The host refuses with the scripted answer, so
        // nothing is accepted and the current shortcut stays.
        host.model.startRecording();
        QTest::keyClick(&recorder, Qt::Key_J, Qt::MetaModifier);
        renderSettings(&recorder, QString::fromLatin1(file));
        // The picture shows the rule's own text for this refusal, and the shortcut stays.
        const auto text = ShortcutRecorderModel::refusalText(
            answer, QStringLiteral("Alt+Super+P is reserved for Listen pause / resume. Pick a different combination."));
        ASSERT_TRUE(text && !text->isEmpty()) << file;
        EXPECT_TRUE(visibleTexts(recorder).contains(*text)) << file << ": " << visibleTexts(recorder).join(u'|').toStdString();
        EXPECT_TRUE(host.accepted.empty()) << file;
    }
    host.model.startRecording();
    // A key without a character is expected to show the recorder's unsupported-key text, whatever
    // host.answer still holds from the loop.
    QTest::keyClick(&recorder, Qt::Key_F5, Qt::MetaModifier);
    renderSettings(&recorder, QStringLiteral("refusal-key-without-character.png"));
    EXPECT_TRUE(visibleTexts(recorder).contains(ShortcutRecorderModel::unsupportedKeyText()))
        << visibleTexts(recorder).join(u'|').toStdString();
}

TEST(SettingsSectionsRender, ReasonLines)
{
    SectionsFixture f;
    DictationSettings settings = DictationSettings::defaultSettings();
    // Speak and Listen are saved with the same combination, so the Speak row explains the conflict
    // and exactly one row stays active.
    settings.hotkey = hk("k", {M::shift, M::command});
    f.dictationStore.save(settings);
    f.pauseStore.save(hk("k", {M::shift, M::command}));
    f.hotkeys.setup();
    f.build();
    ui::ShortcutsSectionView view(f.shortcuts());
    renderSettings(&view, QStringLiteral("shortcuts-reason.png"));
    const QStringList texts = visibleTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Speak shortcut conflicts with Shift+Super+K (Listen pause / resume).")));
    EXPECT_EQ(texts.count(QStringLiteral("Shortcut not active")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Shortcut active")), 1);
}

TEST(SettingsSectionsRender, ShortcutRowsOnWayland)
{
    // A desktop portal: asked, then answered with the trigger the desktop chose.
    {
        SectionsFixture f;
        // The registrar answers only when told, so both rows read "Registering…" until each
        // purpose is answered with the trigger the desktop chose.
        f.registrar.setAnswersLater(true);
        DictationSettings settings = DictationSettings::defaultSettings();
        settings.hotkey = hk("s", {M::control, M::shift});
        f.dictationStore.save(settings);
        f.hotkeys.setup();
        f.build();
        ui::ShortcutsSectionView view(f.shortcuts());
        renderSettings(&view, QStringLiteral("shortcuts-wayland-registering.png"));
        EXPECT_EQ(visibleTexts(view).count(QStringLiteral("Registering…")), 2);
        f.registrar.answer(HotkeyManager::speakPurpose().id, {true, QStringLiteral("Ctrl+Alt+S")});
        f.registrar.answer(HotkeyManager::listenPurpose().id, {true, QStringLiteral("Ctrl+Alt+P")});
        renderSettings(&view, QStringLiteral("shortcuts-wayland-bound.png"));
        // The Speak row names the trigger the desktop bound, Ctrl+Alt+S, rather than the
        // combination that was asked for.
        EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Your desktop bound this shortcut to Ctrl+Alt+S.")));
        EXPECT_EQ(visibleTexts(view).count(QStringLiteral("Shortcut active")), 2);
    }
    // No shortcut service at all: the rows name the commands to bind.
    {
        SectionsFixture f;
        // No service, every registration refused as unsupported, and no modifier-key source. Both
        // rows then fall back to naming the commands to bind.
        f.registrar.setHasService(false);
        f.registrar.refuseAll(HotkeyRefusal::unsupported);
        f.modifierKeys.setAvailable(false);
        f.hotkeys.setup();
        f.build();
        ui::ShortcutsSectionView view(f.shortcuts());
        renderSettings(&view, QStringLiteral("shortcuts-wayland-no-service.png"));
        EXPECT_EQ(visibleTexts(view).filter(QStringLiteral("no global-shortcut service")).size(), 2);
    }
}

TEST(SettingsSectionsRender, InTheSettingsView)
{
    SectionsFixture f;
    f.audioProbe.setSystemAudioAuthorized(false);
    f.hotkeys.setup();
    f.build();
    ui::SettingsView view(*f.view);
    // This render shows the view, and showing counts as an appearance, so the system-audio probe
    // starts. The wait and the second render capture its answer.
    renderSettings(&view, QStringLiteral("settings-view-speak-shortcuts-permissions.png"));
    ASSERT_TRUE(runUntil([&] { return !f.view->sysAudioAuth(); })) << "showing the view is an appearance";
    processEvents();
    const QStringList texts = visibleTexts(view);
    for (const char* expected : {"Speak", "Shortcuts", "Permissions", "Not granted"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    renderSettings(&view, QStringLiteral("settings-view-after-appear.png"));
}
