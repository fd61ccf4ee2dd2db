// Records both sides into chunk 0 of the folder given as the only argument until it is killed
// (the test kills it with SIGKILL mid-chunk); gives up by itself after a minute so that it never
// outlives a broken test. Prints "recording" once both sides run.
#include "LiveRecorder.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    kelvara::test::LiveRecorder recorder(QString::fromLocal8Bit(argv[1]));
    try {
        recorder.start();
    } catch (const kelvara::AudioPlatformError& e) {
        std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 3;
}
