#include "QuarnAI/Ollama/OllamaServerOwner.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaServerRecord.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/SocketTable.h"

namespace quarn::OllamaServerOwner {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxAncestors = 64;

std::vector<pid_t> thisProgramAndAncestors() {
    std::vector<pid_t> chain{::getpid()};
    for (int step = 0; step < kMaxAncestors; ++step) {
        auto parent = ProcessTable::parent(chain.back());
        if (!parent || *parent < 1 || std::find(chain.begin(), chain.end(), *parent) != chain.end()) break;
        chain.push_back(*parent);
    }
    return chain;
}

// Whether `pid` is the record's launched process or runs below it: a sandbox may start the server in a
// session, and so a process group, of its own.
bool descendsFrom(pid_t pid, const OllamaServerRecord& record) {
    for (int step = 0; step < kMaxAncestors && pid > 1; ++step) {
        if (pid == record.pid) return ProcessTable::startTime(pid) == record.startTime;
        auto parent = ProcessTable::parent(pid);
        if (!parent) return false;
        pid = *parent;
    }
    return false;
}

std::vector<OllamaServerRecord> recordedOn(const fs::path& coreFolder, int port) {
    const auto scope = CoreStore::rootOverride.bind(coreFolder);
    auto records = OllamaServerRecord::all();
    std::erase_if(records, [port](const OllamaServerRecord& record) { return record.port != port; });
    return records;
}

// Whether the listener is this program's own, one of its ancestors' or one of the core folder's servers
// on the port. `holders` gets the processes holding it when they had to be looked for among all.
bool isOwn(const SocketTable::Listener& listener, const fs::path& coreFolder, int port,
           std::optional<std::vector<pid_t>>& holders) {
    for (pid_t pid : thisProgramAndAncestors()) {
        if (SocketTable::holds(pid, listener.inode)) return true;
    }
    if (listener.uid != ::geteuid()) return false;
    const auto records = recordedOn(coreFolder, port);
    for (const auto& record : records) {
        for (pid_t member : record.members()) {
            if (SocketTable::holds(member, listener.inode)) return true;
        }
    }
    if (records.empty()) return false;
    holders = SocketTable::holders(listener.inode);
    return std::any_of(holders->begin(), holders->end(), [&](pid_t holder) {
        return std::any_of(records.begin(), records.end(),
                           [&](const OllamaServerRecord& record) { return descendsFrom(holder, record); });
    });
}

// Who holds a listener that is not ours, as the refusal names it; empty when nobody can be named.
std::string holderText(const SocketTable::Listener& listener, std::optional<std::vector<pid_t>> holders) {
    if (listener.uid != ::geteuid()) return "다른 사용자 uid " + std::to_string(listener.uid);
    if (!holders) holders = SocketTable::holders(listener.inode);
    if (holders->empty()) return {};
    return "pid " + std::to_string(holders->front());
}

} // namespace

std::string refusal(int port, const std::string& holder) {
    std::string program = holder.empty() ? "그 프로그램" : "그 프로그램(" + holder + ")";
    return "포트 " + withParticle(std::to_string(port), Particle::object) + " 다른 프로그램이 쓰고 있다 — " +
           program + "을 끝내야 로컬 모델을 쓸 수 있다";
}

void check(const fs::path& coreFolder, const std::string& address, int port, bool connected) {
    const auto listeners = SocketTable::listeners(address, port);
    if (listeners.empty() && connected) throw PortTakenError(refusal(port));
    for (const auto& listener : listeners) {
        std::optional<std::vector<pid_t>> holders;
        if (!isOwn(listener, coreFolder, port, holders))
            throw PortTakenError(refusal(port, holderText(listener, std::move(holders))));
    }
}

} // namespace quarn::OllamaServerOwner
