// fake-ollama: a stand-in for the local model server, for tests and for installs on machines where the
// real server cannot be downloaded.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "FakeOllama.h"

namespace {

// The version is spelled out in this text, so it has to change together with pinnedVersion. The
// blank line at the end separates it from scriptHelp(), printed right after.
const char* usage = R"(usage:
  fake-ollama [--port PORT] [--script FILE]   serve on 127.0.0.1:PORT (0: any free port) and print the
                                              port as the first line of standard output
  fake-ollama serve [--script FILE]           serve on the address in OLLAMA_HOST ("127.0.0.1:PORT";
                                              default 127.0.0.1:11434); the script may also come from
                                              FAKE_OLLAMA_SCRIPT
  fake-ollama --check --script FILE           check the script (answers, stream and embedding settings)
                                              and exit: 0 when it would serve, 2 naming the entry if not
  fake-ollama --version | -v                  print "ollama version is 0.40.6"
The server binds 127.0.0.1 only and runs until it receives SIGTERM or SIGINT.

)";

// Returns the exit status for bad arguments and bad scripts, so callers can write "return
// fail(...)". A server that cannot start exits with 1 instead.
int fail(const std::string& message) {
    std::cerr << "fake-ollama: " << message << "\n";
    return 2;
}

// The script in `path`, checked; throws std::runtime_error naming the file and what is wrong in it.
nlohmann::json readScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json script;
    // Parsing and checking are caught separately so that the message tells broken JSON from a
    // script with wrong content. An empty file ends up here as well, as not JSON.
    try {
        script = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(path + ": not JSON (" + error.what() + ")");
    }
    try {
        fakeollama::FakeOllama::checkScript(script);
    } catch (const std::exception& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    return script;
}

// "127.0.0.1:11534", "http://127.0.0.1:11534", "localhost:11534" or ":11534"; other hosts are refused.
std::optional<int> portFromHost(std::string host) {
    if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    std::string name = host;
    std::string port = "11434";
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // An empty name is accepted so that ":11534" works, which the --port option depends on.
    if (!name.empty() && name != "127.0.0.1" && name != "localhost") return std::nullopt;
    try {
        size_t used = 0;
        int value = std::stoi(port, &used);
        // stoi stops at the first character it cannot use, so "80x" is caught by comparing
        // lengths. An empty or huge port makes it throw, which gives nothing as well. 0 is valid
        // and asks for a free port.
        if (used != port.size() || value < 0 || value > 65535) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool serveMode = false;
    bool checkOnly = false;
    // Starts at 0, a free port, and is tested after each later assignment, so it holds a value
    // when the server is built.
    std::optional<int> port = 0;
    std::optional<std::string> scriptPath;
    for (size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        bool hasValue = index + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            std::cout << usage << fakeollama::FakeOllama::scriptHelp();
            return 0;
        } else if (arg == "--version" || arg == "-v") {
            std::cout << "ollama version is " << fakeollama::pinnedVersion << "\n";
            return 0;
        } else if (arg == "--check") {
            checkOnly = true;
        } else if (arg == "serve" && index == 0) {
            // Recognised only as the first argument; elsewhere it is reported as unexpected.
            serveMode = true;
        } else if (arg == "--port" && hasValue) {
            // The added colon gives portFromHost() an empty host, so a bare number gets the same
            // range checks as a full address.
            port = portFromHost(":" + args[++index]);
            if (!port) return fail("bad port '" + args[index] + "'");
        } else if (arg == "--script" && hasValue) {
            scriptPath = args[++index];
        } else {
            return fail("unexpected argument '" + arg + "' (see --help)");
        }
    }
    if (serveMode) {
        const char* host = std::getenv("OLLAMA_HOST");
        // In serve mode the address comes from the environment, replacing the port set so far. An
        // empty variable counts as unset.
        port = portFromHost(host && *host ? host : "127.0.0.1:11434");
        if (!port) return fail("OLLAMA_HOST must name 127.0.0.1");
        const char* envScript = std::getenv("FAKE_OLLAMA_SCRIPT");
        // The command line wins over the environment.
        if (!scriptPath && envScript && *envScript) scriptPath = envScript;
    }

    // Tested after the serve branch, which may have supplied the path.
    if (checkOnly && !scriptPath) return fail("--check needs --script FILE");
    nlohmann::json script = nlohmann::json::object();
    if (scriptPath) {
        try {
            script = readScript(*scriptPath);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    }
    // Reaching this point means readScript() accepted the file; nothing has been bound yet.
    if (checkOnly) {
        std::cout << *scriptPath << ": ok\n";
        return 0;
    }

    // Signals are taken by sigwait below, so the server's threads must not receive them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit this mask, so it has to be set before the server is constructed. A
    // signal that arrives during start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<fakeollama::FakeOllama> server;
    try {
        server = std::make_unique<fakeollama::FakeOllama>(script, *port);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    if (serveMode) {
        std::cerr << "Listening on 127.0.0.1:" << server->port() << " (version " << fakeollama::pinnedVersion
                  << ")" << std::endl;
    } else {
        // Asks the server for the port, since 0 was only a request for a free one. endl flushes,
        // so that a parent reading through a pipe gets the line before the process settles down to
        // wait.
        std::cout << server->port() << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
    // Stops serving before main returns.
    server.reset();
    return 0;
}
