/*
 * Switches on the UTF-16 code unit, so each surrogate half and every control character other than
 * newline, carriage return and tab returns false for the caller to handle.
 */
#include "core/library/BackslashEscapes.h"

namespace kelvara {

bool appendBackslashEscape(QChar c, QString& out)
{
    switch (c.unicode()) {
    case u'"':
        out += QStringLiteral("\\\"");
        return true;
    case u'\\':
        out += QStringLiteral("\\\\");
        return true;
    case u'\n':
        out += QStringLiteral("\\n");
        return true;
    case u'\r':
        out += QStringLiteral("\\r");
        return true;
    case u'\t':
        out += QStringLiteral("\\t");
        return true;
    default:
        return false;
    }
}

} // namespace kelvara
