// Records a meeting into the folder given as the only argument with the real capture service until
// it is killed (the test kills it with SIGKILL mid-chunk); gives up by itself after a minute so
// that it never outlives a broken test. Prints "recording" once the capture runs.
#include "LiveCapture.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <audio folder>\n", argv[0]);
        return 2;
    }
    // HOME and the XDG folders are the test's sandbox, inherited.
    QCoreApplication app(argc, argv);
    kelvara::test::LiveCapture capture(QString::fromLocal8Bit(argv[1]));
    try {
        capture.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!capture.service().isRecording() || !capture.service().usingAudioTap()) {
        std::fprintf(stderr, "the capture runs without system audio\n");
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
