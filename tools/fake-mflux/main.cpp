// fake-mflux: a stand-in for mflux's `mflux-generate-flux2`, which cannot be installed on build machines.
// Tests copy it into an environment's bin folder under that name. It takes the generator's options, prints
// a progress bar as tqdm does (carriage returns between updates, on standard error), writes a PNG of the
// asked size to --output and says where it saved it.
//
// Beside the program:
//   argv.json        the arguments of the last call, as a JSON array
//   fake-mflux.json  optional script: {"lines": ["text", ...]   printed on standard error after the bar,
//                                      "status": N              exit status (default 0),
//                                      "write": BOOL            whether it writes the file (default: when
//                                                               the status is 0),
//                                      "garbage": true          an output file that is no image,
//                                      "total": N               the bar counts to N instead of --steps,
//                                      "sleep": S               seconds to wait before the bar}
#include <unistd.h>
#include <zlib.h>

#include <chrono>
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

#include "StandInScript.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using stand_in::ownFolder;
using stand_in::readScript;

void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    appendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                     static_cast<uInt>(body.size()))));
}

// An opaque RGB picture in one colour, with a darker first row so it is not uniform.
std::string png(int width, int height) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * 3));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            raw += static_cast<char>(y == 0 ? 0x20 : 0x60);
            raw += static_cast<char>(0x90);
            raw += static_cast<char>(0xC0);
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    std::string header;
    appendBigEndian(header, static_cast<uint32_t>(width));
    appendBigEndian(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", "");
    return out;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (size_t index = 0; index + 1 < args.size(); ++index) {
        if (args[index] == name) return args[index + 1];
    }
    return "";
}

int number(const std::string& text, int fallback) {
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path folder = ownFolder();
    std::ofstream(folder / "argv.json") << json(args).dump() << "\n";
    json script = readScript(folder / "fake-mflux.json");

    std::string output = option(args, "--output");
    if (output.empty() || option(args, "--prompt").empty()) {
        std::cerr
            << "mflux-generate-flux2: error: the following arguments are required: --prompt, --output\n";
        return 2;
    }
    int steps = number(option(args, "--steps"), 4);
    int width = number(option(args, "--width"), 1024);
    int height = number(option(args, "--height"), 1024);
    int total = script.value("total", steps);
    if (double pause = script.value("sleep", 0.0); pause > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));

    for (int step = 0; step <= total; ++step) {
        int percent = total > 0 ? step * 100 / total : 100;
        std::cerr << "\r" << percent << "%|" << std::string(static_cast<size_t>(percent / 10), '#')
                  << std::string(static_cast<size_t>(10 - percent / 10), ' ') << "| " << step << "/" << total
                  << " [00:0" << step << "<00:00,  1.00s/it]" << std::flush;
    }
    std::cerr << "\n";
    for (const auto& line : script.value("lines", json::array()))
        std::cerr << line.get<std::string>() << "\n";

    int status = script.value("status", 0);
    if (script.value("write", status == 0)) {
        std::ofstream out(output, std::ios::binary);
        out << (script.value("garbage", false) ? std::string("not a picture") : png(width, height));
        if (!out) {
            std::cerr << "OSError: cannot write " << output << "\n";
            return 1;
        }
        std::cout << "Saved image to " << output << "\n";
    }
    return status;
}
