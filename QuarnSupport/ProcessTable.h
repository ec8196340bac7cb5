#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"

// The system's process list (/proc): listing, liveness, stray finding and termination of a group of
// processes. Stateless; every call may run on any thread. Failures give an empty or absent answer.
namespace quarn::ProcessTable {

using PathLookup = std::function<std::optional<std::string>(pid_t)>;
using ParentLookup = std::function<std::optional<pid_t>(pid_t)>;

// Every visible process (identifiers 1 and above) for which the predicate holds, in the system's order.
std::vector<pid_t> pids(const std::function<bool(pid_t)>& predicate = nullptr);
// The executable's absolute path (symbolic links resolved; a " (deleted)" mark removed).
std::optional<std::string> path(pid_t pid);
// The first word of the command line: the path it was started with, before symbolic links are resolved
// (a Python environment's bin/python, for example).
std::optional<std::string> firstArgument(pid_t pid);
std::optional<pid_t> parent(pid_t pid);
// Signal 0 reaches it (or it belongs to another user) and it is not a zombie; never for identifiers below 1.
bool isAlive(pid_t pid);
// SIGTERM to each, a wait of at most `grace` while any of them is still alive, then SIGKILL to those still
// alive. Processes are held by pidfds from the start, so a pid reused meanwhile is never signalled.
// Identifiers below 1 are ignored. Once `token` is cancelled the wait is cut short: the rest get SIGKILL
// at once and CancellationError is thrown.
void terminate(const std::vector<pid_t>& pids,
               std::chrono::milliseconds grace = std::chrono::milliseconds(2000),
               const CancelToken& token = CancelToken::current());

// The processes that can adopt an orphan left by an earlier run of this program: PID 1 and this process's
// ancestors (a subreaper such as `systemd --user` sits among them), nearest first after PID 1.
std::vector<pid_t> adopters();

// Processes an earlier run left behind under `folder`: candidates are processes whose path lies inside the
// folder. A candidate is orphaned when its parent is one of `adopters` (its launcher is gone and it was
// taken in by PID 1 or a subreaper); a process started by a running program (this one, a sibling
// application, a sandbox wrapper) never is. Returns the orphans, then the candidates whose parent is an
// orphan. An empty folder or "/" finds nothing.
std::vector<pid_t> strays(const std::string& folder, const std::vector<pid_t>& pids, const PathLookup& path,
                          const ParentLookup& parent, const std::vector<pid_t>& adopters = {1});
// The same over the live table: a process lies inside the folder by its executable or by its first
// argument; this process and its ancestors are never returned.
std::vector<pid_t> strays(const std::string& folder);

} // namespace quarn::ProcessTable
