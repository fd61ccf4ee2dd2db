#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace kelvara {

// The one connection to the meeting database. Every read and write block of every thread runs
// serialised on it; a caller blocks until its block has run. Blocks must not nest: a nested block
// throws std::logic_error instead of waiting on itself forever.
class DatabaseQueue {
public:
    explicit DatabaseQueue(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}

    // Runs fn(db) with the connection in query-only mode: statements that modify the database fail.
    template <class F>
    auto read(F&& fn) -> std::invoke_result_t<F, SQLite::Database&>
    {
        Hold hold(*this);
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
        Hold hold(*this);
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
    // The connection's lock, refusing a thread that already holds it.
    struct Hold {
        DatabaseQueue& queue;
        explicit Hold(DatabaseQueue& q) : queue(q)
        {
            if (queue.owner_.load() == std::this_thread::get_id())
                throw std::logic_error("A database block was started inside another database block");
            queue.mutex_.lock();
            queue.owner_.store(std::this_thread::get_id());
        }
        ~Hold()
        {
            queue.owner_.store(std::thread::id());
            queue.mutex_.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::unique_ptr<SQLite::Database> db_;
};

} // namespace kelvara
