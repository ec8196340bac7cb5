// fake-uv: a stand-in for the uv program that the Python runtime installs. It logs every call and makes
// the files the runtime relies on, so builds can be tested without the network or a real Python.
//
// Beside the program:
//   argv.log      one JSON line per call: {"argv": [...], "env": {...}}, appended
//   fake-uv.json  optional script: {"fail": {"COMMAND": {"status": N, "output": ["line", ...]}},
//                                   "hold": {"COMMAND": "FILE"}, "interpreter": "FOLDER"}
//                 COMMAND is the first argument ("python", "venv", "pip"). A failing command prints its
//                 lines and exits with its status; a held one waits until FILE (beside the program)
//                 exists, up to two minutes. "interpreter" names the installation folder (default
//                 cpython-3.13-linux-x86_64), as a newer patch release would.
//
// Commands:
//   python install --no-bin 3.13     $UV_PYTHON_INSTALL_DIR/<interpreter folder>/bin/python3.13
//   venv [options] FOLDER            FOLDER/bin/python, a link to that interpreter, and pyvenv.cfg
//   pip install --python PY (-r FILE | PIN...)
//                                    for each requirement NAME...: ENV/bin/NAME (a program), a line in
//                                    ENV/installed.txt and $UV_CACHE_DIR/wheels/NAME.whl
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandInScript.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using stand_in::ownFolder;
using stand_in::readScript;

void logCall(const fs::path& log, const std::vector<std::string>& args) {
    json environment = json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    std::string line =
        json{{"argv", args}, {"env", environment}}.dump(-1, ' ', false, json::error_handler_t::replace) +
        "\n";
    // One write with O_APPEND: concurrent calls never interleave their lines.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void writeProgram(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << text << "\n";
    fs::permissions(file, fs::perms(0755));
}

std::string interpreterFolder = "cpython-3.13-linux-x86_64";

fs::path interpreter() {
    return fs::path(variable("UV_PYTHON_INSTALL_DIR")) / interpreterFolder / "bin" / "python3.13";
}

int installPython(const std::vector<std::string>& args) {
    if (variable("UV_PYTHON_INSTALL_DIR").empty()) {
        std::cerr << "error: UV_PYTHON_INSTALL_DIR is not set\n";
        return 2;
    }
    writeProgram(interpreter(), "exit 0");
    std::cout << "Installed Python " << args.back() << "\n";
    return 0;
}

int makeVenv(const std::vector<std::string>& args) {
    fs::path folder = args.back();
    std::error_code error;
    if (!fs::exists(interpreter(), error)) {
        std::cerr << "error: No interpreter found for Python 3.13 in managed installations\n";
        return 2;
    }
    fs::create_directories(folder / "bin");
    fs::remove(folder / "bin" / "python", error);
    fs::create_symlink(interpreter(), folder / "bin" / "python");
    std::ofstream(folder / "pyvenv.cfg")
        << "home = " << interpreter().parent_path().string() << "\nrelocatable = true\n";
    std::cout << "Creating virtual environment at: " << folder.string() << "\n";
    return 0;
}

std::string packageName(const std::string& requirement) {
    size_t end = requirement.find_first_of("[=<>!~ ;\\");
    return requirement.substr(0, end);
}

int pipInstall(const std::vector<std::string>& args) {
    fs::path python;
    std::vector<std::string> requirements;
    for (size_t index = 2; index < args.size(); ++index) {
        if (args[index] == "--python" && index + 1 < args.size()) {
            python = args[++index];
        } else if (args[index] == "-r" && index + 1 < args.size()) {
            std::ifstream in(args[++index]);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '-')
                    requirements.push_back(line);
            }
        } else if (args[index].rfind("--", 0) != 0) {
            requirements.push_back(args[index]);
        }
    }
    if (python.empty() || ::access(python.c_str(), X_OK) != 0) {
        std::cerr << "error: Failed to inspect Python interpreter from provided path at `" << python.string()
                  << "`\n";
        return 2;
    }
    fs::path environment = python.parent_path().parent_path();
    fs::path cache = variable("UV_CACHE_DIR");
    std::ofstream installed(environment / "installed.txt", std::ios::app);
    for (const auto& requirement : requirements) {
        std::string name = packageName(requirement);
        writeProgram(environment / "bin" / name, "echo " + name);
        installed << requirement << "\n";
        if (!cache.empty()) {
            fs::create_directories(cache / "wheels");
            std::ofstream(cache / "wheels" / (name + ".whl")) << requirement << "\n";
        }
    }
    std::cout << "Installed " << requirements.size() << " packages\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path folder = ownFolder();
    // The script is read before the call is logged: a test that sees the call logged may change the
    // script for the next call without racing this one.
    json script = readScript(folder / "fake-uv.json");
    logCall(folder / "argv.log", args);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "uv 0.12.24\n";
        return 0;
    }
    if (args.empty()) {
        std::cerr << "error: a command is required\n";
        return 2;
    }
    const std::string& command = args[0];
    if (auto folderName = script.find("interpreter"); folderName != script.end() && folderName->is_string())
        interpreterFolder = folderName->get<std::string>();
    if (auto hold = script.find("hold");
        hold != script.end() && hold->is_object() && hold->contains(command)) {
        fs::path release = folder / (*hold)[command].get<std::string>();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::error_code error;
        while (!fs::exists(release, error) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (auto fail = script.find("fail");
        fail != script.end() && fail->is_object() && fail->contains(command)) {
        const json& failure = (*fail)[command];
        for (const auto& line : failure.value("output", json::array()))
            std::cerr << line.get<std::string>() << "\n";
        return failure.value("status", 1);
    }
    try {
        if (command == "python" && args.size() >= 2 && args[1] == "install") return installPython(args);
        if (command == "venv" && args.size() >= 2) return makeVenv(args);
        if (command == "pip" && args.size() >= 2 && args[1] == "install") return pipInstall(args);
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << "\n";
        return 2;
    }
    std::cerr << "error: unrecognized subcommand '" << command << "'\n";
    return 2;
}
