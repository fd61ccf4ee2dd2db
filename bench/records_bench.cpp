// The Records tab with a large library, off screen: 1,000 meetings plus one four-hour meeting of
// about 40,000 words in 4,800 segments. Times the first paint of that meeting's transcript after
// selecting it (20 runs) and each wheel step of scrolling it from top to bottom, and prints the
// resident memory with the view open.
//
//   records_bench [--meetings N] [--segments N] [--runs N]
//
// Exits non-zero, printing no figure, when a step does not do what it should.

#include "BenchStats.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/records/RecordsModel.h"
#include "core/records/TranscriptionCardModel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "core/transcription/ModelDownloadService.h"
#include "ui/records/RecordsTabView.h"
#include "ui/records/RecordsView.h"
#include "ui/records/TranscriptView.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace kelvara;
using namespace kelvara::bench;

namespace {

// Defaults used unless the flags override them.
struct Options {
    int meetings = 1000;
    int segments = 4800;
    int runs = 20;
};

// Reads the VmRSS line of /proc/self/status, given in kB; -1 when the file cannot be opened or has
// no such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Twenty-word vocabulary from which each segment's text is drawn at random.
const char* const kWords[] = {"the", "budget", "we", "think", "roadmap", "customer", "release", "next", "week", "team",
                              "should", "probably", "review", "design", "okay", "so", "that", "data", "launch", "plan"};

// Every library meeting lasts 30 minutes, is already complete and points at an audio folder under
// /nonexistent.
Meeting makeMeeting(int index, const QDateTime& start)
{
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = QStringLiteral("Meeting %1").arg(index);
    m.startedAt = start;
    m.endedAt = start.addSecs(1800);
    m.durationSeconds = 1800;
    m.audioDirectory = QStringLiteral("/nonexistent/%1").arg(index);
    m.status = MeetingStatus::complete;
    m.createdAt = start;
    m.updatedAt = start;
    return m;
}

// Prints the reason and yields exit status 1 for main to return.
int fail(const char* what)
{
    std::fprintf(stderr, "records_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs without a display unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    // Flags are read in pairs: an unknown flag skips its value, and a final flag without a value
    // is ignored; non-numbers parse as 0 and are rejected below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--meetings"))
            options.meetings = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--segments"))
            options.segments = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            options.runs = args[i + 1].toInt();
    }
    if (options.meetings < 1 || options.segments < 1 || options.runs < 1)
        return fail("bad arguments");

    QTemporaryDir folder;
    if (!folder.isValid())
        return fail("no temporary folder");
    DatabaseManager database(folder.path());
    try {
        database.initializeDatabase();
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    const auto db = database.database();

    // The library, and the long meeting as the newest but one.
    std::mt19937 random(20261212);
    const QDateTime base(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::utc());
    std::vector<Meeting> meetings;
    // Meeting i starts i hours after base.
    for (int i = 0; i < options.meetings; ++i)
        meetings.push_back(makeMeeting(i, base.addSecs(qint64(i) * 3600)));
    Meeting big = makeMeeting(options.meetings, base.addSecs(qint64(options.meetings) * 3600 - 1800));
    big.title = QStringLiteral("Four-hour planning day");
    big.durationSeconds = 4 * 3600;
    // Full text starts empty and is filled once all segments are generated.
    Transcript transcript{QUuid::createUuid(), big.id, QString(), QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"),
                          std::nullopt, base};
    std::vector<Segment> segments;
    QStringList lines;
    qint64 words = 0;
    // 14,400,000 ms over the segment count: 4,800 segments give 3,000 ms each.
    const qint64 step = 4LL * 3600 * 1000 / options.segments;
    for (int i = 0; i < options.segments; ++i) {
        // random() % 8 is 0…7, so each segment has 5 to 12 words.
        const int count = 5 + int(random() % 8); // 5…12 words, about 8.5 on average
        QStringList text;
        for (int w = 0; w < count; ++w)
            text << QString::fromLatin1(kWords[random() % std::size(kWords)]);
        words += count;
        // Every third segment (i % 3 == 2) is "Them", the others "Me".
        const QString speaker = i % 3 == 2 ? QStringLiteral("Them") : QStringLiteral("Me");
        lines << speaker + QStringLiteral(": ") + text.join(u' ');
        // Segment i spans i·step to i·step + step − 1 ms, so segments are contiguous and never
        // overlap.
        segments.push_back(Segment{QUuid::createUuid(), transcript.id, text.join(u' '), i * step, i * step + step - 1, speaker});
    }
    // One "Speaker: words" line per segment, joined by newlines.
    transcript.full_text = lines.join(u'\n');
    try {
        // All rows go in one write; any exception ends the run through fail().
        db->write([&](SQLite::Database& d) {
            Records::insertAll(d, meetings);
            big.insert(d);
            transcript.insert(d);
            Records::insertAll(d, segments);
        });
    } catch (const std::exception& error) {
        return fail(error.what());
    }

    DefaultsStore defaults(folder.filePath(QStringLiteral("defaults.ini")));
    RecordingCoordinator recording(Clock::system(), nullptr, {}, {});
    NavigationRouter router;
    AppEvents events;
    ModelDownloadService modelDownload(ModelDownloadService::Dependencies{});
    RecordsLibrary library;
    library.allProjects = [] { return std::vector<Project>{}; };
    // The first library meeting is the other selection each timed run switches away from.
    const QUuid other = meetings.front().id;
    router.setSelectedMeetingId(other);

    ui::RecordsTabView tab(RecordsModel::Collaborators{database, recording, router, modelDownload, events, defaults, Clock::system(), library},
                       TranscriptionCardModel::Collaborators{database, recording, router, Clock::system(), library});
    tab.resize(428, 1200);
    tab.show();
    QApplication::processEvents();
    // The model must list every library meeting plus the long one, e.g. 1,001 with the defaults.
    if (tab.recordsModel().recentMeetings().size() != size_t(options.meetings + 1))
        return fail("the library did not load");
    ui::TranscriptView* view = tab.recordsView()->transcript();

    // Selecting the long meeting: from the selection to the transcript's first paint.
    std::vector<double> openTimes;
    for (int run = 0; run < options.runs; ++run) {
        // Switching away first, with events processed, makes each timed run a fresh selection of
        // the long meeting.
        router.setSelectedMeetingId(other);
        QApplication::processEvents();
        const auto start = Steady::now();
        router.setSelectedMeetingId(big.id);
        // The layout requests and repaints the selection posted, then the transcript's own paint.
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        // repaint() paints synchronously, so the first paint falls inside the timed span.
        view->viewport()->repaint();
        openTimes.push_back(ms(Steady::now() - start));
        // Each run also checks that every segment became a row, some rows were laid out, and the
        // view is visible and at least 200 px each way.
        if (view->rows().size() != size_t(options.segments) || view->laidOutRowCount() == 0 || !view->isVisible()
            || view->viewport()->width() < 200 || view->viewport()->height() < 200)
            return fail("the long transcript was not shown");
    }
    // Sampled after the open runs, while the long transcript is still shown.
    const long rss = residentKiB();

    // Scrolling it from top to bottom, one wheel notch at a time.
    std::vector<double> stepTimes;
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    QWidget* viewport = view->viewport();
    // Wheel events are aimed at the viewport's centre.
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // Caps the loop at 200,000 steps.
    int guard = 0;
    while (bar->value() < bar->maximum()) {
        if (++guard > 200000)
            return fail("scrolling never reached the end");
        const int before = bar->value();
        const auto start = Steady::now();
        // A vertical angle delta of −120 is one wheel notch downward.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        // Synchronous repaint, so each step's paint counts in its time.
        viewport->repaint();
        stepTimes.push_back(ms(Steady::now() - start));
        // Every notch must move the bar, so the loop can end only at the bar's maximum.
        if (bar->value() <= before)
            return fail("a wheel step did not scroll");
    }
    // The row 2 px above the viewport's bottom must be among the last three segments.
    const int lastRow = view->rowAt(QPoint(10, viewport->height() - 2));
    if (lastRow < options.segments - 3)
        return fail("the end of the transcript was not reached");

    std::printf("records_bench: %d meetings + one of %lld words in %d segments (%d rows)\n", options.meetings, words,
                options.segments, int(view->rows().size()));
    std::printf("select and first paint of the long transcript: p50 %.1f ms, p95 %.1f ms (%d runs)\n",
                percentile(openTimes, 0.5), percentile(openTimes, 0.95), options.runs);
    std::printf("scroll top to bottom: %zu wheel steps, p50 %.2f ms, p95 %.2f ms, max %.2f ms per step\n", stepTimes.size(),
                percentile(stepTimes, 0.5), percentile(stepTimes, 0.95), *std::max_element(stepTimes.begin(), stepTimes.end()));
    std::printf("rows laid out at the end: %d of %d\n", view->laidOutRowCount(), int(view->rows().size()));
    // KiB divided by 1024 gives MiB.
    std::printf("resident memory with the view open: %.1f MiB\n", double(rss) / 1024.0);
    return 0;
}
