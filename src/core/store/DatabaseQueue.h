#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <memory>
#include <mutex>
#include <type_traits>

namespace kelvara {

// The one connection to the meeting database. Every read and write block of every thread runs
// serialised on it; a caller blocks until its block has run. Blocks must not nest.
class DatabaseQueue {
public:
    explicit DatabaseQueue(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}

    // Runs fn(db) with the connection in query-only mode: statements that modify the database fail.
    template <class F>
    auto read(F&& fn) -> std::invoke_result_t<F, SQLite::Database&>
    {
        std::lock_guard lock(mutex_);
        db_->exec("PRAGMA query_only = 1");
        struct Restore {
            SQLite::Database& db;
            ~Restore()
            {
                try {
                    db.exec("PRAGMA query_only = 0");
                } catch (...) {
                }
            }
        } restore{*db_};
        return fn(*db_);
    }

    // Runs fn(db) in one transaction: committed when fn returns, rolled back when it throws (the
    // error reaches the caller).
    template <class F>
    auto write(F&& fn) -> std::invoke_result_t<F, SQLite::Database&>
    {
        std::lock_guard lock(mutex_);
        SQLite::Transaction transaction(*db_);
        if constexpr (std::is_void_v<std::invoke_result_t<F, SQLite::Database&>>) {
            fn(*db_);
            transaction.commit();
        } else {
            auto result = fn(*db_);
            transaction.commit();
            return result;
        }
    }

    // The path of the database file.
    std::string path() const { return db_->getFilename(); }

private:
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

} // namespace kelvara
