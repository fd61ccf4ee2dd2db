#pragma once

#include "core/common/AppError.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvara {

// A stored row that cannot become a record (an identifier blob or time text that does not parse, a
// NULL where a value belongs), or an update of a row that does not exist.
class RecordError : public AppError {
public:
    enum class Kind { badValue, notFound };
    RecordError(Kind kind, QString table, QString rowId, QString column, QString detail);
    Kind kind() const { return kind_; }
    QString table() const { return table_; }
    QString column() const { return column_; }
    QString description() const override;

private:
    Kind kind_;
    QString table_;
    QString rowId_;
    QString column_;
    QString detail_;
};

// Reads the columns of the current result row by name, converting the stored encodings. Every
// value that does not fit its column's kind throws RecordError naming the table, row and column.
class RowReader {
public:
    RowReader(const SQLite::Statement& row, const char* table) : row_(row), table_(table) {}

    QUuid uuid(const char* column) const;
    std::optional<QUuid> optionalUuid(const char* column) const;
    QString text(const char* column) const;
    std::optional<QString> optionalText(const char* column) const;
    QDateTime time(const char* column) const;
    std::optional<QDateTime> optionalTime(const char* column) const;
    qint64 integer(const char* column) const;
    std::optional<qint64> optionalInteger(const char* column) const;
    double real(const char* column) const;
    std::optional<double> optionalReal(const char* column) const;
    bool boolean(const char* column) const;
    std::optional<bool> optionalBoolean(const char* column) const;
    bool isNull(const char* column) const;

private:
    [[noreturn]] void fail(const char* column, const QString& detail) const;
    QString rowId() const;

    const SQLite::Statement& row_;
    const char* table_;
};

// Binds values to a statement's named parameters ":<column>", an absent optional as NULL.
class RowWriter {
public:
    explicit RowWriter(SQLite::Statement& statement) : statement_(statement) {}

    void set(const char* column, const QUuid& value);
    void set(const char* column, const QString& value);
    void set(const char* column, const QDateTime& value);
    void set(const char* column, qint64 value);
    void set(const char* column, double value);
    void set(const char* column, bool value);
    void setNull(const char* column);
    template <class T>
    void set(const char* column, const std::optional<T>& value)
    {
        if (value)
            set(column, *value);
        else
            setNull(column);
    }

private:
    SQLite::Statement& statement_;
};

// Positional binding for queries written where they are needed:
// SQLite::Statement q(db, "SELECT * FROM meetings WHERE status = ? AND started_at < ?");
// bindValues(q, "complete", someTime);
void bindValue(SQLite::Statement& statement, int index, const QUuid& value);
void bindValue(SQLite::Statement& statement, int index, const QString& value);
void bindValue(SQLite::Statement& statement, int index, const QDateTime& value);
void bindValue(SQLite::Statement& statement, int index, const char* value);
void bindValue(SQLite::Statement& statement, int index, const std::string& value);
void bindValue(SQLite::Statement& statement, int index, double value);
void bindValue(SQLite::Statement& statement, int index, bool value);
void bindInteger(SQLite::Statement& statement, int index, qint64 value);
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void bindValue(SQLite::Statement& statement, int index, T value)
{
    bindInteger(statement, index, qint64(value));
}
void bindValue(SQLite::Statement& statement, int index, std::nullopt_t);
template <class T>
void bindValue(SQLite::Statement& statement, int index, const std::optional<T>& value)
{
    if (value)
        bindValue(statement, index, *value);
    else
        bindValue(statement, index, std::nullopt);
}

template <class... Args>
void bindValues(SQLite::Statement& statement, const Args&... args)
{
    int index = 0;
    (bindValue(statement, ++index, args), ...);
}

// The operations every record type offers, written once. A record type R provides
// R::tableName, R::Columns::all (its mapped columns, "id" first), R::fromRow(statement) and
// R::write(RowWriter&). SQL is built only from those fixed names.
namespace Records {

std::string joined(const std::vector<std::string>& parts, std::string_view separator);

template <class R>
std::string insertSql()
{
    std::vector<std::string> names, params;
    for (const char* column : R::Columns::all) {
        names.emplace_back(column);
        params.push_back(std::string(":") + column);
    }
    return std::string("INSERT INTO ") + R::tableName + " (" + joined(names, ", ") + ") VALUES (" +
        joined(params, ", ") + ")";
}

template <class R>
std::string updateSql()
{
    std::vector<std::string> sets;
    for (const char* column : R::Columns::all) {
        if (std::string_view(column) != "id")
            sets.push_back(std::string(column) + " = :" + column);
    }
    return std::string("UPDATE ") + R::tableName + " SET " + joined(sets, ", ") + " WHERE id = :id";
}

template <class R>
void insert(SQLite::Database& db, const R& record)
{
    SQLite::Statement statement(db, insertSql<R>());
    RowWriter writer(statement);
    record.write(writer);
    statement.exec();
}

// Inserts many records through one prepared statement.
template <class R>
void insertAll(SQLite::Database& db, const std::vector<R>& records)
{
    SQLite::Statement statement(db, insertSql<R>());
    for (const R& record : records) {
        RowWriter writer(statement);
        record.write(writer);
        statement.exec();
        statement.reset();
    }
}

// Returns whether a row with the record's id existed (and was rewritten).
template <class R>
bool updateIfPresent(SQLite::Database& db, const R& record)
{
    SQLite::Statement statement(db, updateSql<R>());
    RowWriter writer(statement);
    record.write(writer);
    return statement.exec() > 0;
}

QString uuidTextForError(const QUuid& id);

template <class R>
void update(SQLite::Database& db, const R& record)
{
    if (!updateIfPresent(db, record))
        throw RecordError(RecordError::Kind::notFound, QString::fromLatin1(R::tableName), uuidTextForError(record.id),
            QStringLiteral("id"), QStringLiteral("no row has this id"));
}

// Updates the row with the record's id, or inserts it when there is none (never a replace, so
// update triggers run).
template <class R>
void save(SQLite::Database& db, const R& record)
{
    if (!updateIfPresent(db, record))
        insert(db, record);
}

// Rows of "SELECT * FROM <table> <tail>", the tail's "?" bound to args in order.
template <class R, class... Args>
std::vector<R> fetchAll(SQLite::Database& db, std::string_view tail = {}, const Args&... args)
{
    std::string sql = std::string("SELECT * FROM ") + R::tableName;
    if (!tail.empty())
        sql += std::string(" ") + std::string(tail);
    SQLite::Statement statement(db, sql);
    bindValues(statement, args...);
    std::vector<R> rows;
    while (statement.executeStep())
        rows.push_back(R::fromRow(statement));
    return rows;
}

// The first row of fetchAll(tail, args...), or nothing.
template <class R, class... Args>
std::optional<R> fetchFirst(SQLite::Database& db, std::string_view tail = {}, const Args&... args)
{
    std::string sql = std::string("SELECT * FROM ") + R::tableName;
    if (!tail.empty())
        sql += std::string(" ") + std::string(tail);
    SQLite::Statement statement(db, sql);
    bindValues(statement, args...);
    if (!statement.executeStep())
        return std::nullopt;
    return R::fromRow(statement);
}

template <class R>
std::optional<R> fetchOne(SQLite::Database& db, const QUuid& id)
{
    return fetchFirst<R>(db, "WHERE id = ?", id);
}

// Returns whether a row was deleted; a missing row is no error.
template <class R>
bool deleteOne(SQLite::Database& db, const QUuid& id)
{
    SQLite::Statement statement(db, std::string("DELETE FROM ") + R::tableName + " WHERE id = ?");
    bindValue(statement, 1, id);
    return statement.exec() > 0;
}

template <class R, class... Args>
qint64 count(SQLite::Database& db, std::string_view tail = {}, const Args&... args)
{
    std::string sql = std::string("SELECT COUNT(*) FROM ") + R::tableName;
    if (!tail.empty())
        sql += std::string(" ") + std::string(tail);
    SQLite::Statement statement(db, sql);
    bindValues(statement, args...);
    statement.executeStep();
    return statement.getColumn(0).getInt64();
}

} // namespace Records

} // namespace kelvara

// The member operations each record type declares, forwarding to Records.
#define KELVARA_RECORD_OPERATIONS(R)                                                                              \
    void insert(SQLite::Database& db) const { ::kelvara::Records::insert(db, *this); }                            \
    void update(SQLite::Database& db) const { ::kelvara::Records::update(db, *this); }                            \
    void save(SQLite::Database& db) const { ::kelvara::Records::save(db, *this); }                                \
    static std::optional<R> fetchOne(SQLite::Database& db, const QUuid& id)                                       \
    {                                                                                                             \
        return ::kelvara::Records::fetchOne<R>(db, id);                                                           \
    }                                                                                                             \
    template <class... Args>                                                                                      \
    static std::vector<R> fetchAll(SQLite::Database& db, std::string_view tail = {}, const Args&... args)        \
    {                                                                                                             \
        return ::kelvara::Records::fetchAll<R>(db, tail, args...);                                                \
    }                                                                                                             \
    template <class... Args>                                                                                      \
    static std::optional<R> fetchFirst(SQLite::Database& db, std::string_view tail = {}, const Args&... args)    \
    {                                                                                                             \
        return ::kelvara::Records::fetchFirst<R>(db, tail, args...);                                              \
    }                                                                                                             \
    static bool deleteById(SQLite::Database& db, const QUuid& id) { return ::kelvara::Records::deleteOne<R>(db, id); }
