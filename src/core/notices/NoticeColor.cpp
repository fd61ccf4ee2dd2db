/*
 * Spells each NoticeColor as its enumerator's name, with one switch case per value.
 */
#include "core/notices/NoticeColor.h"

namespace kelvara {

QString toString(NoticeColor color)
{
    switch (color) {
    case NoticeColor::systemOrange: return QStringLiteral("systemOrange");
    case NoticeColor::systemRed: return QStringLiteral("systemRed");
    case NoticeColor::systemGreen: return QStringLiteral("systemGreen");
    case NoticeColor::systemBlue: return QStringLiteral("systemBlue");
    case NoticeColor::systemYellow: return QStringLiteral("systemYellow");
    case NoticeColor::systemPurple: return QStringLiteral("systemPurple");
    case NoticeColor::systemTeal: return QStringLiteral("systemTeal");
    case NoticeColor::systemGray: return QStringLiteral("systemGray");
    case NoticeColor::brandTeal: return QStringLiteral("brandTeal");
    }
    // Reached only for a value outside the named ones; with no default case, a compiler can warn
    // when a colour lacks a case.
    return QStringLiteral("unknown");
}

} // namespace kelvara
