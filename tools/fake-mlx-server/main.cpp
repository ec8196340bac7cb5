// fake-mlx-server: a stand-in for `python -m mlx_lm.server`, which cannot be installed on build machines.
// Tests put it where the mlx-lm environment's interpreter lives, so the runtime launches it with the
// server's own command line:
//   python -m mlx_lm.server --host HOST --port PORT --max-tokens N --prompt-cache-size N
// It serves the part of mlx-lm's HTTP interface a client starts with: GET /health, GET /v1/models and
// POST /v1/chat/completions (a fixed, non-streamed answer naming the requested model).
//
// Beside the program:
//   argv.json              the arguments of the last launch, as a JSON array
//   env.json               its environment, as a JSON object
//   fake-mlx-server.json   optional script: {"health": STATUS   status of /health (default 200),
//                                            "delay": S         seconds before it listens,
//                                            "exit": N          exit with N at once, without listening}
#include <httplib.h>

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

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (size_t index = 0; index + 1 < args.size(); ++index) {
        if (args[index] == name) return args[index + 1];
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path folder = ownFolder();
    std::ofstream(folder / "argv.json") << json(args).dump() << "\n";
    json environment = json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    std::ofstream(folder / "env.json") << environment.dump() << "\n";
    json script = readScript(folder / "fake-mlx-server.json");

    if (args.size() < 2 || args[0] != "-m" || args[1] != "mlx_lm.server") {
        std::cerr << "python: only `-m mlx_lm.server` is stood in for\n";
        return 2;
    }
    if (script.contains("exit")) {
        std::cerr << "mlx_lm.server: exiting as scripted\n";
        return script["exit"].get<int>();
    }
    std::string host = option(args, "--host");
    int port = 0;
    try {
        port = std::stoi(option(args, "--port"));
    } catch (...) {
        std::cerr << "mlx_lm.server: error: argument --port: invalid int value\n";
        return 2;
    }
    if (double delay = script.value("delay", 0.0); delay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));

    int healthStatus = script.value("health", 200);
    httplib::Server server;
    server.Get("/health", [healthStatus](const httplib::Request&, httplib::Response& response) {
        response.status = healthStatus;
        response.set_content(R"({"status": "ok"})", "application/json");
    });
    server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"object": "list", "data": []})", "application/json");
    });
    server.Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        std::string model = body.is_object() ? body.value("model", "default_model") : "default_model";
        json reply{{"object", "chat.completion"},
                   {"model", model},
                   {"choices", json::array({{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", "안녕하세요"}}},
                                             {"finish_reason", "stop"}}})}};
        response.set_content(reply.dump(), "application/json");
    });
    if (!server.bind_to_port(host.empty() ? "127.0.0.1" : host, port)) {
        std::cerr << "OSError: [Errno 98] Address already in use\n";
        return 1;
    }
    std::cerr << "Starting httpd at " << host << " on port " << port << "...\n";
    server.listen_after_bind();
    return 0;
}
