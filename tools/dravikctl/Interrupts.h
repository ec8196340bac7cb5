#pragma once

#include <functional>
#include <string_view>

namespace dravikctl {

// How the subcommands that start a model server or a voice worker end when they are interrupted. Ctrl-C,
// SIGTERM and SIGHUP end the work set with `endFirst`, then stop every child this process started, each with
// its process group, and the servers and voice tools it recorded (found by their records, so nothing of
// another program's is touched), and end it with "stopped by signal N" and 128 + the signal; what the
// interrupted command would still print (a request to the stopped server failing) is not shown. SIGPIPE is
// ignored by every subcommand, and a standard output whose reader has gone ends these subcommands the same
// way, with a line on standard error and status 1: `prepare run … | head -1` leaves no server running.
namespace Interrupts {

// What a stop ends first, before the children: the command's work under way (a run's steps), cancelled
// and waited for within its own limit, so that an interrupted step takes back what it wrote as it does
// when the window stops it. Set once the work has begun; nullptr clears it. Any thread.
void endFirst(std::function<void()> end);

// Whether the subcommand may start a server or a worker.
bool startsServers(std::string_view subcommand);

// Call at the end of main: once a signal or the end of standard output is being handled, waits for the
// handling to end the program (with 128 + the signal, or 1) instead of exiting with the command's status.
void holdWhileStopping();

// Call first in main, before any thread starts: ignores SIGPIPE, and with `watch` blocks the three
// signals and starts the thread that waits for them and for the end of standard output.
void install(bool watch);

} // namespace Interrupts

} // namespace dravikctl
