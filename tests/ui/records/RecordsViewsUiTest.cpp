/*
 * Renders and checks the Records tab's views one state at a time: the empty library, a complete
 * meeting, a meeting being transcribed, an error with retry, a speech-model download, toasts,
 * banners, the title row's symbols and a long title's ellipsis. Most tests first store meetings
 * and set router, recording or download state on a RecordsFixture and only then build the tab, so
 * the tab starts in that state. Each one saves a PNG for a person to look at and checks visibility
 * and texts, including that labels stay PlainText. Anything timed, such as the title's save or a
 * toast going away, runs off the fixture's clock and moves only when the test advances it.
 */
#include "core/records/RecordsTestSupport.h"
#include "core/transcription/CancellationToken.h"
#include "support/TestSupport.h"
#include "RecordsRender.h"
#include "ui/records/RecordsTabView.h"
#include "ui/records/RecordsView.h"
#include "ui/records/TranscriptView.h"
#include "ui/records/TranscriptionCardView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;

namespace {

// A fresh fixture per test, so stored meetings and selections never carry over.
class RecordsViews : public ::testing::Test {
protected:
    RecordsFixture f;

    std::unique_ptr<RecordsTabView> tab()
    {
        // Built without being shown; render or an explicit show() lays it out.
        return std::make_unique<RecordsTabView>(f.recordsCollaborators(), f.cardCollaborators());
    }

    // A meeting with both speakers; segments only where given.
    Meeting completeMeeting(const QString& title, int minutes, const std::vector<qint64>& starts)
    {
        Meeting m = f.meeting(title, minutes);
        // 3900 seconds, that is 65 minutes.
        m.durationSeconds = 3900;
        f.insert(m);
        // Four lines carry a speaker, one plain line has none, and the last holds markup and an
        // ampersand to check PlainText and that no mnemonic is made. Start times are given only
        // where the caller passes them; an empty list stores none.
        f.insertTranscript(m.id,
                           {QStringLiteral("Me: Good morning, everyone. Let's start with the budget for the third quarter."),
                            QStringLiteral("Them: Sounds good. The numbers came in yesterday and they look better than expected."),
                            QStringLiteral("Me: Great. Can you share the summary after the call?"),
                            QStringLiteral("Them: Sure, I'll send it this afternoon."),
                            QStringLiteral("Action items were agreed."),
                            QStringLiteral("Them: One more thing <b>not bold</b> & not a mnemonic.")},
                           starts);
        return m;
    }
};

} // namespace

TEST_F(RecordsViews, EmptyLibrary)
{
    auto t = tab();
    render(t.get(), QStringLiteral("empty-library.png"));
    // With no meetings the empty state replaces the header, and the card still shows its hint.
    EXPECT_TRUE(t->recordsView()->emptyState()->isVisible());
    EXPECT_FALSE(t->recordsView()->header()->isVisible());
    EXPECT_TRUE(t->cardView()->isVisible());
    EXPECT_EQ(t->cardView()->bodyLabel()->text(), QStringLiteral("Start listening and your transcript shows up here."));

    int listen = 0;
    // Counts the request to switch tabs that the goToListen button sends.
    QObject::connect(&f.events, &AppEvents::switchToRecordTab, [&] { ++listen; });
    auto* go = t->recordsView()->emptyState()->findChild<QPushButton*>(QStringLiteral("goToListen"));
    ASSERT_TRUE(go);
    go->click();
    EXPECT_EQ(listen, 1);
}

TEST_F(RecordsViews, CompleteMeetingWithBothSpeakersAndSparseTimes)
{
    // Starts are in milliseconds; 7000 for row 1 is read out as "at 0:07" below.
    const Meeting m = completeMeeting(QStringLiteral("Quarterly budget <i>review</i>"), 0, {0, 7000, 65000, 70000, 95000, 190000});
    f.router.setSelectedMeetingId(m.id);
    auto t = tab();
    render(t.get(), QStringLiteral("complete-meeting.png"));
    RecordsView* view = t->recordsView();
    // A meeting that is already complete when the tab opens gets no transcription card.
    EXPECT_FALSE(t->cardView()->isVisible()) << "a complete meeting seen later: no card";
    // The title is kept as typed, markup included.
    EXPECT_EQ(view->titleField()->text(), QStringLiteral("Quarterly budget <i>review</i>"));
    EXPECT_TRUE(view->statusLine()->isVisible());
    EXPECT_TRUE(view->transcriptSection()->isVisible());
    ASSERT_EQ(view->transcript()->rows().size(), 6u);
    EXPECT_EQ(view->transcript()->rows()[4].startMs, std::nullopt) << "a plain line 30 s after the last time";
    EXPECT_EQ(view->transcript()->accessibleTimeText(1), QStringLiteral("at 0:07"));
    // Every label in the view must be PlainText, so stored text never renders as markup.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(RecordsViews, MeetingBeingTranscribed)
{
    const Meeting m = f.insert(QStringLiteral("Design sync"), 0, MeetingStatus::transcribing);
    f.router.setSelectedMeetingId(m.id);
    // The recording state marks this meeting as the one being transcribed. Progress 0.427 shows as
    // 42%, not 43%, so the percentage is cut off, not rounded.
    f.recording.setTranscribingMeetingId(m.id);
    f.recording.setIsTranscribing(true);
    f.recording.setTranscriptionPhase(TranscriptionPhase::transcribing);
    f.recording.setTranscriptionProgress(0.427);
    auto t = tab();
    render(t.get(), QStringLiteral("transcribing.png"));
    EXPECT_TRUE(t->cardView()->progressBar()->isVisible());
    EXPECT_EQ(t->cardView()->bodyLabel()->text(), QStringLiteral("Transcribing audio\u2026 42%"));
    // Without a transcript yet there is no status line.
    EXPECT_FALSE(t->recordsView()->statusLine()->isVisible()) << "no transcript yet";
}

TEST_F(RecordsViews, ErrorMeetingWithRetry)
{
    Meeting m = f.meeting(QStringLiteral("Client call"), 0, MeetingStatus::error);
    m.errorMessage = QStringLiteral("The recording was too quiet to transcribe. Audio is preserved; try again.");
    m.audioDirectory = f.audioFolder();
    m.durationSeconds = 2520;
    f.insert(m);
    f.router.setSelectedMeetingId(m.id);
    auto t = tab();
    render(t.get(), QStringLiteral("error-with-retry.png"));
    ASSERT_TRUE(t->cardView()->retryButton()->isVisible());
    EXPECT_EQ(t->cardView()->retryButton()->text(), QStringLiteral("Retry Transcription"));
    EXPECT_TRUE(t->recordsView()->retryButton()->isVisible());
    t->cardView()->retryButton()->click();
    t->recordsView()->retryButton()->click();
    // Each of the two retry buttons records one retry for the same meeting, in the order clicked.
    EXPECT_EQ(f.scripted.retries, (std::vector<QUuid>{m.id, m.id}));
}

TEST_F(RecordsViews, SpeechModelCardDownloading)
{
    // A download that reports 42 % and then waits until it is cancelled.
    ModelDownloadService::Dependencies deps;
    // Reports 0.42 once and then polls the cancel token every 5 ms, holding the service in the
    // downloading state while the render is taken.
    deps.prepareAssetsReportingProgress = [](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& progress,
                                             const CancellationToken& cancel) {
        progress(0.42);
        while (!cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Swapped in before the tab is built, so the tab is built with this service.
    f.modelDownload = std::make_unique<ModelDownloadService>(deps);
    Meeting m = f.meeting(QStringLiteral("Waiting meeting"), 0, MeetingStatus::needsModel);
    m.audioDirectory = f.audioFolder();
    f.insert(m);
    f.router.setSelectedMeetingId(m.id);
    auto t = tab();
    // The download runs off the test thread, so its state is polled rather than read at once.
    f.modelDownload->retry();
    ASSERT_TRUE(runUntil([&] { return f.modelDownload->state().kind() == ModelDownloadState::Kind::downloading; }));
    render(t.get(), QStringLiteral("speech-model-card-downloading.png"));
    EXPECT_TRUE(t->recordsView()->speechModelCard()->isVisible());
    const auto progress = t->recordsView()->speechModelCard()->findChildren<QLabel*>();
    bool found = false;
    // Any visible label reading "42%" counts.
    for (QLabel* l : progress)
        found = found || (l->isVisible() && l->text() == QStringLiteral("42%"));
    EXPECT_TRUE(found);
    EXPECT_EQ(t->cardView()->retryButton()->text(), QStringLiteral("Transcribe Now"));
    // The tab goes first, and only then the download service it was built with.
    t.reset();
    f.modelDownload.reset();
}

TEST_F(RecordsViews, Toasts)
{
    f.insert(QStringLiteral("Weekly sync"));
    auto t = tab();
    t->show();
    processEvents();
    // A successful folder export: the folder name is shown as given, markup included, and a path
    // to reveal is present.
    t->recordsModel().showToast(NotesToast::folderExport({true, QStringLiteral("Work <b>notes</b>"), std::nullopt,
                                                          QStringLiteral("/tmp/x/2026-03-01-Weekly sync.md"), false}));
    render(t->recordsView(), QStringLiteral("toast-success.png"));
    EXPECT_TRUE(t->recordsView()->revealButton()->isVisible());
    EXPECT_EQ(t->recordsView()->revealButton()->text(), QStringLiteral("Reveal in File Manager"));
    EXPECT_EQ(t->recordsView()->toastMessage()->text(), QStringLiteral("Saved to Work <b>notes</b>"));

    t->recordsModel().showToast(NotesToast::folderExport({false, QStringLiteral("Work"), QStringLiteral("Folder does not exist: /mnt/gone/notes"),
                                                          std::nullopt, false}));
    render(t->recordsView(), QStringLiteral("toast-error.png"));
    EXPECT_FALSE(t->recordsView()->revealButton()->isVisible());
    // 8000 ms on the fixture's clock is enough for the toast to hide itself.
    f.clock.advance(8000);
    processEvents();
    EXPECT_FALSE(t->recordsView()->toast()->isVisible());
}

TEST_F(RecordsViews, DeleteFeedbackAndPrivacyWarning)
{
    const Meeting m = completeMeeting(QStringLiteral("Weekly sync"), 0, {});
    f.router.setSelectedMeetingId(m.id);
    auto t = tab();
    t->show();
    processEvents();
    // The banner and the warning are set straight on the model, not produced by a real deletion or
    // export.
    t->recordsModel().setDeleteFeedback(QStringLiteral("Couldn't delete \"Weekly sync\". It is still recording or the database refused."));
    t->recordsModel().setShowExportWarning(true);
    render(t->recordsView(), QStringLiteral("delete-feedback-and-privacy-warning.png"));
    EXPECT_TRUE(t->recordsView()->deleteFeedbackBanner()->isVisible());
    EXPECT_TRUE(t->recordsView()->privacyWarning()->isVisible());
    // Stored without segments, so no row has a start time.
    EXPECT_TRUE(t->recordsView()->transcript()->rows()[0].startMs == std::nullopt) << "no segments: no times";

    // Their close buttons clear them; so does another selection.
    const auto closeOf = [](QWidget* w) { return w->findChildren<QPushButton*>().last(); };
    closeOf(t->recordsView()->privacyWarning())->click();
    // Closing clears the model's flag, and the view follows it.
    EXPECT_FALSE(t->recordsModel().showExportWarning());
    closeOf(t->recordsView()->deleteFeedbackBanner())->click();
    EXPECT_FALSE(t->recordsModel().deleteFeedback());
    EXPECT_FALSE(t->recordsView()->deleteFeedbackBanner()->isVisible());
}

TEST_F(RecordsViews, TitleRowSymbols)
{
    const Meeting m = f.insert(QStringLiteral("Weekly sync"));
    auto t = tab();
    t->show();
    processEvents();
    RecordsView* view = t->recordsView();
    QWidget* row = view->titleRow();
    std::vector<QPixmap> shots;

    // Hovered, clean: the teal pencil.
    t->recordsModel().setTitleHovered(true);
    processEvents();
    shots.push_back(row->grab());
    // Typing: the orange pencil.
    t->recordsModel().setTitleHovered(false);
    // Moves the cursor to the end without selecting, so the typed text is appended.
    view->titleField()->end(false);
    typeInto(view->titleField(), QStringLiteral(" notes"));
    EXPECT_EQ(t->recordsModel().editingTitle(), QStringLiteral("Weekly sync notes"));
    // Unsaved edits make the symbol dirty.
    EXPECT_EQ(t->recordsModel().titleSymbol(), RecordsModel::TitleSymbol::dirty);
    processEvents();
    shots.push_back(row->grab());
    // Saved: the checkmark.
    f.clock.advance(500);
    processEvents();
    EXPECT_EQ(f.stored(m.id)->title, QStringLiteral("Weekly sync notes"));
    EXPECT_EQ(t->recordsModel().titleSymbol(), RecordsModel::TitleSymbol::saved);
    shots.push_back(row->grab());

    // Three shots stacked with a 12-pixel margin around each; for example, a 30-pixel row gives a
    // height of (30 + 12) * 3 + 12 = 138.
    QImage picture(QSize(row->width() + 24, (row->height() + 12) * 3 + 12), QImage::Format_ARGB32);
    picture.fill(kPopoverBackground);
    QPainter painter(&picture);
    for (size_t i = 0; i < shots.size(); ++i)
        painter.drawPixmap(12, 12 + int(i) * (row->height() + 12), shots[i]);
    painter.end();
    ASSERT_TRUE(picture.save(artifactsDir() + QStringLiteral("/title-row-symbols.png")));
}

// A title longer than the header ends in an ellipsis, never cut through a letter, at every width the
// header takes; the whole title stays the field's text and shows as its tooltip.
TEST_F(RecordsViews, ALongTitleEndsInAnEllipsis)
{
    const QString title = QStringLiteral("Architecture review: authentication, authorization and accounting subsystems");
    f.insert(title);
    auto t = tab();
    QLineEdit* field = t->recordsView()->titleField();
    // Ink of the title (light on the dark page) in the field's last pixel columns.
    const auto inkAtTheEnd = [&] {
        const QImage page = t->grab().toImage();
        const QRect r(field->mapTo(t.get(), QPoint(0, 0)), field->size());
        int ink = 0;
        for (int x = r.right() - 1; x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                ink += page.pixelColor(x, y).lightness() > 110;
        return ink;
    };
    struct Width {
        int width;
        const char* file;
    };
    // Checked at the tab's width and at a narrower 300.
    for (const Width w : {Width{kTabWidth, "long-title.png"}, Width{300, "long-title-narrow.png"}}) {
        SCOPED_TRACE(w.width);
        render(t.get(), QString::fromLatin1(w.file), w.width);
        ASSERT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), title) << "the model's title is untouched";
        EXPECT_EQ(field->toolTip(), title);
        EXPECT_EQ(inkAtTheEnd(), 0) << "no letter is cut at the field's edge";
    }

    // Clicked to rename: the whole title to edit, as a line edit shows it; shortened again after.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), field->mapToGlobal(QPointF(4, 4)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), field->mapToGlobal(QPointF(4, 4)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(field, &release);
    processEvents();
    EXPECT_GT(inkAtTheEnd(), 0) << "while editing, the text runs to the edge";
    // Losing focus shortens the title again.
    field->clearFocus();
    processEvents();
    EXPECT_EQ(inkAtTheEnd(), 0);

    // Wide enough for the whole title: nothing is shortened and the row's own tooltip shows.
    render(t.get(), QStringLiteral("long-title-wide.png"), 900);
    EXPECT_TRUE(field->toolTip().isEmpty());
    EXPECT_EQ(t->recordsView()->titleRow()->toolTip(), QStringLiteral("Rename"));
}
