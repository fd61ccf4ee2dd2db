// Record search as the user types it: words typed one character at a time into the Records tab's
// model, over a library kept by search_bench (10,000 meetings of 4,500 words by default):
//
//   search_bench --queries 1 --keep DIR
//   records_search_bench --library DIR [--words N]
//
// Each keystroke waits for its own results before the next one. Prints, per keystroke, the time
// from the keystroke to its results applied (p50, p95) for rare words, common words and two-word
// queries, and the longest time the main thread did not answer a 1 ms timer during the run.

#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/records/RecordsModel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Transcript.h"
#include "core/transcription/ModelDownloadService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

using namespace kelvara;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

struct Words {
    QStringList rare, common, pairs;
};

// Words drawn from a sample of stored transcripts: rare ones occur in one sampled transcript only,
// common ones in most; pairs are two neighbouring words of a line.
Words pickWords(DatabaseQueue& db, int count)
{
    const auto texts = db.read([](SQLite::Database& d) {
        QStringList out;
        SQLite::Statement q(d, "SELECT full_text FROM transcripts ORDER BY rowid LIMIT 300");
        while (q.executeStep())
            out << QString::fromStdString(q.getColumn(0).getString());
        return out;
    });
    std::map<QString, int> documents;
    QStringList pairs;
    static const QRegularExpression split(QStringLiteral("[^a-z]+"));
    for (const QString& text : texts) {
        const QStringList words = text.toLower().split(split, Qt::SkipEmptyParts);
        QSet<QString> seen(words.begin(), words.end());
        for (const QString& w : seen)
            ++documents[w];
        if (pairs.size() < count && words.size() > 40)
            pairs << words[20] + QLatin1Char(' ') + words[21];
    }
    Words out;
    out.pairs = pairs;
    std::vector<std::pair<int, QString>> byCount;
    for (const auto& [word, n] : documents) {
        if (word == QLatin1String("me") || word == QLatin1String("them"))
            continue;
        byCount.emplace_back(n, word);
        if (n == 1 && word.size() >= 8 && out.rare.size() < count)
            out.rare << word;
    }
    std::sort(byCount.rbegin(), byCount.rend());
    for (const auto& [n, word] : byCount) {
        if (word.size() >= 4 && out.common.size() < count)
            out.common << word;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString library;
    int count = 10;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--library"))
            library = args[i + 1];
        else if (args[i] == QLatin1String("--words"))
            count = args[i + 1].toInt();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (library.isEmpty() || !QFileInfo::exists(library + QStringLiteral("/kelvara.db")) || count < 1) {
        std::fprintf(stderr, "usage: records_search_bench --library DIR [--words N] (DIR from search_bench --keep)\n");
        return 2;
    }

    DatabaseManager database(library);
    database.initializeDatabase();
    const auto queue = database.databaseIfOpen();
    if (!queue) {
        std::fprintf(stderr, "the library's database did not open\n");
        return 1;
    }
    const Words words = pickWords(*queue, count);
    if (words.rare.isEmpty() || words.common.isEmpty() || words.pairs.isEmpty()) {
        std::fprintf(stderr, "no words found in the library\n");
        return 1;
    }

    QTemporaryDir scratch;
    DefaultsStore defaults(scratch.path() + QStringLiteral("/defaults.ini"));
    RecordingCoordinator recording(Clock::system(), nullptr, {}, {});
    NavigationRouter router;
    AppEvents events;
    ModelDownloadService modelDownload(ModelDownloadService::Dependencies{});
    // The Records tab's own search: SearchService on the task pool, answers on the main thread.
    RecordsLibrary searchOnly;
    searchOnly.search = RecordsLibrary::searchOn(database);
    RecordsModel model({database, recording, router, modelDownload, events, defaults, Clock::system(), searchOnly});
    model.appear();

    // The main thread's longest silence: a 1 ms timer that notes the gaps between its ticks.
    QElapsedTimer sinceTick;
    double longestStallMs = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });

    std::map<QString, std::vector<double>> latencies;
    int emptyFinal = 0;
    bool failed = false;
    auto type = [&](const QString& kind, const QString& text) {
        QString typed;
        for (QChar c : text) {
            typed += c;
            QElapsedTimer keystroke;
            keystroke.start();
            model.setMeetingSearchQuery(typed);
            QElapsedTimer safety;
            safety.start();
            while (model.isSearching() && safety.elapsed() < 60000)
                app.processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (model.isSearching()) {
                failed = true;
                return;
            }
            latencies[kind].push_back(double(keystroke.nsecsElapsed()) / 1e6);
        }
        emptyFinal += model.searchResults().empty();
        model.setMeetingSearchQuery(QString());
    };
    ticker.start();
    sinceTick.start();
    for (const QString& w : words.rare)
        type(QStringLiteral("rare"), w);
    for (const QString& w : words.common)
        type(QStringLiteral("common"), w);
    for (const QString& w : words.pairs)
        type(QStringLiteral("two words"), w);
    ticker.stop();
    if (failed) {
        std::fprintf(stderr, "a search did not answer within 60 s\n");
        return 1;
    }
    if (emptyFinal > 0) {
        std::fprintf(stderr, "%d typed queries found nothing although their words are stored\n", emptyFinal);
        return 1;
    }

    std::printf("records_search_bench: %s, %d words of each kind\n", qPrintable(library), count);
    std::vector<double> all;
    for (const auto& [kind, ms] : latencies) {
        std::printf("%-10s keystrokes %4zu  p50 %8.1f ms  p95 %8.1f ms  max %8.1f ms\n", qPrintable(kind), ms.size(),
                    percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
        all.insert(all.end(), ms.begin(), ms.end());
    }
    std::printf("all        keystrokes %4zu  p50 %8.1f ms  p95 %8.1f ms  max %8.1f ms (target p95: 50 ms on 1,000 meetings, "
                "200 ms on 10,000)\n", all.size(), percentile(all, 0.5), percentile(all, 0.95), percentile(all, 1.0));
    std::printf("longest main-thread stall: %.1f ms\n", longestStallMs);
    return 0;
}
