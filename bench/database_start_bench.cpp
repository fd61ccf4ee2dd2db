// What judging the database costs at start: on a library of 10,000 meetings with their transcripts
// it prints the file's size, the times of PRAGMA quick_check and PRAGMA integrity_check, of the
// backup taken with SQLite's online backup beside a plain file copy of the same file, and of a whole
// start (open, check, backup, migrations), each the median of 5 runs.

#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"

#include "BenchStats.h"
#include "FilledLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace kelvara;
using namespace kelvara::bench;

namespace {

template <class F>
double medianMs(F&& step)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const auto began = Steady::now();
        step();
        runs.push_back(ms(Steady::now() - began));
    }
    return percentile(runs, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "database_start_bench: no temporary folder\n");
        return 1;
    }
    const int meetings = 10000;
    const QString sentence = QStringLiteral("we went through the budget the hiring plan and the schedule for the next release ");
    bench::fillLibrary(folder.path(), meetings, [&](int i) { return sentence.repeated(30) + QString::number(i); });
    const QString path = folder.path() + QStringLiteral("/kelvara.db");
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    const auto check = [&db](const char* pragma) {
        return medianMs([&] {
            SQLite::Statement statement(db, pragma);
            while (statement.executeStep()) {
            }
        });
    };
    const double quick = check("PRAGMA quick_check(20)");
    const double full = check("PRAGMA integrity_check(20)");
    const QString copy = folder.path() + QStringLiteral("/bench-copy");
    const double online = medianMs([&] {
        if (const QString failure = DatabaseManager::writeBackup(db, copy); !failure.isEmpty())
            std::fprintf(stderr, "database_start_bench: %s\n", qPrintable(failure));
    });
    const double fileCopy = medianMs([&] {
        QFile::remove(copy);
        QFile::copy(path, copy);
    });
    QFile::remove(copy);
    const double start = medianMs([&] {
        DatabaseManager manager(folder.path());
        manager.initializeDatabase();
    });
    std::printf("%d meetings, %.1f MB:  quick_check %.1f ms   integrity_check %.1f ms   online backup %.1f ms "
                "(file copy %.1f ms)   whole start %.1f ms (median of 5)\n",
                meetings, double(QFileInfo(path).size()) / 1e6, quick, full, online, fileCopy, start);
    return 0;
}
