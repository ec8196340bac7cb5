/*
 * Helpers shared by the lease tests: a loop that drives the manual queue from the calling thread,
 * a process id known to be dead, a merged environment and a whole-file read. They keep no state
 * between calls.
 */
#include "LeaseTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace leasetest {

bool pumpUntil(quarn::ManualMainQueue& queue, const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        queue.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last run after the deadline, so a job that arrived during the final sleep still counts.
    queue.runUntilIdle();
    return done();
}

pid_t endedProcessID() {
    pid_t child = ::fork();
    // `_exit` skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::map<std::string, std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Extras go in last, so they replace inherited variables of the same name.
    for (const auto& [name, value] : extra)
        variables[name] = value;
    return variables;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

} // namespace leasetest
