#pragma once

namespace kelvara::test {
// Points HOME and the XDG folders at a fresh temp folder, before any Qt object exists, so no test
// touches the user's real files. Removed again at exit unless KELVARA_KEEP_SANDBOX is set; what a
// killed test process left behind is removed by the next one (unless KELVARA_KEEP_SANDBOX is set).
void installSandbox();
void removeSandbox();
} // namespace kelvara::test
