/*
 * Tests the Speak section model: the caption shown when clean-up can't run, the link to the system
 * settings pane, how each control saves the dictation record, and the mode caption for a
 * modifier-only shortcut. Probes of the local model server queue in the fixture's pendingProbes,
 * and answerProbe answers them in the order they were asked. Only the answer to the latest probe
 * counts, and an answer that arrives after the engine has changed or clean-up is off is dropped. A
 * last group checks isLMStudioReachable against a fake HTTP server using a real database.
 */
#include "SectionsFixture.h"

#include "FakeLMStudioServer.h"
#include "core/store/AIProvider.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace kelvara;
using Level = DictationCleanupAggressiveness;

namespace {

// Caption shown when a server probe answers false.
const QString kUnreachable = QStringLiteral("Cleanup unavailable. LM Studio not reachable.");

// Marks the on-device model as unavailable for the given reason kind; the description matters only
// for Kind::other.
AppleIntelligenceAvailability onDevice(SystemLanguageModelUnavailableReason::Kind kind, const char* description = "")
{
    return appleIntelligenceAvailability(SystemLanguageModelAvailability::unavailable({kind, QString::fromUtf8(description)}));
}

class SpeakSectionTest : public ::testing::Test {
protected:
    // As in the shortcuts tests, the hotkeys are set up before build so the view starts with
    // registered state.
    SpeakSectionTest()
    {
        f.hotkeys.setup();
        f.build();
    }
    SpeakSectionModel& speak() { return f.speak(); }
    test::SectionsFixture f;
};

} // namespace

TEST_F(SpeakSectionTest, OnDeviceCaptionNamesTheModelsReasonAndOffersItsSettingsOnlyWhereTheyExist)
{
    using Kind = SystemLanguageModelUnavailableReason::Kind;
    struct Case {
        AppleIntelligenceAvailability availability;
        std::optional<QString> caption;
    };
    const Case cases[] = {
        {AppleIntelligenceAvailability::available(), std::nullopt},
        {onDevice(Kind::appleIntelligenceNotEnabled),
         QStringLiteral("Cleanup unavailable. The on-device language model is turned off. Turn it on in your desktop's settings.")},
        {onDevice(Kind::deviceNotEligible),
         QStringLiteral("Cleanup unavailable. No language model on this computer. A local LM Studio server can do this instead.")},
        {onDevice(Kind::other, "Not available in this Region"),
         QStringLiteral("Cleanup unavailable. The on-device language model is unavailable in your current region.")},
    };
    for (const Case& c : cases) {
        f.onDevice = c.availability;
        for (const bool paneExists : {false, true}) {
            // openable lists the URLs that can be opened; the link shows only when the settings
            // pane is openable and a caption is shown.
            f.openable = paneExists ? QStringList{SpeakSectionModel::appleIntelligenceSettingsURL} : QStringList{};
            speak().refreshCleanupAvailability();
            EXPECT_EQ(speak().cleanupUnavailableCaption(), c.caption);
            EXPECT_EQ(speak().showsOpenSettingsLink(), paneExists && c.caption.has_value()) << c.caption.value_or("none").toStdString();
        }
    }
    // The on-device path never queues a probe.
    EXPECT_TRUE(f.pendingProbes.empty()) << "the on-device model is never probed over the network";
    speak().openSettingsLink();
    EXPECT_EQ(f.opened, QStringList{SpeakSectionModel::appleIntelligenceSettingsURL});
}

TEST_F(SpeakSectionTest, LMStudioCaptionFollowsTheServersAnswer)
{
    f.engine = NotesEngine::lmStudio;
    // With the local server chosen, onAppear queues one probe.
    f.view->onAppear(); // reads the engine and asks
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt) << "nothing is shown before the answer";
    // answerProbe answers the oldest pending probe.
    f.answerProbe(false);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), kUnreachable);
    EXPECT_FALSE(speak().showsOpenSettingsLink());

    speak().refreshCleanupAvailability();
    f.answerProbe(true);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt);

    // Only the latest question counts: a slow answer to an earlier one is dropped, whatever it says.
    speak().refreshCleanupAvailability();
    speak().refreshCleanupAvailability();
    f.answerProbe(false);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt) << "an answer to an earlier question";
    f.answerProbe(false);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), kUnreachable);
    speak().refreshCleanupAvailability();
    speak().refreshCleanupAvailability();
    f.answerProbe(true);
    // A stale true is dropped just as a stale false is, so the caption stays.
    EXPECT_EQ(speak().cleanupUnavailableCaption(), kUnreachable) << "an answer to an earlier question";
    f.answerProbe(true);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt);
}

TEST_F(SpeakSectionTest, OffClearsTheCaptionAtOnceAndALateAnswerKeepsItEmpty)
{
    f.engine = NotesEngine::lmStudio;
    f.view->onAppear();
    f.answerProbe(false);
    ASSERT_EQ(speak().cleanupUnavailableCaption(), kUnreachable);

    // With the local engine chosen, choosing heavy clean-up queues one probe.
    speak().setCleanupAggressiveness(Level::heavy); // asks again
    ASSERT_EQ(f.pendingProbes.size(), 1u);
    // Off clears the caption at once, and the pending probe's answer is ignored afterwards.
    speak().setCleanupAggressiveness(Level::off);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt) << "cleared without waiting for the server";
    f.answerProbe(false);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt);
}

TEST_F(SpeakSectionTest, AnAnswerForAnEngineNoLongerChosenIsDropped)
{
    f.engine = NotesEngine::lmStudio;
    f.view->onAppear();

    // The first onAppear's probe is still pending; the second onAppear computes the on-device
    // caption without a probe.
    f.engine = NotesEngine::appleOnDevice;
    f.onDevice = onDevice(SystemLanguageModelUnavailableReason::Kind::modelNotReady);
    f.view->onAppear();
    const auto onDeviceCaption =
        QStringLiteral("Cleanup unavailable. The on-device language model is unavailable or still downloading.");
    ASSERT_EQ(speak().cleanupUnavailableCaption(), onDeviceCaption);
    // The probe left from the local engine answers after the switch and is ignored.
    f.answerProbe(false);
    EXPECT_EQ(speak().cleanupUnavailableCaption(), onDeviceCaption);
}

TEST_F(SpeakSectionTest, EveryControlSavesTheWholeRecordAndDropsStrayKeys)
{
    // A key outside allKeys; every save must remove it.
    const QString stray = QStringLiteral("kelvara.dictation.legacyHotkey");
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"enable", [&] { speak().setEnabled(true); }},
        {"mode", [&] { speak().setActivationMode(DictationActivationMode::toggle); }},
        {"heavy clean-up", [&] { speak().setCleanupAggressiveness(Level::heavy); }},
    };
    for (const auto& [name, edit] : edits) {
        // Clearing before each edit means the presence of every key proves that this edit wrote
        // it.
        f.defaults.clear();
        f.defaults.setString(stray, QStringLiteral("x"));
        edit();
        EXPECT_FALSE(f.defaults.contains(stray)) << name;
        for (const QString& key : DictationSettingsStore::allKeys())
            EXPECT_TRUE(f.defaults.contains(key)) << name << " " << key.toStdString();
        // The stored record equals the model's in-memory settings.
        EXPECT_EQ(f.dictationStore.load(), speak().dictationSettings()) << name;
    }
    // The edits accumulate in the model, so the final record holds all three.
    const DictationSettings stored = f.dictationStore.load();
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_EQ(stored.activationMode, DictationActivationMode::toggle);
    EXPECT_EQ(stored.cleanupAggressiveness, Level::heavy);
    // Aggressiveness is stored by its string name.
    EXPECT_EQ(f.defaults.stringValue(DictationSettingsStore::Keys::cleanupAggressiveness), QStringLiteral("heavy"));
    EXPECT_EQ(DictationHotkey::fromJsonBytes(f.defaults.data(DictationSettingsStore::Keys::hotkey)), DictationHotkey::controlOption())
        << "the unchanged shortcut is written too";
}

TEST_F(SpeakSectionTest, ASaveCopiesTheShortcutManagersStateWithoutRegisteringAgain)
{
    // A separate fixture built before setup, to see the state from before any registration.
    test::SectionsFixture fresh; // nothing registered yet
    fresh.build();
    EXPECT_EQ(fresh.view->dictationHotkeyState().reason, QStringLiteral("Speak shortcut isn't registered yet."));
    fresh.hotkeys.setup();
    // The call count taken here is unchanged after the save, so the save made no new registration.
    const int calls = fresh.registrar.registrationCalls();
    fresh.speak().setActivationMode(DictationActivationMode::toggle);
    // After setup, the save copies the manager's now-registered state into the view.
    EXPECT_TRUE(fresh.view->dictationHotkeyState().isRegistered);
    EXPECT_EQ(fresh.view->dictationHotkeyState().reason, std::nullopt);
    EXPECT_EQ(fresh.registrar.registrationCalls(), calls);
}

TEST_F(SpeakSectionTest, ModeAndSwitchDoNotRecomputeTheCaption)
{
    // Availability changes after build without a refresh.
    f.onDevice = onDevice(SystemLanguageModelUnavailableReason::Kind::appleIntelligenceNotEnabled);
    speak().setEnabled(true);
    speak().setActivationMode(DictationActivationMode::toggle);
    // Enabling and changing the mode save without recomputing, so no caption appears although the
    // model is unavailable.
    EXPECT_EQ(speak().cleanupUnavailableCaption(), std::nullopt);
    speak().setCleanupAggressiveness(Level::light);
    // Changing aggressiveness recomputes the caption; the on-device engine needs no probe.
    EXPECT_TRUE(speak().cleanupUnavailableCaption().has_value());
}

// A shortcut of modifiers alone begins Speak on the press and ends it on the release in either
// mode: a tap is a session too short to say anything. The Mode row says so while such a shortcut
// is chosen, in both modes, and the caption follows the shortcut as it changes.
TEST_F(SpeakSectionTest, TheModeRowSaysAModifierOnlyShortcutIsAlwaysHoldToTalk)
{
    using M = DictationHotkeyModifier;
    struct Case {
        const char* name;
        DictationHotkey hotkey;
        std::optional<QString> caption;
    };
    const Case cases[] = {
        {"the default", DictationHotkey::controlOption(),
         QStringLiteral("A shortcut of modifiers alone (Ctrl+Alt) always works as Hold to Talk; Toggle needs a shortcut with a key.")},
        {"three modifiers", DictationHotkey(QString(), {M::control, M::shift, M::command}),
         QStringLiteral("A shortcut of modifiers alone (Ctrl+Shift+Super) always works as Hold to Talk; Toggle needs a shortcut with a key.")},
        {"a key", DictationHotkey(QStringLiteral("d"), {M::control, M::option}), std::nullopt},
    };
    for (const Case& c : cases) {
        // The shortcut is applied first, then the caption is checked under every mode.
        f.shortcuts().applyDictationHotkey(c.hotkey);
        for (const auto mode : allDictationActivationModes()) {
            speak().setActivationMode(mode);
            // value_or("none") lets a missing caption compare as a string, so a failure prints
            // both sides.
            EXPECT_EQ(speak().modeCaption().value_or("none").toStdString(), c.caption.value_or("none").toStdString())
                << c.name << " " << toString(mode).toStdString();
        }
    }
}

namespace {

// An active custom provider whose base URL points at the given server.
AIProvider lmStudioProvider(const QUrl& base)
{
    AIProvider p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("LM Studio");
    p.type = ProviderType::custom;
    p.model_name = QStringLiteral("qwen3-8b");
    p.base_url = base.toString();
    p.is_active = true;
    return p;
}

// A single write: sets the engine in the settings row and replaces every provider with one active
// provider at the given URL.
void configure(DatabaseManager& manager, NotesEngine engine, const QUrl& base)
{
    manager.database()->write([&](SQLite::Database& db) {
        AppSetting setting = AppSetting::load(db);
        setting.notesEngine = engine;
        setting.save(db);
        // Deleting first leaves exactly one provider row.
        db.exec("DELETE FROM ai_providers");
        lmStudioProvider(base).insert(db);
    });
}

bool reachable(DatabaseManager& manager)
{
    // offMainThread runs the probe away from the main thread and returns its result.
    return test::offMainThread([&] { return SpeakSectionModel::isLMStudioReachable(manager); });
}

} // namespace

TEST(LMStudioReachability, AnyAnswerBelow500FromTheConfiguredServerCounts)
{
    test::FakeLMStudioServer server;
    DatabaseManager manager(test::makeTempDir(QStringLiteral("db")));
    // Before initializeDatabase the answer is false.
    EXPECT_FALSE(reachable(manager)) << "no open database";
    manager.initializeDatabase();

    int status = 200;
    // The handler reads status by reference, so each change to status sets the next reply.
    server.setHandler([&](const test::FakeLMStudioServer::Request&) { return test::FakeLMStudioServer::Reply(status); });
    configure(manager, NotesEngine::lmStudio, server.baseURL());
    // Replies of 200, 404 and 499 all count as reachable; 500 does not.
    for (const int answer : {200, 404, 499}) {
        status = answer;
        EXPECT_TRUE(reachable(manager)) << answer;
    }
    status = 500;
    EXPECT_FALSE(reachable(manager));
    ASSERT_FALSE(server.requests().empty());
    // The probe requests the /v1/models path.
    EXPECT_EQ(server.requests().back().path, QByteArray("/v1/models"));

    configure(manager, NotesEngine::appleOnDevice, server.baseURL());
    // Request count before the on-device check; if it is unchanged afterwards, no request was
    // sent.
    const size_t asked = server.requests().size();
    EXPECT_FALSE(reachable(manager)) << "the on-device engine has no server to ask";
    EXPECT_EQ(server.requests().size(), asked);

    // Binds a free localhost port and then closes it, so the configured URL has nothing listening.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    configure(manager, NotesEngine::lmStudio, QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)));
    EXPECT_FALSE(reachable(manager)) << "nothing listens";
}
