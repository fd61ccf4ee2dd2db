/*
 * Tests the settings view model's lifecycle through SettingsFixture, which logs each collaborator
 * read in order so a test can compare the whole sequence that onAppear or onAppActivated produces.
 * The system-audio check runs on a task pool thread and blocks in HeldChecks until the test
 * answers it. That lets a test choose the order in which answers complete and see which one the
 * model keeps. One test destroys the model while its check is still held and confirms the answer
 * never touches its storage. Another builds the fixture with the database left closed.
 */
#include "SettingsTestSupport.h"

#include "core/common/TaskPool.h"
#include "support/TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Each test gets its own fixture, so the database, defaults and read log start fresh every time.
class SettingsLifecycle : public ::testing::Test {
protected:
    SettingsFixture f;
};

} // namespace

TEST_F(SettingsLifecycle, AppearReadsEveryOwnerInOrderAndActivationOnlyPermissionsAndShortcuts)
{
    auto model = f.makeModel();
    // Clearing after construction leaves only the reads that onAppear itself makes.
    f.clearReads();

    model->onAppear();
    EXPECT_EQ(f.reads(), (QStringList{"projects", "dictationSettings", "accessibility", "dictationHotkeyState", "pauseRegistered",
                                      "pauseHotkey", "pauseHotkeyState", "browser", "engine", "micStatus"}));

    f.clearReads();
    f.micStatus = MicrophoneAuthorization::denied;
    model->onAppActivated();
    // No folders, Speak settings or engine; the browser status last.
    EXPECT_EQ(f.reads(), (QStringList{"accessibility", "dictationHotkeyState", "pauseRegistered", "pauseHotkey", "pauseHotkeyState",
                                      "micStatus", "browser"}));
    EXPECT_EQ(model->micStatus(), MicrophoneAuthorization::denied);
    // onAppear and onAppActivated each start one system-audio check, so two are held here.
    EXPECT_TRUE(runUntil([&] { return f.systemAudio.started() == 2; }));
}

TEST_F(SettingsLifecycle, SystemAudioReadsTrueUntilAnsweredAndTheLastCheckToCompleteWins)
{
    auto model = f.makeModel();
    // Before any check has answered, the model reports system audio as authorised.
    EXPECT_TRUE(model->sysAudioAuth());
    model->onAppear();
    model->onAppActivated();
    ASSERT_TRUE(runUntil([&] { return f.systemAudio.started() == 2; }));
    EXPECT_TRUE(model->sysAudioAuth());

    // The later check answers first; the earlier one completes last and decides.
    f.systemAudio.answer(1, true);
    // Waits until the answered check's task has finished and only the held one is still running;
    // processEvents then delivers whatever result was queued.
    ASSERT_TRUE(runUntil([&] { return taskPool().activeThreadCount() <= 1; }));
    processEvents();
    EXPECT_TRUE(model->sysAudioAuth());
    f.systemAudio.answer(0, false);
    // The earlier check completes last, and its false is what the model ends up with: the result
    // follows completion order, not start order.
    ASSERT_TRUE(runUntil([&] { return !model->sysAudioAuth(); }));
}

TEST_F(SettingsLifecycle, AnAnswerArrivingAfterTheModelIsGoneIsDropped)
{
    // The model lives in storage the test owns, filled with a pattern once it is gone: an answer
    // that reached it anyway would show as a changed byte, not only under a sanitizer.
    alignas(SettingsViewModel) unsigned char storage[sizeof(SettingsViewModel)];
    auto* model = new (storage) SettingsViewModel(f.services());
    model->onAppear();
    ASSERT_TRUE(runUntil([&] { return f.systemAudio.started() == 1; }));
    // The destructor is called by hand because the object lives in stack bytes; the check it
    // started is still waiting for an answer.
    model->~SettingsViewModel();
    std::memset(storage, 0x5a, sizeof storage);
    f.systemAudio.answer(0, false);
    // Draining the pool and the event queue gives the worker and any queued delivery every chance
    // to write before the bytes are inspected.
    taskPool().waitForDone();
    processEvents();
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0x5a; }))
        << "the answer wrote into a model that was gone";
}

TEST(SettingsLifecycleClosedDatabase, AppearsWithNoFoldersAndTheDefaultEngine)
{
    // Passing false leaves the database closed, so the model finds no projects and no settings
    // row.
    SettingsFixture f(false);
    SettingsViewModel model(f.services());
    model.onAppear();
    EXPECT_TRUE(model.folders().projects().empty());
    EXPECT_FALSE(model.folders().showsList());
    // With no settings row to read, the engine falls back to the on-device default.
    EXPECT_EQ(model.selectedNotesEngine(), NotesEngine::appleOnDevice);
}
