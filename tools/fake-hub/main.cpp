// fake-hub: a stand-in for the model hub, for trying the model store without the network.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

#include "FakeHub.h"

namespace {

namespace fs = std::filesystem;

const char* usage = R"(usage:
  fake-hub [--port PORT] [--repo OWNER/NAME=FOLDER]... [--asset /PATH=FILE]...
Serves on 127.0.0.1:PORT (0, the default: any free port) and prints the port as the first line of standard
output: each FOLDER as a repository (every regular file below it, listed with its size and SHA-256) and each
FILE at /PATH. Runs until it receives SIGTERM or SIGINT.
)";

// Returns the exit status instead of exiting, so main can write `return fail(...)` and local
// objects are still destroyed.
int fail(const std::string& message) {
    std::cerr << "fake-hub: " << message << "\n";
    return 2;
}

bool readFile(const fs::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// Splits at the first '=', so later ones stay in the value: "/a=b=c" gives "/a" and "b=c". An
// empty key or value is a failure, which main reports as a malformed argument.
bool split(const std::string& argument, std::string& key, std::string& value) {
    auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    key = argument.substr(0, equals);
    value = argument.substr(equals + 1);
    return !value.empty();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int port = 0;
    std::vector<std::pair<std::string, std::vector<fakehub::HubFile>>> repos;
    std::vector<std::pair<std::string, std::string>> assets;
    for (size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        // Help is the one option without a value and has returned by now, so this single check
        // covers the `++index` below.
        if (index + 1 >= args.size()) return fail(arg + " needs a value (see --help)");
        const std::string& value = args[++index];
        std::string key;
        std::string target;
        if (arg == "--port") {
            try {
                port = std::stoi(value);
            } catch (...) {
                return fail("--port needs a number");
            }
            if (port < 0 || port > 65535) return fail("--port needs a number from 0 to 65535");
        } else if (arg == "--repo" && split(value, key, target)) {
            std::vector<fakehub::HubFile> files;
            std::error_code error;
            // The error_code forms report a failure through `error` instead of throwing; the loop
            // then ends and the check after it tells a failed listing from a finished one.
            for (fs::recursive_directory_iterator entry(target, error), end; !error && entry != end;
                 entry.increment(error)) {
                // is_regular_file() follows symbolic links, so links need their own test to be
                // left out.
                if (!entry->is_regular_file() || entry->is_symlink()) continue;
                fakehub::HubFile file;
                // The listed path starts below the folder: "m/a/config.json" under "m" becomes
                // "a/config.json".
                file.path = entry->path().lexically_relative(target).string();
                if (!readFile(entry->path(), file.bytes))
                    return fail("cannot read " + entry->path().string());
                files.push_back(std::move(file));
            }
            if (error) return fail("cannot list " + target);
            repos.emplace_back(key, std::move(files));
        } else if (arg == "--asset" && split(value, key, target)) {
            std::string bytes;
            if (!readFile(target, bytes)) return fail("cannot read " + target);
            assets.emplace_back(key, std::move(bytes));
        } else {
            return fail("unknown or malformed argument " + arg + " (see --help)");
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the hub exists, because threads started later inherit this mask. Otherwise a
    // signal could end the process by its default action instead of waiting for sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        fakehub::FakeHub hub(port);
        for (auto& [name, files] : repos)
            hub.addRepo(name, std::move(files));
        for (auto& [path, bytes] : assets)
            hub.addAsset(path, std::move(bytes));
        // Printed after the repositories and assets are in place, so whoever reads the port finds
        // them served. std::endl flushes, which matters when the output is a pipe.
        std::cout << hub.port() << std::endl;
        int received = 0;
        // Sleeps until a signal arrives; leaving the block then destroys the hub before main
        // returns 0.
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return 0;
}
