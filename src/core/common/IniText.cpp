/*
 * Writes a key-to-value map as the text of an INI file in the form QSettings reads. iniFileText
 * groups keys into sections by the part before their first slash, escapes each key with
 * appendEscapedKey and renders each value with appendValue. appendValue writes lists as
 * comma-separated items, valueText turns each value into one line using the '@' typed forms, and
 * appendEscapedString escapes that line and quotes it when needed. iniNormalizedKey strips
 * leading, repeated and trailing slashes from a key.
 */
#include "core/common/IniText.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringEncoder>
#include <QStringList>

namespace kelvara {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

bool isHexDigit(uint ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

void appendEscapedKey(const QString& key, QByteArray& out)
{
    for (const QChar qch : key) {
        uint ch = qch.unicode();
        // A slash after the section split becomes a backslash: key "Window/Geometry/main" is
        // written "Geometry\main" under [Window].
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'
                   || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += upperHex[ch / 16];
            out += upperHex[ch % 16];
        } else {
            // Wider UTF-16 units become "%U" and four hex digits filled from the last, shifting
            // four bits each time: U+20AC becomes "%U20AC".
            out += "%U";
            char digits[4];
            for (int i = 3; i >= 0; --i, ch >>= 4)
                digits[i] = upperHex[ch % 16];
            out.append(digits, 4);
        }
    }
}

// A value as one line of text; strings that begin with '@' get a second one, which tells them
// from the typed forms.
QString valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType: return QStringLiteral("@Invalid()");
    // Each byte becomes one character, so appendEscapedString can write it back as that byte.
    case QMetaType::QByteArray: return QStringLiteral("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + u')';
        // "@home" is written "@@home", so it is not read as a typed form.
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray streamed;
        {
            QDataStream stream(&streamed, QIODevice::WriteOnly);
            // A date-time is streamed at a different stream version from other types and gets its
            // own tag.
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(streamed) + u')';
    }
    }
}

void appendEscapedString(const QString& text, QByteArray& out)
{
    // The streamed forms hold bytes, one per character: escaped, never encoded as UTF-8.
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                        || text.startsWith(QLatin1String("@DateTime(")));
    // Where this value starts, so that quotes can wrap just its bytes.
    const qsizetype start = out.size();
    bool needsQuotes = false;
    // After a numeric escape a hex digit would be read as part of it, so it is escaped too.
    bool escapeNextIfDigit = false;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (const QChar qch : text) {
        const uint ch = qch.unicode();
        // These would otherwise split the value or the line, so they force quotes.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After "\0" a following 'A' is written "\x41", so it does not extend the escape.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // Control characters without a name use lower-case hex, e.g. 0x1B gives "\x1b"; in the
            // streamed forms bytes from 0x7F up are escaped the same way.
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                out += QByteArray(toUtf8(qch));
            } else {
                out += char(ch);
            }
        }
    }
    // A leading or trailing space also forces quotes; in a list each item is quoted on its own.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    const int type = value.typeId();
    // A string list is always written as a list, even with one item; a one-item variant list is
    // streamed whole instead. An empty list is written "@Invalid()". ["a", "b,c"] gives: a, "b,c".
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0)
                out += ", ";
            appendEscapedString(valueText(items.at(i)), out);
        }
        return;
    }
    appendEscapedString(valueText(value), out);
}

} // namespace

// "//a//b/" becomes "a/b"; "/" and an empty key both become empty.
QString iniNormalizedKey(const QString& key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar ch : key) {
        if (ch == u'/' && (result.isEmpty() || result.endsWith(u'/')))
            continue;
        result += ch;
    }
    if (result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QByteArray iniFileText(const QMap<QString, QVariant>& values)
{
    // Section → its keys (the rest of each key, sorted); the keys without a section come first.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    QByteArray text;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        // Sections are separated by one blank line.
        if (!first)
            text += '\n';
        first = false;
        QByteArray name;
        appendEscapedKey(section.key(), name);
        // Keys without a section go under [General]; a real section named "general" in any case is
        // written [%General] so it stays apart from them.
        if (name.isEmpty())
            text += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            text += "[%General]";
        else
            text += '[' + name + ']';
        text += '\n';
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendEscapedKey(it.key(), text);
            text += '=';
            appendValue(it.value(), text);
            text += '\n';
        }
    }
    return text;
}

} // namespace kelvara
