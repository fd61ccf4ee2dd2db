/*
 * Checks that exporting SRT through the shared Qt save panel opens a save dialog. Rejecting that
 * dialog writes nothing, and accepting it writes the subtitles to the chosen path. The test finds
 * the dialog among the top-level widgets, drives it directly, and collects each save result
 * through a callback. The panel is uninstalled at the end.
 */
#include "core/library/ExportService.h"
#include "support/TestSupport.h"
#include "ui/library/QtSavePanel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// Returns the first visible QFileDialog among the top-level widgets, or null when none is shown
// yet, so a dialog that was rejected and hidden is not picked up again.
QFileDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

Meeting sampleMeeting()
{
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = QStringLiteral("Plan: Q3");
    m.startedAt = QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc());
    return m;
}

Transcript sampleTranscript()
{
    Transcript t;
    t.full_text = QStringLiteral("Me: hello");
    return t;
}

} // namespace

TEST(QtSavePanelTest, SavesWhereTheUserChoosesAndCancelWritesNothing)
{
    QtSavePanel::installShared();
    const QString dir = test::makeTempDir(QStringLiteral("chosen"));
    std::vector<ExportService::SaveResult> results;
    auto record = [&](const ExportService::SaveResult& r) { results.push_back(r); };

    ExportService::exportSRTWithPanel(sampleMeeting(), sampleTranscript(), {}, record);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("srt"));
    // Rejecting must not reach the callback; events are processed first so that a late result
    // would still land in results before the check.
    dialog->reject();
    test::processEvents();
    EXPECT_TRUE(results.empty());

    ExportService::exportSRTWithPanel(sampleMeeting(), sampleTranscript(), {}, record);
    ASSERT_TRUE(test::runUntil([&] { return (dialog = openDialog()) != nullptr; }));
    const QString path = dir + QStringLiteral("/subs.srt");
    dialog->setDirectory(dir);
    dialog->selectFile(path);
    // Called through the QDialog pointer, where accept is a public slot; being virtual, it still
    // runs the file dialog's own override.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(test::runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].filePath, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The written bytes must equal the UTF-8 of exportAsSRT for the same transcript and empty
    // options, so the panel path writes exactly what the plain exporter returns.
    EXPECT_EQ(file.readAll(), ExportService::exportAsSRT(sampleTranscript(), {}).toUtf8());
    // Uninstalls the shared panel so it does not carry over into other tests.
    SavePanel::install(nullptr);
}
