#pragma once

namespace kelvara {

// SIGTERM, SIGINT and SIGHUP end the event loop (QCoreApplication::quit) through a self-pipe, so
// the termination work runs as for any quit. Call once, after the application object exists.
void installQuitSignals();

} // namespace kelvara
