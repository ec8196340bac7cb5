#pragma once

#include <functional>

namespace dravik {

// SIGTERM, SIGINT and SIGHUP ask the application to quit in the ordinary way: the handler only writes a byte
// to a pipe, and the event loop reads it and calls `onSignal` on the main thread. Install once, on the main
// thread, after the application object exists.
namespace QuitSignals {

void install(std::function<void()> onSignal);

} // namespace QuitSignals

} // namespace dravik
