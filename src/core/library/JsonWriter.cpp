/*
 * Builds a write-only JSON tree and renders it as indented UTF-8 text. JsonValue holds one of five
 * alternatives in a variant. The static factories choose the alternative, and set and append grow
 * objects and arrays in place. JsonWriter::write walks the tree recursively through writeValue,
 * which appends to one QString and carries the nesting level for indentation, while quoted and
 * numberText produce the text of the leaves. A non-finite double anywhere in the tree makes the
 * whole write return nothing, and the partial text is dropped.
 */
#include "core/library/JsonWriter.h"

#include "core/library/BackslashEscapes.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kelvara {

// Each factory starts from a default JsonValue, whose variant holds an empty QString, and then
// replaces the alternative.
JsonValue JsonValue::string(QString text)
{
    JsonValue v;
    v.value_ = std::move(text);
    return v;
}

JsonValue JsonValue::integer(qint64 value)
{
    JsonValue v;
    v.value_ = value;
    return v;
}

JsonValue JsonValue::number(double value)
{
    JsonValue v;
    v.value_ = value;
    return v;
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.value_ = Members{};
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.value_ = Elements{};
    return v;
}

// Keys stay unique: a key already present is overwritten where it stands, otherwise the pair is
// appended. On a value that is not an object the call does nothing. Both cases return *this so
// calls can chain.
JsonValue& JsonValue::set(const QString& key, JsonValue value)
{
    if (auto* members = std::get_if<Members>(&value_)) {
        for (auto& member : *members) {
            if (member.first == key) {
                member.second = std::move(value);
                return *this;
            }
        }
        members->emplace_back(key, std::move(value));
    }
    return *this;
}

// Does nothing unless this value is an array.
JsonValue& JsonValue::append(JsonValue value)
{
    if (auto* elements = std::get_if<Elements>(&value_))
        elements->push_back(std::move(value));
    return *this;
}

std::optional<QByteArray> JsonWriter::write(const JsonValue& value)
{
    QString out;
    if (!writeValue(value, 0, out))
        return std::nullopt;
    // The text is converted to UTF-8 only after the whole tree was written without a failure.
    return out.toUtf8();
}

QString JsonWriter::quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        // Characters that appendBackslashEscape writes are finished; the switch below handles all
        // the others.
        if (appendBackslashEscape(c, out))
            continue;
        switch (c.unicode()) {
        case u'/':
            out += QStringLiteral("\\/");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

std::optional<QString> JsonWriter::numberText(double value)
{
    // Infinity and NaN have no JSON form, so the caller gets nothing.
    if (!std::isfinite(value))
        return std::nullopt;
    // Below 2^53 every whole double is exactly an integer.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(value));
    // Whole values below 2^53 took the integer branch above, so 3.0 gives 3 and -0.0 gives 0.
    // Everything else, such as 2.5 or 1e300, is written in its shortest round-trip form.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool JsonWriter::writeValue(const JsonValue& value, int level, QString& out)
{
    // inner indents the children and outer indents the closing bracket; at level 1 they are four
    // and two blanks.
    const QString inner(2 * (level + 1), u' ');
    const QString outer(2 * level, u' ');
    if (const auto* text = std::get_if<QString>(&value.value_)) {
        out += quoted(*text);
        return true;
    }
    if (const auto* integer = std::get_if<qint64>(&value.value_)) {
        out += QString::number(*integer);
        return true;
    }
    if (const auto* number = std::get_if<double>(&value.value_)) {
        const auto text = numberText(*number);
        if (!text)
            return false;
        out += *text;
        return true;
    }
    if (const auto* members = std::get_if<JsonValue::Members>(&value.value_)) {
        if (members->empty()) {
            // At level 1 an empty object comes out as {, two line feeds, two blanks and }.
            out += QStringLiteral("{\n\n") + outer + u'}';
            return true;
        }
        // Sorting pointers orders the keys by QString's operator< without copying the members. The
        // keys are unique because set replaces duplicates, so the unstable sort still gives one
        // order. Example: members added as b then a are written a, b.
        std::vector<const std::pair<QString, JsonValue>*> sorted;
        for (const auto& member : *members)
            sorted.push_back(&member);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
        out += QStringLiteral("{\n");
        for (size_t i = 0; i < sorted.size(); ++i) {
            out += inner + quoted(sorted[i]->first) + QStringLiteral(" : ");
            if (!writeValue(sorted[i]->second, level + 1, out))
                return false;
            // A comma follows every member except the last.
            out += i + 1 < sorted.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += outer + u'}';
        return true;
    }
    // The other four alternatives have all returned above, so only Elements remains and std::get
    // cannot throw here.
    const auto& elements = std::get<JsonValue::Elements>(value.value_);
    if (elements.empty()) {
        out += QStringLiteral("[\n\n") + outer + u']';
        return true;
    }
    out += QStringLiteral("[\n");
    for (size_t i = 0; i < elements.size(); ++i) {
        out += inner;
        if (!writeValue(elements[i], level + 1, out))
            return false;
        out += i + 1 < elements.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    out += outer + u']';
    return true;
}

} // namespace kelvara
