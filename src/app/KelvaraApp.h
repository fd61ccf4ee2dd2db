#pragma once

namespace kelvara {

// The whole program: single instance, start-up, the tray item and popover, the event loop and the
// termination work. Returns the process's exit code.
int runKelvara(int argc, char** argv);

} // namespace kelvara
