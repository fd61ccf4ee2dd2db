// Start and stop a meeting again and again on the sound server of the environment (run it under
// the private PulseAudio of scripts/services.sh), as an impatient user would: random gaps of 0-1 s
// between each start and its stop and before the next start. Prints the time the stop call holds
// the main thread (p50, max), open file descriptors and threads before and after, resident memory
// growth per cycle, and the audio folders left with no meeting row.
//
//   startstop_bench [--cycles N] [--seed S]
#include "LiveMeetingRig.h"
#include "core/common/TaskPool.h"
#include "core/store/DatabaseQueue.h"
#include "core/store/Meeting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

using namespace kelvara;

namespace {

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

long statusField(const char* name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Runs the main thread's events for ms of real time.
void spinFor(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (timer.elapsed() < ms);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv)
{
    // Every folder of the run lies in one temporary data folder.
    QTemporaryDir home;
    if (!bench::useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    bench::logOnlyWhenAsked();
    int cycles = 200;
    unsigned seed = 11;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--cycles") && i + 1 < args.size())
            cycles = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
    }

    PulseDeviceList devices;
    PulsePermissionProbe permissions;
    if (!bench::hasSoundServer(permissions))
        return 1;

    bench::LiveMeetingRig rig(devices, permissions, home.filePath(QStringLiteral("defaults.ini")));
    const auto db = rig.database.databaseIfOpen();
    if (!db) {
        std::fprintf(stderr, "the database did not open\n");
        return 1;
    }
    MeetingService& service = rig.service;
    TranscriptionService& transcription = rig.transcription;

    // One meeting first, so that the figures "before" count what any recording keeps.
    service.startMeeting(std::nullopt, QStringLiteral("Warm-up"), std::nullopt);
    spinFor(4000);
    service.stopActiveMeeting();
    spinFor(500);
    service.waitForBackgroundTasks();
    transcription.waitUntilIdle();
    spinFor(200);

    const int fdsBefore = openDescriptors();
    const long threadsBefore = statusField("Threads");
    const long rssBeforeKB = statusField("VmRSS");

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gapMs(0, 1000);
    std::vector<double> stopMs;
    int started = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (service.startMeeting(std::nullopt, QStringLiteral("Cycle %1").arg(cycle + 1), std::nullopt))
            ++started;
        spinFor(gapMs(random));
        QElapsedTimer stop;
        stop.start();
        service.stopActiveMeeting();
        stopMs.push_back(double(stop.nsecsElapsed()) / 1e6);
        spinFor(gapMs(random));
    }
    // Everything the cycles set going ends before the figures are taken.
    service.waitForBackgroundTasks();
    spinFor(300);
    service.waitForBackgroundTasks();
    transcription.waitUntilIdle();
    spinFor(300);
    taskPool().waitForDone();

    const int fdsAfter = openDescriptors();
    const long threadsAfter = statusField("Threads");
    const long rssAfterKB = statusField("VmRSS");

    QSet<QString> withRow;
    int rows = 0;
    try {
        db->read([&](SQLite::Database& d) {
            for (const Meeting& m : Meeting::fetchAll(d)) {
                withRow.insert(QDir(m.audioDirectory).dirName());
                ++rows;
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reading the meetings failed: %s\n", e.what());
        return 1;
    }
    int orphans = 0;
    qint64 orphanBytes = 0;
    const QDir audio(AppPaths::audioFolder());
    for (const QString& name : audio.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (withRow.contains(name))
            continue;
        ++orphans;
        for (const QFileInfo& file : QDir(audio.filePath(name)).entryInfoList(QDir::Files))
            orphanBytes += file.size();
    }
    if (started != cycles || stopMs.empty()) {
        std::fprintf(stderr, "only %d of %d starts were accepted\n", started, cycles);
        return 1;
    }

    std::printf("start/stop cycles: %d on the sound server of the environment, gaps of 0-1 s (seed %u); %d meeting rows\n",
                cycles, seed, rows - 1);
    std::printf("stop call on the main thread:  p50 %8.1f ms   max %8.1f ms\n", percentile(stopMs, 0.5),
                *std::max_element(stopMs.begin(), stopMs.end()));
    std::printf("open file descriptors:         before %d   after %d\n", fdsBefore, fdsAfter);
    std::printf("threads:                       before %ld   after %ld\n", threadsBefore, threadsAfter);
    std::printf("resident memory:               before %.1f MB   after %.1f MB   growth %.1f KB per cycle\n",
                double(rssBeforeKB) / 1024.0, double(rssAfterKB) / 1024.0, double(rssAfterKB - rssBeforeKB) / cycles);
    std::printf("audio folders without a meeting row: %d (%.1f MB)  target 0\n", orphans, double(orphanBytes) / 1048576.0);
    // Idle pool threads linger until they expire, so threads are shown, not judged; a descriptor
    // or a folder that outlives its cycles is a fault.
    int faults = 0;
    if (fdsAfter > fdsBefore) {
        std::fprintf(stderr, "FAIL: %d file descriptors leaked over %d cycles\n", fdsAfter - fdsBefore, cycles);
        ++faults;
    }
    if (orphans > 0) {
        std::fprintf(stderr, "FAIL: %d audio folders have no meeting row\n", orphans);
        ++faults;
    }
    return faults == 0 ? 0 : 1;
}
