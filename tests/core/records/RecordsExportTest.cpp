/*
 * Tests how RecordsModel exports the selected meeting's transcript through a SavePanel, plus
 * copying the transcript to the clipboard. Each test starts an export and then answers the
 * FakeSavePanel with confirm or cancel. It then checks the proposed file name, the written file,
 * the privacy warning or the toast. The fixture installs the fake panel for the test's whole life
 * and builds the model from a RecordsFixture's collaborators. selectMeeting gives every test a
 * selected meeting with a two-line transcript to export.
 */
#include "core/library/ExportService.h"
#include "core/library/SavePanel.h"
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using Choice = RecordsModel::ExportChoice;

namespace {

// Returns the file decoded as UTF-8, or an empty string when it cannot be opened, so a file that
// was never written compares unequal to any non-empty expected export.
QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

class Export : public ::testing::Test {
protected:
    // Every SavePanel request made during the test goes to this fake, which records it and keeps
    // it open until confirm or cancel; the destructor installs nullptr so later tests reach no
    // destroyed panel.
    Export() { SavePanel::install(&panel); }
    ~Export() override { SavePanel::install(nullptr); }

    // A selected meeting with a transcript.
    Meeting selectMeeting(const QString& title)
    {
        const Meeting m = f.insert(title, int(f.scripted.projects.size()));
        // The second list gives each line's start in ms, so the subtitle export has timed lines at
        // 0 and 2000 ms.
        f.insertTranscript(m.id, {QStringLiteral("Me: hello there"), QStringLiteral("Them: hi")}, {0, 2000});
        // appear loads the list first so the router's selection can resolve to the inserted
        // meeting.
        model->appear();
        f.router.setSelectedMeetingId(m.id);
        return m;
    }

    FakeSavePanel panel;
    RecordsFixture f;
    // Declared after f so the fixture exists before its collaborators are handed to the model.
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());
};

} // namespace

TEST_F(Export, ProposedNames)
{
    struct Case {
        QString title;
        QString markdown, json, srt;
    };
    const Case cases[] = {
        {QStringLiteral("A/B:C?"), QStringLiteral("A-B-C--transcript.md"), QStringLiteral("A-B-C-.json"), QStringLiteral("A-B-C-.srt")},
        {QStringLiteral("   "), QStringLiteral("-transcript.md"), QStringLiteral(".json"), QStringLiteral(".srt")},
        {QStringLiteral(" Plan v2.1\n"), QStringLiteral("Plan v2.1-transcript.md"), QStringLiteral("Plan v2.1.json"),
         QStringLiteral("Plan v2.1.srt")},
        {QStringLiteral("a\\b*c\"d<e>f|g"), QStringLiteral("a-b-c-d-e-f-g-transcript.md"), QStringLiteral("a-b-c-d-e-f-g.json"),
         QStringLiteral("a-b-c-d-e-f-g.srt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // A fresh fixture per case makes the titled meeting the only one, so appear selects it.
        RecordsFixture g;
        RecordsModel m(g.recordsCollaborators());
        const Meeting meeting = g.insert(c.title);
        g.insertTranscript(meeting.id, {QStringLiteral("Me: x")});
        m.appear();
        // The panel is shared by every case, so requests are indexed from the count before this
        // case.
        const size_t before = panel.requests().size();
        m.exportAs(Choice::markdown);
        m.exportAs(Choice::obsidian);
        m.exportAs(Choice::json);
        m.exportAs(Choice::subtitles);
        ASSERT_EQ(panel.requests().size(), before + 4);
        EXPECT_EQ(panel.requests()[before].defaultName, c.markdown);
        EXPECT_EQ(panel.requests()[before + 1].defaultName, c.markdown);
        EXPECT_EQ(panel.requests()[before + 2].defaultName, c.json);
        EXPECT_EQ(panel.requests()[before + 3].defaultName, c.srt);
        // Closing every open panel keeps an unanswered request from leaking into the next case.
        while (panel.openPanels() > 0)
            panel.cancel();
    }
}

TEST_F(Export, DefaultFormat)
{
    const Meeting m = selectMeeting(QStringLiteral("Sync"));
    // Only the stored value "obsidian" selects Obsidian; "md", the empty string and even "json"
    // fall back to Markdown.
    const std::pair<const char*, bool> cases[] = {{"md", false}, {"obsidian", true}, {"", false}, {"json", false}};
    const QString dir = makeTempDir(QStringLiteral("export"));
    for (const auto& [stored, obsidian] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(RecordsModel::defaultExportChoice(QString::fromLatin1(stored)), obsidian ? Choice::obsidian : Choice::markdown);
        f.defaults->setString(QStringLiteral("export.defaultFormat"), QString::fromLatin1(stored));
        model->exportDefault();
        // Exactly one open panel proves the previous iteration's confirm closed its own panel.
        ASSERT_EQ(panel.openPanels(), 1);
        EXPECT_EQ(panel.requests().back().defaultName, QStringLiteral("Sync-transcript.md"));
        const QString path = dir + QStringLiteral("/") + QString::fromLatin1(stored) + QStringLiteral(".md");
        panel.confirm(path);
        const QString expected = obsidian ? ExportService::exportTranscriptToObsidian(*model->transcript(), m)
                                          : ExportService::exportTranscriptToMarkdown(*model->transcript(), m);
        EXPECT_EQ(readAll(path), expected);
    }
    // The toast reflects only the last confirmed save, whose path ends in json.md.
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->message, QStringLiteral("Exported to json.md"));
}

// The warning shows on the first export before the panel answers, and the dismissal is stored at
// once, so cancelling neither shows a toast nor brings the warning back for this or a new model.
TEST_F(Export, PrivacyWarningOnceEverAlsoAfterACancelledPanel)
{
    selectMeeting(QStringLiteral("Sync"));
    EXPECT_FALSE(model->showExportWarning());
    model->exportAs(Choice::json);
    EXPECT_TRUE(model->showExportWarning()); // before the panel answers
    panel.cancel();
    EXPECT_FALSE(model->toast());
    EXPECT_TRUE(f.defaults->boolValue(QStringLiteral("export.privacyNoticeDismissed")));
    model->setShowExportWarning(false);
    model->exportAs(Choice::subtitles);
    EXPECT_FALSE(model->showExportWarning());

    // A new model reads the same stored defaults, so the stored dismissal still suppresses the
    // warning.
    model = std::make_unique<RecordsModel>(f.recordsCollaborators());
    model->appear();
    model->exportDefault();
    EXPECT_FALSE(model->showExportWarning());
}

TEST_F(Export, FailedWriteAndOverwrite)
{
    selectMeeting(QStringLiteral("Sync"));
    const QString dir = makeTempDir(QStringLiteral("export"));
    // A target under a plain file cannot be written, whoever runs the test.
    QFile blocker(dir + QStringLiteral("/file"));
    // Creating a plain file named "file" makes "file/out.srt" unwritable, since its parent is not
    // a folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    model->exportAs(Choice::subtitles);
    panel.confirm(dir + QStringLiteral("/file/out.srt"));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->style, NotesToast::Style::error);
    EXPECT_TRUE(model->toast()->message.startsWith(QStringLiteral("Export failed: "))) << model->toast()->message.toStdString();
    // The error text must carry a reason after the prefix, not the prefix alone.
    EXPECT_GT(model->toast()->message.size(), QStringLiteral("Export failed: ").size());

    const QString target = dir + QStringLiteral("/out.srt");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Old content longer than the export shows the file is truncated, not overwritten in place.
    old.write("old content that is longer than the new one, much longer indeed");
    old.close();
    model->exportAs(Choice::subtitles);
    panel.confirm(target);
    EXPECT_EQ(model->toast()->style, NotesToast::Style::success);
    EXPECT_EQ(readAll(target), ExportService::exportAsSRT(*model->transcript(), model->segments()));
}

// A confirmed save still writes after the model is destroyed, so the pending request cannot depend
// on the model staying alive.
TEST_F(Export, AConfirmedSaveWritesAfterTheModelIsGone)
{
    selectMeeting(QStringLiteral("Sync"));
    model->exportAs(Choice::json);
    model.reset();
    const QString path = makeTempDir(QStringLiteral("export")) + QStringLiteral("/late.json");
    panel.confirm(path);
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("Sync")));
}

TEST_F(Export, CopyPutsTheTextAndAnEmptyTranscriptLeavesTheClipboard)
{
    selectMeeting(QStringLiteral("Sync"));
    model->copyTranscript();
    EXPECT_EQ(f.clipboard.text(), QStringLiteral("Me: hello there\nThem: hi"));

    // An empty transcript still exists, so copying reaches the empty case rather than the
    // no-transcript case.
    const Meeting empty = f.insert(QStringLiteral("Empty"), 30);
    f.insertTranscript(empty.id, {});
    f.router.setSelectedMeetingId(empty.id);
    // Reloading picks up the meeting inserted after appear, which is now selected.
    model->loadRecentMeetings();
    ASSERT_TRUE(model->transcript());
    f.clipboard.setText(QStringLiteral("kept"));
    model->copyTranscript();
    EXPECT_EQ(f.clipboard.text(), QStringLiteral("kept"));
}
