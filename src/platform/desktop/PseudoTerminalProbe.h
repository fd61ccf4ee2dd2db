#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// Whether the process pid holds the master side of a pseudo-terminal, as a terminal emulator does:
// one of its descriptors links to /dev/ptmx. The pid comes from another client's window property,
// so it is read with care: only a process of this user is looked at, only the links in
// <procRoot>/<pid>/fd are read (never followed, nothing is opened through them), at most
// kMaxDescriptorsRead of them. Unknown (nullopt) when that cannot be told: no such process, one of
// another user, an unreadable folder, or more descriptors than the bound.
std::optional<bool> holdsPseudoTerminalMaster(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

inline constexpr int kMaxDescriptorsRead = 4096;

} // namespace kelvara
