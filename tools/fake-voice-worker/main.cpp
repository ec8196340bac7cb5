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
//   "secondsPerCharacter": S  tts writes a tone of S seconds per character of the text (instead of a few
//                           samples), at "rate" (default 24000) hertz
//   "omitRate": true        the final tts reply carries no rate
//   "holdSpeech": true      every tts waits for "release" as "hold" does
//   "failWord": W           tts of a text holding W fails like "failModel"
//   "failModel": M          tts with model M fails with "failText" (default "speech failed"), after its
//                           pieces when streaming
// A request whose "audio" or "text" holds "hold" is answered once a file "release" exists beside the
// script. Every start appends "PID MODEL..." to fake-launches beside the script.
//
// Answers: asr "들었다 <audio file name>"; tts writes "out" (or, streaming, two pieces "out.0.wav" and
// "out.1.wav" with a chunk line each) and replies seconds 0.5, rate 24000; load, unload and ping "done";
// any other op "unknown op X". End of input ends the program with status 0.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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
    double secondsPerCharacter = 0;
    int rate = 24000;
    bool omitRate = false;
    std::string failModel;
    std::string failText = "speech failed";
    bool holdSpeech = false;
    std::string failWord;
};

fs::path beside;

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
    script.secondsPerCharacter = value.value("secondsPerCharacter", 0.0);
    script.rate = value.value("rate", 24000);
    script.omitRate = value.value("omitRate", false);
    script.failModel = value.value("failModel", std::string());
    script.failText = value.value("failText", std::string("speech failed"));
    script.holdSpeech = value.value("holdSpeech", false);
    script.failWord = value.value("failWord", std::string());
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

// A 16-bit mono WAV of a 440 Hz tone.
void writeTone(const fs::path& file, uint32_t count, uint32_t rate) {
    auto le = [](std::ofstream& out, uint32_t value, int bytes) {
        for (int at = 0; at < bytes; ++at)
            out.put(char((value >> (8 * at)) & 0xFF));
    };
    fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out.write("RIFF", 4);
        le(out, 36 + count * 2, 4);
        out.write("WAVEfmt ", 8);
        le(out, 16, 4);
        le(out, 1, 2);
        le(out, 1, 2);
        le(out, rate, 4);
        le(out, rate * 2, 4);
        le(out, 2, 2);
        le(out, 16, 2);
        out.write("data", 4);
        le(out, count * 2, 4);
        for (uint32_t at = 0; at < count; ++at)
            le(out, uint32_t(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440.0 * at / rate)))), 2);
    }
    std::error_code ignored;
    fs::rename(part, file, ignored);
}

// Code points of UTF-8 text.
size_t characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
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
        send({{"id", id}, {"text", "들었다 " + audio.filename().string()}});
    } else if (op == "tts") {
        fs::path out = request.value("out", std::string());
        if (script.holdSpeech) awaitRelease();
        std::string text = request.value("text", std::string());
        bool fails =
            (!script.failModel.empty() && request.value("model", std::string()) == script.failModel) ||
            (!script.failWord.empty() && text.find(script.failWord) != std::string::npos);
        uint32_t rate = uint32_t(script.rate > 0 ? script.rate : 24000);
        auto speech = [&](const fs::path& file, int share) {
            if (script.secondsPerCharacter > 0) {
                double seconds = script.secondsPerCharacter * double(characters(text));
                writeTone(file, uint32_t(std::lround(seconds * rate / share)), rate);
            } else {
                writeWave(file);
            }
        };
        if (request.value("stream", false)) {
            for (int piece = 0; piece < 2; ++piece) {
                fs::path file = out.string() + "." + std::to_string(piece) + ".wav";
                speech(file, 2);
                send({{"id", id}, {"chunk", file.string()}});
            }
        } else if (!fails) {
            speech(out, 1);
        }
        if (fails) {
            send({{"id", id}, {"error", script.failText}});
            return;
        }
        json done = {{"id", id}, {"done", true}, {"seconds", 0.5}, {"rate", rate}, {"elapsed", 0.01}};
        if (script.omitRate) done.erase("rate");
        send(done);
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
