// Export from the Records tab through the real save panel on a private X server: the file name is
// typed and confirmed with xdotool, as a user would.

#include "RecordsRender.h"
#include "core/library/ExportService.h"
#include "core/records/RecordsTestSupport.h"
#include "support/XvfbTestMain.h"
#include "ui/library/QtSavePanel.h"
#include "ui/records/RecordsSections.h"
#include "ui/records/RecordsTabView.h"
#include "ui/records/RecordsView.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Set by main before any test runs; xvfbStarted is filled in by runTestsOnPrivateXServer.
XvfbServer* xvfb = nullptr;
bool xvfbStarted = false;

// Returns the first visible QFileDialog among the top-level windows, or nullptr while the panel
// has not appeared yet, so callers poll it with runUntil.
QFileDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Sends the xdotool command to the private X server rather than to any other display.
bool xdotool(const QStringList& args) { return test::xdotool(*xvfb, args); }

} // namespace

TEST(RecordsExportEndToEnd, MarkdownThroughTheRealSavePanel)
{
    KELVARA_REQUIRE_STARTED(xvfbStarted, QStringLiteral("Xvfb did not start: ") + xvfb->error());
    RecordsFixture f;
    const Meeting m = f.insert(QStringLiteral("Design: review / Q3"), 0);
    f.insertTranscript(m.id, {QStringLiteral("Me: Let's review the design."), QStringLiteral("Them: Agreed.")}, {0, 3000});
    // Makes the export button open a real QFileDialog; undone by SavePanel::install(nullptr) at
    // the end so later tests start without it.
    QtSavePanel::installShared();
    ui::RecordsTabView tab(f.recordsCollaborators(), f.cardCollaborators());
    tab.setFixedWidth(kTabWidth);
    tab.show();
    processEvents();
    ASSERT_TRUE(tab.recordsView()->sections()->exportButton->isVisible());

    tab.recordsView()->sections()->exportButton->click();
    QFileDialog* dialog = nullptr;
    // The panel may appear only after the click has been processed, so the test waits for it.
    ASSERT_TRUE(runUntil([&] { return (dialog = openDialog()) != nullptr; }));
    const QString dir = makeTempDir(QStringLiteral("e2e-export"));
    // A fresh temporary directory, so the typed name can only resolve to a new file there.
    dialog->setDirectory(dir);
    processEvents();
    // The X window id that xdotool needs to target the dialog.
    const QString window = QString::number(dialog->winId());
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    // Selects the suggested name so the typed text replaces it instead of being added to it.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--window"), window, QStringLiteral("typed-name.md")}));
    processEvents();
    ASSERT_TRUE(QDir().mkpath(artifactsDir()));
    EXPECT_TRUE(dialog->grab().save(artifactsDir() + QStringLiteral("/export-save-panel-e2e.png")));
    // Sent to the focused window: the dialog closes while the key is still down.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

    const QString path = dir + QStringLiteral("/typed-name.md");
    // Waits for both the file on disk and the toast, since the save and the toast need not arrive
    // in the same event.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(path) && tab.recordsModel().toast().has_value(); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must match ExportService's Markdown for the same transcript and meeting byte for
    // byte.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), ExportService::exportTranscriptToMarkdown(*tab.recordsModel().transcript(), m));
    EXPECT_EQ(tab.recordsModel().toast()->message, QStringLiteral("Exported to typed-name.md"));
    SavePanel::install(nullptr);
}

int main(int argc, char** argv)
{
    // The server lives for the whole run; tests reach it through the global pointer.
    XvfbServer server;
    xvfb = &server;
    return runTestsOnPrivateXServer(argc, argv, server, xvfbStarted);
}
