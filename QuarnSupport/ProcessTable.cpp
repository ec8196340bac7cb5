#include "QuarnSupport/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <thread>

#include "QuarnSupport/Unicode.h"

namespace quarn::ProcessTable {

namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(50);
constexpr int kMaxAncestors = 64;

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Plain reads: a process that ends while its file is read fails the read with ESRCH, which a stream
// would throw.
std::optional<std::string> readProcFile(pid_t pid, const char* entry) {
    int fd = ::open(procPath(pid, entry).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

struct StatFields {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    uint64_t startTime = 0;
};

// /proc/PID/stat: "PID (COMMAND) STATE PPID PGRP ..." with the start time as the 22nd field; the command
// may itself hold ") ".
std::optional<StatFields> readStat(pid_t pid) {
    if (pid < 1) return std::nullopt;
    auto text = readProcFile(pid, "stat");
    if (!text) return std::nullopt;
    size_t close = text->rfind(')');
    if (close == std::string::npos || close + 4 > text->size()) return std::nullopt;
    StatFields fields;
    fields.state = (*text)[close + 2];
    // The fields after the state, from the parent (4th field) on, each followed by one space.
    constexpr int kParent = 0, kGroup = 1, kStartTime = 18;
    const char* cursor = text->data() + close + 4;
    const char* end = text->data() + text->size();
    for (int index = 0; index <= kStartTime; ++index) {
        const char* space = std::find(cursor, end, ' ');
        if (index == kParent && std::from_chars(cursor, space, fields.parent).ec != std::errc())
            return std::nullopt;
        if (index == kGroup && std::from_chars(cursor, space, fields.group).ec != std::errc())
            return std::nullopt;
        if (index == kStartTime && std::from_chars(cursor, space, fields.startTime).ec != std::errc())
            return std::nullopt;
        if (space == end) return index == kStartTime ? std::optional(fields) : std::nullopt;
        cursor = space + 1;
    }
    return fields;
}

bool contains(const std::vector<pid_t>& list, pid_t pid) {
    return std::find(list.begin(), list.end(), pid) != list.end();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<pid_t> pids(const std::function<bool(pid_t)>& predicate) {
    std::vector<pid_t> found;
    DIR* directory = ::opendir("/proc");
    if (!directory) return found;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        pid_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid < 1) continue;
        if (!predicate || predicate(pid)) found.push_back(pid);
    }
    ::closedir(directory);
    return found;
}

std::optional<std::string> path(pid_t pid) {
    if (pid < 1) return std::nullopt;
    std::error_code error;
    auto target = std::filesystem::read_symlink(procPath(pid, "exe"), error);
    if (error || target.empty()) return std::nullopt;
    std::string text = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return Unicode::repairUTF8(text);
}

std::optional<std::string> firstArgument(pid_t pid) {
    if (pid < 1) return std::nullopt;
    auto text = readProcFile(pid, "cmdline");
    if (!text) return std::nullopt;
    std::string first = text->substr(0, text->find('\0'));
    if (first.empty()) return std::nullopt;
    return Unicode::repairUTF8(first);
}

std::optional<pid_t> parent(pid_t pid) {
    auto fields = readStat(pid);
    if (!fields || fields->parent < 1) return std::nullopt;
    return fields->parent;
}

bool isAlive(pid_t pid) {
    if (pid < 1) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie reaped between the two looks has no stat any more: it is gone, not alive.
    auto fields = readStat(pid);
    return fields && fields->state != 'Z';
}

void terminate(const std::vector<pid_t>& pids, std::chrono::milliseconds grace, const CancelToken& token) {
    // Each target is pinned by a pidfd before any signal, so a process that ends meanwhile and whose pid
    // is reused is never hit.
    std::vector<int> targets;
    for (pid_t pid : pids) {
        if (pid < 1) continue;
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) targets.push_back(fd);
    }
    auto send = [](int fd, int signal) { ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0); };
    // A pidfd becomes readable once its process has ended (a zombie included).
    auto ended = [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    };
    for (int fd : targets)
        send(fd, SIGTERM);

    auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<pollfd> waiting;
    for (;;) {
        waiting.clear();
        for (int fd : targets) {
            if (!ended(fd)) waiting.push_back({fd, POLLIN, 0});
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (waiting.empty() || left.count() <= 0 || token.isCancelled()) break;
        // Short slices, so a cancellation is noticed at once.
        ::poll(waiting.data(), waiting.size(), static_cast<int>(std::min(left, kCheckInterval).count()));
    }
    for (int fd : targets) {
        if (!ended(fd)) send(fd, SIGKILL);
        ::close(fd);
    }
    token.throwIfCancelled();
}

std::optional<uint64_t> startTime(pid_t pid) {
    auto fields = readStat(pid);
    if (!fields) return std::nullopt;
    return fields->startTime;
}

std::optional<pid_t> group(pid_t pid) {
    auto fields = readStat(pid);
    if (!fields || fields->group < 1) return std::nullopt;
    return fields->group;
}

std::vector<pid_t> members(pid_t group) {
    if (group < 1) return {};
    return pids([group](pid_t pid) {
        auto fields = readStat(pid);
        return fields && fields->group == group && fields->state != 'Z';
    });
}

void terminateGroup(pid_t group, std::chrono::milliseconds grace, const CancelToken& token) {
    // Never everyone (-1) and never the group this program runs in.
    if (group <= 1 || group == ::getpgrp()) return;
    // While the group has a member its id cannot be given to another group; without one it is not ours.
    // kill(-group, 0) fails at once when nothing is left in the group; zombies still answer it, so the
    // process table decides otherwise.
    auto alive = [group] { return (::kill(-group, 0) == 0 || errno == EPERM) && !members(group).empty(); };
    if (!alive()) return;
    ::kill(-group, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    // Most groups end within milliseconds of the signal: look again soon, then less often.
    auto interval = std::chrono::milliseconds(1);
    while (alive() && std::chrono::steady_clock::now() < deadline && !token.isCancelled()) {
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, kCheckInterval);
    }
    if (alive()) ::kill(-group, SIGKILL);
    token.throwIfCancelled();
}

std::vector<pid_t> adopters() {
    std::vector<pid_t> found{1};
    auto ancestor = parent(::getpid());
    for (int depth = 0; ancestor && *ancestor > 1 && depth < kMaxAncestors; ++depth) {
        if (contains(found, *ancestor)) break;
        found.push_back(*ancestor);
        ancestor = parent(*ancestor);
    }
    return found;
}

std::vector<pid_t> strays(const std::string& folder, const std::vector<pid_t>& pids, const PathLookup& path,
                          const ParentLookup& parent, const std::vector<pid_t>& adopters) {
    std::string root = folder;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    if (root.empty()) return {};
    std::string prefix = root + "/";

    std::vector<std::pair<pid_t, std::optional<pid_t>>> candidates;
    for (pid_t pid : pids) {
        auto where = path(pid);
        if (where && startsWith(*where, prefix)) candidates.emplace_back(pid, parent(pid));
    }
    std::vector<pid_t> found;
    for (auto& [pid, parentPid] : candidates) {
        if (parentPid && contains(adopters, *parentPid) && !contains(found, pid)) found.push_back(pid);
    }
    std::vector<pid_t> orphans = found;
    for (auto& [pid, parentPid] : candidates) {
        if (parentPid && contains(orphans, *parentPid) && !contains(found, pid)) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> strays(const std::string& folder) {
    std::string root = folder;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    std::string prefix = root + "/";
    auto inside = [&](const std::optional<std::string>& where) {
        return where && startsWith(*where, prefix);
    };
    auto located = [&](pid_t pid) -> std::optional<std::string> {
        auto executable = path(pid);
        if (inside(executable)) return executable;
        auto first = firstArgument(pid);
        if (inside(first)) return first;
        return executable;
    };

    // Only PID 1 adopts: a process whose parent is an ancestor of this one (the terminal it was started
    // from, a subreaper) was started by a program that still runs.
    auto ancestors = adopters();
    pid_t self = ::getpid();
    auto others = pids([&](pid_t pid) { return pid != self && !contains(ancestors, pid); });
    return strays(folder, others, located, parent, {1});
}

} // namespace quarn::ProcessTable
