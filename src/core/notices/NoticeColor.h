#pragma once

#include <QString>

namespace kelvara {

// The colours callers give notices (the platform's named system colours); the widget layer maps
// them to RGB, so core needs no GUI types.
enum class NoticeColor {
    systemOrange,
    systemRed,
    systemGreen,
    systemBlue,
    systemYellow,
    systemPurple,
    systemTeal,
    systemGray,
    brandTeal,
};

QString toString(NoticeColor color);

} // namespace kelvara
