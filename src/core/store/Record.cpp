/*
 * Converts between SQLite columns and the program's Qt value types. RowReader checks each stored
 * value's storage class before decoding it, and on any mismatch throws RecordError through fail,
 * naming the table, a readable row id and the column. RowWriter and the bindValue functions go the
 * other way, storing identifiers as blobs, times as text and booleans as 0 or 1, the same
 * encodings the reader expects. joined builds the column lists for the Records SQL templates.
 */
#include "core/store/Record.h"

#include "core/common/StoredValues.h"

#include <SQLiteCpp/Column.h>

#include <sqlite3.h>

namespace kelvara {

RecordError::RecordError(Kind kind, QString table, QString rowId, QString column, QString detail)
    : kind_(kind), table_(std::move(table)), rowId_(std::move(rowId)), column_(std::move(column)),
      detail_(std::move(detail))
{
}

QString RecordError::description() const
{
    // A missing row has no column to blame, so column and detail are dropped. A badValue for
    // color_hex with detail "is NULL" gives "Unreadable row <id> in projects: color_hex is NULL".
    if (kind_ == Kind::notFound)
        return QStringLiteral("No row %1 in %2 to update").arg(rowId_, table_);
    return QStringLiteral("Unreadable row %1 in %2: %3 %4").arg(rowId_, table_, column_, detail_);
}

namespace {

// Each phrase carries its own article, so a detail reads "holds an integer "42"".
QString typeName(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return QStringLiteral("an integer");
    case SQLITE_FLOAT: return QStringLiteral("a decimal number");
    case SQLITE_TEXT: return QStringLiteral("text");
    case SQLITE_BLOB: return QStringLiteral("a blob");
    case SQLITE_NULL: return QStringLiteral("NULL");
    }
    return QStringLiteral("an unknown value");
}

QByteArray blobOf(const SQLite::Column& value)
{
    return QByteArray(static_cast<const char*>(value.getBlob()), value.getBytes());
}

QString textOf(const SQLite::Column& value)
{
    // The length comes from getBytes rather than a terminating zero, so text with embedded zero
    // bytes stays whole. The empty default covers a NULL column.
    return QString::fromUtf8(value.getText(""), value.getBytes());
}

// A short quotation of a stored value for an error text.
QString quoted(const SQLite::Column& value)
{
    // A blob is described by its size only, never by its bytes.
    if (value.getType() == SQLITE_BLOB)
        return QStringLiteral("a blob of %1 bytes").arg(value.getBytes());
    QString text = textOf(value);
    // Long values are cut short: a 100-character text shows its first 40 characters followed by an
    // ellipsis.
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

void RowReader::fail(const char* column, const QString& detail) const
{
    // Always throws. Being [[noreturn]] lets the default branches of optionalInteger and
    // optionalReal end without a return.
    throw RecordError(RecordError::Kind::badValue, QString::fromLatin1(table_), rowId(), QString::fromLatin1(column),
        detail);
}

QString RowReader::rowId() const
{
    // rowId runs while an error is being built, so it must not throw. getColumn throws for a name
    // missing from the result, and that lands on the placeholder.
    try {
        const SQLite::Column id = row_.getColumn("id");
        // Only an identifier blob that uuidFromBlob accepts, or an integer, is shown. Text, NULL,
        // floats and rejected blobs all give the placeholder.
        if (id.getType() == SQLITE_BLOB) {
            if (const auto uuid = uuidFromBlob(blobOf(id)))
                return uuidText(*uuid);
        } else if (id.getType() == SQLITE_INTEGER) {
            return QString::number(id.getInt64());
        }
    } catch (const std::exception&) {
        // The query may not have selected the id.
    }
    return QStringLiteral("(unknown id)");
}

bool RowReader::isNull(const char* column) const { return row_.getColumn(column).isNull(); }

std::optional<QUuid> RowReader::optionalUuid(const char* column) const
{
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    // Identifiers are stored as blobs, so text here is a bad value even when it looks like an
    // identifier.
    if (value.getType() != SQLITE_BLOB)
        fail(column, QStringLiteral("holds %1 %2, not a 16-byte identifier").arg(typeName(value.getType()), quoted(value)));
    const auto id = uuidFromBlob(blobOf(value));
    if (!id)
        fail(column, QStringLiteral("holds a blob of %1 bytes, not a 16-byte identifier").arg(value.getBytes()));
    return id;
}

QUuid RowReader::uuid(const char* column) const
{
    const auto id = optionalUuid(column);
    if (!id)
        fail(column, QStringLiteral("is NULL"));
    return *id;
}

std::optional<QString> RowReader::optionalText(const char* column) const
{
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    // Integers and floats are accepted and come back in SQLite's text form, so 42 reads as "42".
    if (value.getType() == SQLITE_BLOB)
        fail(column, QStringLiteral("holds a blob, not text"));
    return textOf(value);
}

QString RowReader::text(const char* column) const
{
    auto value = optionalText(column);
    if (!value)
        fail(column, QStringLiteral("is NULL"));
    return *value;
}

std::optional<QDateTime> RowReader::optionalTime(const char* column) const
{
    const SQLite::Column value = row_.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    // Times are stored only as text in the format named below, so any number is rejected.
    if (value.getType() != SQLITE_TEXT)
        fail(column, QStringLiteral("holds %1 %2, not a time").arg(typeName(value.getType()), quoted(value)));
    auto time = timeFromText(textOf(value));
    if (!time)
        fail(column, QStringLiteral("holds %1, not a time \"yyyy-MM-dd HH:mm:ss.SSS\"").arg(quoted(value)));
    return time;
}

QDateTime RowReader::time(const char* column) const
{
    auto value = optionalTime(column);
    if (!value)
        fail(column, QStringLiteral("is NULL"));
    return *value;
}

std::optional<qint64> RowReader::optionalInteger(const char* column) const
{
    const SQLite::Column value = row_.getColumn(column);
    switch (value.getType()) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return value.getInt64();
    // Floats are truncated toward zero: 2.9 reads as 2 and -2.9 as -2. Text, even "5", and blobs
    // fail.
    case SQLITE_FLOAT: return qint64(value.getDouble());
    default: fail(column, QStringLiteral("holds %1 %2, not a number").arg(typeName(value.getType()), quoted(value)));
    }
}

qint64 RowReader::integer(const char* column) const
{
    const auto value = optionalInteger(column);
    if (!value)
        fail(column, QStringLiteral("is NULL"));
    return *value;
}

std::optional<double> RowReader::optionalReal(const char* column) const
{
    const SQLite::Column value = row_.getColumn(column);
    switch (value.getType()) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return value.getDouble();
    default: fail(column, QStringLiteral("holds %1 %2, not a number").arg(typeName(value.getType()), quoted(value)));
    }
}

double RowReader::real(const char* column) const
{
    const auto value = optionalReal(column);
    if (!value)
        fail(column, QStringLiteral("is NULL"));
    return *value;
}

std::optional<bool> RowReader::optionalBoolean(const char* column) const
{
    // Reads through optionalInteger, so any nonzero integer is true, and a float such as 0.5
    // truncates to 0 and reads false.
    const auto value = optionalInteger(column);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

bool RowReader::boolean(const char* column) const
{
    const auto value = optionalBoolean(column);
    if (!value)
        fail(column, QStringLiteral("is NULL"));
    return *value;
}

namespace {
// The prefix must match the ":<column>" placeholders that Records::insertSql and updateSql write,
// or the named bind finds no parameter.
std::string parameter(const char* column) { return std::string(":") + column; }
} // namespace

void RowWriter::set(const char* column, const QUuid& value)
{
    const QByteArray blob = uuidToBlob(value);
    statement_.bind(parameter(column), blob.constData(), int(blob.size()));
}

void RowWriter::set(const char* column, const QString& value) { statement_.bind(parameter(column), value.toStdString()); }

void RowWriter::set(const char* column, const QDateTime& value)
{
    statement_.bind(parameter(column), timeToText(value).toStdString());
}

void RowWriter::set(const char* column, qint64 value) { statement_.bind(parameter(column), int64_t(value)); }

void RowWriter::set(const char* column, double value) { statement_.bind(parameter(column), value); }

// Stored as 1 or 0, which optionalBoolean turns back into true or false.
void RowWriter::set(const char* column, bool value) { statement_.bind(parameter(column), int32_t(value ? 1 : 0)); }

// Binding without a value sets NULL. The explicit call matters for a statement reused after reset,
// which keeps its earlier bindings.
void RowWriter::setNull(const char* column) { statement_.bind(parameter(column)); }

void bindValue(SQLite::Statement& statement, int index, const QUuid& value)
{
    const QByteArray blob = uuidToBlob(value);
    statement.bind(index, blob.constData(), int(blob.size()));
}

void bindValue(SQLite::Statement& statement, int index, const QString& value)
{
    statement.bind(index, value.toStdString());
}

void bindValue(SQLite::Statement& statement, int index, const QDateTime& value)
{
    statement.bind(index, timeToText(value).toStdString());
}

void bindValue(SQLite::Statement& statement, int index, const char* value) { statement.bind(index, std::string(value)); }

void bindValue(SQLite::Statement& statement, int index, const std::string& value) { statement.bind(index, value); }

void bindValue(SQLite::Statement& statement, int index, double value) { statement.bind(index, value); }

void bindValue(SQLite::Statement& statement, int index, bool value) { statement.bind(index, int32_t(value ? 1 : 0)); }

// The integral template in the header widens every non-bool integer to qint64 and forwards it
// here, so int and long values both bind as 64-bit integers.
void bindInteger(SQLite::Statement& statement, int index, qint64 value) { statement.bind(index, int64_t(value)); }

void bindValue(SQLite::Statement& statement, int index, std::nullopt_t) { statement.bind(index); }

namespace Records {

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string result;
    // Separators go only between parts: {"id", "name"} with ", " gives "id, name", and an empty
    // list gives an empty string.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            result += separator;
        result += parts[i];
    }
    return result;
}

QString uuidTextForError(const QUuid& id) { return uuidText(id); }

} // namespace Records

} // namespace kelvara
