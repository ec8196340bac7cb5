// fake-voice-worker: a stand-in for the Python voice worker, started the way the application starts the
// worker (as the voice environment's bin/python, with "-I SCRIPT --tts-idle N --MODEL FOLDER ..."). It
// speaks the worker's JSON lines and behaves as the test scripts it.
//
// The script is the worker-script file itself (the client never rewrites an existing one): when it holds
// a JSON object, these keys count (all optional):
//   "ready": false          never send the ready line
//   "ignoreTerm": true      ignore SIGTERM
//   "exitAfter": N          answer nothing, and exit right after reading the Nth request
//   "exitStatus": S         ... with status S (default 1)
//   "record": true          append every request line to fake-requests beside the script
//   "failWarm": true        fail recognition of the warm-up clips ("warm-*.wav")
//   "noise": true           before every reply: hostile lines (not JSON, broken JSON, a 2 MiB line,
//                           wrong types, an unknown id, invalid UTF-8, carriage returns), on both streams
//   "unloadOnPing": true    send the unloaded event before answering a ping
//   "asrText": "T"          answer recognition with T instead
//   "failAsr": [N, ...]     answer the Nth recognition request (warm-up clips not counted) with the error
//                           "RuntimeError: asr N failed"
//   "holdAsr": [N, ...]     answer the Nth recognition request (warm-up clips not counted) only once a
//                           file "release" exists beside the script
// A request whose "audio" or "text" holds "hold" is answered once a file "release" exists beside the
// script. Every start appends "PID MODEL..." to fake-launches beside the script.
//
// Answers: asr "들었다 <audio file name>"; tts writes "out" (or, streaming, two pieces "out.0.wav" and
// "out.1.wav" with a chunk line each) and replies seconds 0.5, rate 24000; load, unload and ping "done";
// any other op "unknown op X". End of input ends the program with status 0.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Script {
    bool ready = true;
    bool ignoreTerm = false;
    int exitAfter = 0;
    int exitStatus = 1;
    bool record = false;
    bool failWarm = false;
    bool noise = false;
    bool unloadOnPing = false;
    std::optional<std::string> asrText;
    std::set<int> failAsr;
    std::set<int> holdAsr;
};

fs::path beside;
// Recognition requests answered so far, warm-up clips not counted.
int asrRequests = 0;

Script readScript(const fs::path& file) {
    Script script;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::parse(text.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return script;
    script.ready = value.value("ready", true);
    script.ignoreTerm = value.value("ignoreTerm", false);
    script.exitAfter = value.value("exitAfter", 0);
    script.exitStatus = value.value("exitStatus", 1);
    script.record = value.value("record", false);
    script.failWarm = value.value("failWarm", false);
    script.noise = value.value("noise", false);
    script.unloadOnPing = value.value("unloadOnPing", false);
    if (value.contains("asrText") && value["asrText"].is_string())
        script.asrText = value["asrText"].get<std::string>();
    for (const char* key : {"failAsr", "holdAsr"}) {
        if (!value.contains(key) || !value[key].is_array()) continue;
        for (const auto& number : value[key]) {
            if (number.is_number_integer())
                (std::string(key) == "failAsr" ? script.failAsr : script.holdAsr).insert(number.get<int>());
        }
    }
    return script;
}

void send(const json& reply) {
    std::cout << reply.dump() << "\n" << std::flush;
}

void sendNoise() {
    std::cout << "loading weights… 50%\n"
              << "{broken\n"
              << std::string(2 * 1024 * 1024, 'x') << "\n"
              << R"({"id": 5, "done": "yes"})"
              << "\n"
              << R"({"id": "00000000-0000-0000-0000-000000000000", "text": "stray"})"
              << "\n"
              << "\xff\xfe{\"id\": \xc3\x28}\n"
              << "[1, 2, 3]\r\n"
              << "{\"id\": null, \"error\": \"no id\"}\r" << std::flush;
    std::cerr << "warning: something a library says\n" << std::flush;
}

// A 16-bit mono WAV of a few samples.
void writeWave(const fs::path& file) {
    const unsigned char header[44] = {'R', 'I', 'F',  'F',  44,  0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                      1,   0,   0xC0, 0x5D, 0,   0,   0x80, 0xBB, 0,   0,   2,
                                      0,   16,  0,    'd',  'a', 't', 'a',  8,    0,   0,   0};
    fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write("\x00\x10\x00\x20\x00\x10\x00\x00", 8);
    }
    std::error_code ignored;
    fs::rename(part, file, ignored);
}

void awaitRelease() {
    while (!fs::exists(beside / "release"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool holds(const json& request) {
    for (const char* key : {"audio", "text"}) {
        auto found = request.find(key);
        if (found != request.end() && found->is_string() &&
            found->get<std::string>().find("hold") != std::string::npos)
            return true;
    }
    return false;
}

void answer(const Script& script, const json& request) {
    json id = request.contains("id") ? request["id"] : json(nullptr);
    std::string op = request.value("op", std::string());
    if (script.noise) sendNoise();
    if (holds(request)) awaitRelease();
    if (op == "asr") {
        fs::path audio = request.value("audio", std::string());
        if (script.failWarm && audio.filename().string().starts_with("warm-")) {
            send({{"id", id}, {"error", "RuntimeError: warm-up failed"}});
            return;
        }
        if (!audio.filename().string().starts_with("warm-")) {
            int number = ++asrRequests;
            if (script.holdAsr.contains(number)) awaitRelease();
            if (script.failAsr.contains(number)) {
                send({{"id", id}, {"error", "RuntimeError: asr " + std::to_string(number) + " failed"}});
                return;
            }
        }
        send({{"id", id}, {"text", script.asrText.value_or("들었다 " + audio.filename().string())}});
    } else if (op == "tts") {
        fs::path out = request.value("out", std::string());
        if (request.value("stream", false)) {
            for (int piece = 0; piece < 2; ++piece) {
                fs::path file = out.string() + "." + std::to_string(piece) + ".wav";
                writeWave(file);
                send({{"id", id}, {"chunk", file.string()}});
            }
        } else {
            writeWave(out);
        }
        send({{"id", id}, {"done", true}, {"seconds", 0.5}, {"rate", 24000}, {"elapsed", 0.01}});
    } else if (op == "load" || op == "unload") {
        send({{"id", id}, {"done", true}});
    } else if (op == "ping") {
        if (script.unloadOnPing) send({{"event", "unloaded"}, {"model", "tts"}});
        send({{"id", id}, {"done", true}, {"loaded", json::array()}});
    } else {
        send({{"id", id}, {"error", "unknown op " + op}});
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == "-I") words.erase(words.begin());
    if (words.empty()) {
        std::cerr << "usage: fake-voice-worker [-I] SCRIPT [--KEY VALUE]...\n";
        return 2;
    }
    fs::path scriptFile = words[0];
    beside = scriptFile.parent_path();
    Script script = readScript(scriptFile);
    if (script.ignoreTerm) ::signal(SIGTERM, SIG_IGN);
    {
        std::ofstream launches(beside / "fake-launches", std::ios::app);
        launches << ::getpid();
        for (size_t at = 1; at + 1 < words.size(); at += 2) {
            if (words[at] != "--tts-idle") launches << " " << words[at].substr(2);
        }
        launches << "\n";
    }
    if (script.ready) send({{"ready", true}, {"pid", ::getpid()}});

    std::string line;
    int read = 0;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ++read;
        if (script.record) {
            std::ofstream log(beside / "fake-requests", std::ios::app);
            log << line << "\n";
        }
        if (script.exitAfter > 0) {
            if (read >= script.exitAfter) return script.exitStatus;
            continue;
        }
        auto request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            send({{"id", nullptr}, {"error", "JSONDecodeError: not a request"}});
            continue;
        }
        answer(script, request);
    }
    return 0;
}
