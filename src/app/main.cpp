#include "core/common/AppError.h"
#include "core/common/Logging.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Migrations.h"

#include <QCoreApplication>
#include <cstdio>

using namespace kelvara;

// Until the application shell exists, a start opens the database the way start-up does (data folder,
// backup, migrations) and reports it in one line.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvara"));
    Logging::install();

    auto& manager = DatabaseManager::shared();
    try {
        manager.initializeDatabase();
        const auto db = manager.database();
        const size_t recorded = db->read([](SQLite::Database& d) { return appliedMigrations(d).size(); });
        std::printf("Kelvara %s: database %s, %zu migrations applied (%d in this run)\n", KELVARA_VERSION,
            qPrintable(QString::fromStdString(db->path())), recorded, manager.lastAppliedMigrationCount());
        return 0;
    } catch (const std::exception& error) {
        Logging::plain(QStringLiteral("[Kelvara] CRITICAL: Database initialization failed: %1").arg(errorDescription(error)));
        return 1;
    }
}
