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
//   "secondsPerCharacter": S  tts writes a tone of S seconds per character of the text (instead of a few
//                           samples), at "rate" (default 24000) hertz
//   "omitRate": true        the final tts reply carries no rate
//   "spokenText": true      with "secondsPerCharacter": tts writes a two-tone chord that stands for the text
//                           (its line in fake-spoken beside the script) instead of the plain tone, and
//                           recognition answers the texts of the chords it hears, in order, so that a
//                           recording spoken by this worker is heard as its script
//   "holdSpeech": true      every tts waits for "release" as "hold" does
//   "failWord": W           tts of a text holding W fails like "failModel"
//   "failModel": M          tts with model M fails with "failText" (default "speech failed"), after its
//                           pieces when streaming
// A tts whose file cannot be written (a full disk) fails as the worker's OSError does, with "errno".
// A request whose "audio" or "text" holds "hold" is answered once a file "release" exists beside the
// script. Every start appends "PID MODEL..." to fake-launches beside the script.
//
// Answers: asr "들었다 <audio file name>" (or, with "spokenText", the texts of the chords heard); tts writes
// "out" (or, streaming, two pieces "out.0.wav" and "out.1.wav" with a chunk line each) and replies seconds
// 0.5, rate 24000; load, unload and ping "done"; any other op "unknown op X". End of input ends the program
// with status 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    double secondsPerCharacter = 0;
    int rate = 24000;
    bool omitRate = false;
    bool spokenText = false;
    std::string failModel;
    std::string failText = "speech failed";
    bool holdSpeech = false;
    std::string failWord;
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
    script.secondsPerCharacter = value.value("secondsPerCharacter", 0.0);
    script.rate = value.value("rate", 24000);
    script.omitRate = value.value("omitRate", false);
    script.spokenText = value.value("spokenText", false);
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

// Writes `bytes` to "<file>.part" and renames it to `file`, as the worker's write_wav does; the errno of a
// failed write (the part removed), 0 once the file is there.
int placeFile(const fs::path& file, const std::string& bytes) {
    fs::path part = file.string() + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && failure == 0) {
        ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno != EINTR) failure = errno;
        if (count > 0) done += size_t(count);
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(part.c_str(), file.c_str()) != 0) failure = errno;
    if (failure != 0) ::unlink(part.c_str());
    return failure;
}

// A 16-bit mono WAV of a few samples; the errno of a failed write, else 0.
int writeWave(const fs::path& file) {
    const unsigned char header[44] = {'R', 'I', 'F',  'F',  44,  0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                      1,   0,   0xC0, 0x5D, 0,   0,   0x80, 0xBB, 0,   0,   2,
                                      0,   16,  0,    'd',  'a', 't', 'a',  8,    0,   0,   0};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.append("\x00\x10\x00\x20\x00\x10\x00\x00", 8);
    return placeFile(file, bytes);
}

// A 16-bit mono WAV of `count` samples at `rate`, sample i being `sample(i)`; the errno of a failed write,
// else 0.
template <typename Sample>
int writeSamples(const fs::path& file, uint32_t count, uint32_t rate, Sample sample) {
    std::string bytes;
    auto le = [&bytes](uint32_t value, int size) {
        for (int at = 0; at < size; ++at)
            bytes.push_back(char((value >> (8 * at)) & 0xFF));
    };
    bytes.append("RIFF", 4);
    le(36 + count * 2, 4);
    bytes.append("WAVEfmt ", 8);
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(rate, 4);
    le(rate * 2, 4);
    le(2, 2);
    le(16, 2);
    bytes.append("data", 4);
    le(count * 2, 4);
    for (uint32_t at = 0; at < count; ++at)
        le(uint32_t(uint16_t(int16_t(sample(at)))), 2);
    return placeFile(file, bytes);
}

// A 16-bit mono WAV of a 440 Hz tone.
int writeTone(const fs::path& file, uint32_t count, uint32_t rate) {
    return writeSamples(file, count, rate,
                        [rate](uint32_t at) { return 8000 * std::sin(2 * M_PI * 440.0 * at / rate); });
}

// A spoken text's code: a low and a high tone, each one of `codeSlots` frequencies 50 Hz apart, well inside
// what survives resampling to 16 kHz and AAC. Text n of fake-spoken sounds as slots n % 40 and n / 40 % 40.
constexpr int codeSlots = 40;
constexpr double minimumCodeSeconds = 0.4;

double lowCodeTone(int slot) {
    return 500 + 50.0 * slot;
}

double highCodeTone(int slot) {
    return 3000 + 50.0 * slot;
}

// The texts spoken so far, one JSON string a line of fake-spoken; `text` is added when new and its line
// number returned. Workers of one folder take turns on the file.
int spokenIndex(std::vector<std::string>& texts, const std::string* text) {
    fs::path ledger = beside / "fake-spoken";
    int fd = ::open(ledger.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ::flock(fd, LOCK_EX);
    texts.clear();
    {
        std::ifstream in(ledger);
        for (std::string line; std::getline(in, line);) {
            auto value = json::parse(line, nullptr, false);
            texts.push_back(value.is_string() ? value.get<std::string>() : std::string());
        }
    }
    int index = -1;
    if (text) {
        for (size_t at = 0; at < texts.size() && index < 0; ++at)
            if (texts[at] == *text) index = int(at);
        if (index < 0) {
            std::string line = json(*text).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
            if (::write(fd, line.data(), line.size()) == ssize_t(line.size())) {
                texts.push_back(*text);
                index = int(texts.size()) - 1;
            }
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return index;
}

int writeChord(const fs::path& file, uint32_t count, uint32_t rate, int index) {
    const double low = lowCodeTone(index % codeSlots), high = highCodeTone(index / codeSlots % codeSlots);
    return writeSamples(file, count, rate, [&](uint32_t at) {
        return 6000 * (std::sin(2 * M_PI * low * at / rate) + std::sin(2 * M_PI * high * at / rate));
    });
}

// The samples of a 16-bit PCM WAV file (channels mixed) and its rate; empty when it is not one.
std::vector<double> readWave(const fs::path& file, uint32_t& rate) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto number = [&](size_t at, int size) {
        uint32_t value = 0;
        for (int byte = size - 1; byte >= 0; --byte)
            value = (value << 8) | uint8_t(bytes[at + byte]);
        return value;
    };
    std::vector<double> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return samples;
    uint32_t channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = number(at + 4, 4), body = at + 8;
        if (body + size > bytes.size() && id != "data") break;
        if (id == "fmt " && size >= 16) {
            channels = number(body + 2, 2);
            rate = number(body + 4, 4);
            bits = number(body + 14, 2);
        } else if (id == "data" && channels > 0 && bits == 16) {
            const size_t end = std::min(bytes.size(), body + size);
            for (size_t frame = body; frame + 2 * channels <= end; frame += 2 * channels) {
                double sum = 0;
                for (uint32_t channel = 0; channel < channels; ++channel)
                    sum += int16_t(number(frame + 2 * channel, 2));
                samples.push_back(sum / channels);
            }
            break;
        }
        at = body + size + (size & 1);
    }
    return samples;
}

// The share of a frame's energy at `frequency` (Goertzel): near 0.5 for each tone of a chord.
double toneShare(const double* frame, size_t count, uint32_t rate, double frequency, double energy) {
    const double step = 2 * M_PI * frequency / rate, coefficient = 2 * std::cos(step);
    double previous = 0, before = 0;
    for (size_t at = 0; at < count; ++at) {
        const double now = frame[at] + coefficient * previous - before;
        before = previous;
        previous = now;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2 * power / double(count) / energy;
}

// The strongest slot of a band, when it holds a fair share of the frame and clearly beats the others.
int loudestSlot(const double* frame, size_t count, uint32_t rate, double energy, double (*tone)(int)) {
    int best = -1;
    double first = 0, second = 0;
    for (int slot = 0; slot < codeSlots; ++slot) {
        const double share = toneShare(frame, count, rate, tone(slot), energy);
        if (share > first) {
            second = first;
            first = share;
            best = slot;
        } else if (share > second) {
            second = share;
        }
    }
    return first > 0.25 && first > 4 * second ? best : -1;
}

// The texts of the chords heard in `audio`, in order, joined by spaces; empty when none is heard.
std::string heardText(const fs::path& audio) {
    uint32_t rate = 0;
    const std::vector<double> samples = readWave(audio, rate);
    if (samples.empty() || rate == 0) return {};
    std::vector<std::string> texts;
    spokenIndex(texts, nullptr);
    const size_t length = std::max<size_t>(64, rate / 16);
    std::vector<int> codes;
    for (size_t at = 0; at + length <= samples.size(); at += length / 2) {
        double energy = 0;
        for (size_t index = at; index < at + length; ++index)
            energy += samples[index] * samples[index];
        int code = -1;
        if (energy > length * 100.0) {
            const int low = loudestSlot(&samples[at], length, rate, energy, lowCodeTone);
            const int high = loudestSlot(&samples[at], length, rate, energy, highCodeTone);
            if (low >= 0 && high >= 0) code = low + codeSlots * high;
        }
        codes.push_back(code);
    }
    // A text counts once per run of at least two frames that agree on it.
    std::string heard;
    for (size_t at = 0; at < codes.size();) {
        size_t end = at;
        while (end < codes.size() && codes[end] == codes[at])
            ++end;
        if (codes[at] >= 0 && end - at >= 2) {
            // The newest text with this code: a folder with more than 1,600 texts reuses codes.
            for (size_t index = texts.size(); index-- > 0;) {
                if (int(index % (codeSlots * codeSlots)) == codes[at]) {
                    heard += (heard.empty() ? "" : " ") + texts[index];
                    break;
                }
            }
        }
        at = end;
    }
    return heard;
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
        if (!audio.filename().string().starts_with("warm-")) {
            int number = ++asrRequests;
            if (script.holdAsr.contains(number)) awaitRelease();
            if (script.failAsr.contains(number)) {
                send({{"id", id}, {"error", "RuntimeError: asr " + std::to_string(number) + " failed"}});
                return;
            }
        }
        std::string heard = script.spokenText ? heardText(audio) : std::string();
        if (heard.empty()) heard = "들었다 " + audio.filename().string();
        send({{"id", id}, {"text", script.asrText.value_or(heard)}});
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
                std::vector<std::string> texts;
                int index = script.spokenText ? spokenIndex(texts, &text) : -1;
                // A chord long enough to count as speech however short the text ("네.").
                if (index >= 0) seconds = std::max(seconds, minimumCodeSeconds);
                uint32_t count = uint32_t(std::lround(seconds * rate / share));
                if (index >= 0) return writeChord(file, count, rate, index);
                return writeTone(file, count, rate);
            }
            return writeWave(file);
        };
        // A write that fails (a full disk) is answered as the worker's OSError is: its text and errno.
        auto failedWrite = [&](const fs::path& file, int error) {
            send({{"id", id},
                  {"error", "OSError: [Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                                file.string() + ".part'"},
                  {"errno", error}});
        };
        if (request.value("stream", false)) {
            for (int piece = 0; piece < 2; ++piece) {
                fs::path file = out.string() + "." + std::to_string(piece) + ".wav";
                if (int error = speech(file, 2)) {
                    failedWrite(file, error);
                    return;
                }
                send({{"id", id}, {"chunk", file.string()}});
            }
        } else if (!fails) {
            if (int error = speech(out, 1)) {
                failedWrite(out, error);
                return;
            }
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
    // As the Python interpreter does at its start: a write past a file-size limit fails (EFBIG) instead of
    // ending the worker.
    ::signal(SIGXFSZ, SIG_IGN);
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
