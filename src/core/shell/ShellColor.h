#pragma once

namespace kelvara {

// The colours the shell's views name; the widget layer maps them to RGB (brandTeal and card come
// from Brand, the rest are the dark appearance's system colours).
enum class ShellColor { primary, secondary, accent, red, orange, green, blue, brandTeal, tertiary };

} // namespace kelvara
