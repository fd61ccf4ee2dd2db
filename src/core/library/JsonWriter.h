#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kelvara {

// A JSON value built for writing only: strings, integers, numbers, objects and arrays (no null,
// no booleans: the exports never write them).
class JsonValue {
public:
    static JsonValue string(QString text);
    static JsonValue integer(qint64 value);
    static JsonValue number(double value);
    static JsonValue object();
    static JsonValue array();

    // Objects: adds or replaces a member. Arrays: appends.
    JsonValue& set(const QString& key, JsonValue value);
    JsonValue& append(JsonValue value);

private:
    friend class JsonWriter;
    using Members = std::vector<std::pair<QString, JsonValue>>;
    using Elements = std::vector<JsonValue>;
    std::variant<QString, qint64, double, Members, Elements> value_;
};

// Writes the pretty layout of the JSON meeting record: two blanks per level, `"key" : value`,
// keys in ascending order, the solidus escaped, non-ASCII as UTF-8, an empty container as its
// opening bracket, two line feeds, the closing bracket at the opening line's indentation, and no
// line feed at the end. Nothing when a number is not finite.
class JsonWriter {
public:
    static std::optional<QByteArray> write(const JsonValue& value);
    // The JSON string literal of text, with its quotes.
    static QString quoted(const QString& text);
    // The shortest text that reads back as value; whole numbers without a fraction.
    static std::optional<QString> numberText(double value);

private:
    static bool writeValue(const JsonValue& value, int level, QString& out);
};

} // namespace kelvara
