#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

namespace {

// For each folder under src/<layer>/ (core/library, platform/audio, …), the folders of src/core/
// that its files include, with one including file as the witness.
QHash<QString, QHash<QString, QString>> coreIncludes(const QString& layer)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"core/([A-Za-z0-9_]+)/"),
                                            QRegularExpression::MultilineOption);
    const QString base = QStringLiteral(KELVARA_SOURCE_DIR "/src/") + layer;
    QHash<QString, QHash<QString, QString>> edges;
    QDirIterator it(base, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString area = path.mid(base.size() + 1).section(QLatin1Char('/'), 0, 0);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString target = matches.next().captured(1);
            if (target != area)
                edges[area].insert(target, path.mid(base.size() + 1));
        }
    }
    return edges;
}

} // namespace

// The core areas include one another without a loop, and the ground ones include nothing above
// them: common (which every layer may use) only itself, the platform layers only common.
TEST(Layering, CoreAreasFormNoLoopAndTheGroundIncludesNothingAbove)
{
    const auto core = coreIncludes(QStringLiteral("core"));
    ASSERT_FALSE(core.isEmpty()) << "no sources under " KELVARA_SOURCE_DIR;
    for (auto it = core.value(QStringLiteral("common")).cbegin(); it != core.value(QStringLiteral("common")).cend(); ++it)
        ADD_FAILURE() << "core/common includes core/" << it.key().toStdString() << " in " << it.value().toStdString();
    const auto platform = coreIncludes(QStringLiteral("platform"));
    for (auto layer = platform.cbegin(); layer != platform.cend(); ++layer) {
        for (auto it = layer->cbegin(); it != layer->cend(); ++it) {
            if (it.key() != QStringLiteral("common"))
                ADD_FAILURE() << "platform/" << layer.key().toStdString() << " includes core/" << it.key().toStdString() << " in "
                              << it.value().toStdString();
        }
    }

    // Depth-first search; a folder met again while still on the path closes a loop.
    QSet<QString> done;
    QStringList path;
    std::function<void(const QString&)> visit = [&](const QString& area) {
        if (const qsizetype at = path.indexOf(area); at >= 0) {
            QStringList loop = path.mid(at);
            QString witness;
            for (qsizetype i = 0; i < loop.size(); ++i)
                witness += QStringLiteral("\n  %1 -> %2 (%3)").arg(loop[i], loop[(i + 1) % loop.size()],
                                                                  core.value(loop[i]).value(loop[(i + 1) % loop.size()]));
            ADD_FAILURE() << "core areas include each other:" << witness.toStdString();
            return;
        }
        if (done.contains(area))
            return;
        path << area;
        const auto targets = core.value(area);
        for (auto it = targets.cbegin(); it != targets.cend(); ++it)
            visit(it.key());
        path.removeLast();
        done.insert(area);
    };
    for (auto it = core.cbegin(); it != core.cend(); ++it)
        visit(it.key());
}
