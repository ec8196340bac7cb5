/*
 * Turns version text into three comparable numbers and finds the version of the running system.
 * Both sources, the Debian version file and the VERSION_ID line of os-release, pass through the
 * same strict parser, so text that is not just digits and dots counts as no answer and the next
 * source is tried.
 */
#include "OTAUpdate/OSVersion.h"

#include <charconv>
#include <vector>

#include "OTAUpdate/TextTrimming.h"
#include "QuarnSupport/RegularFile.h"

namespace ota {

namespace {

std::optional<int64_t> versionPiece(std::string_view piece) {
    // The digit check has to come before the conversion, because from_chars would accept a leading
    // minus sign. After it the remaining failure is a number beyond 64 bits.
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// VERSION_ID of an os-release file, its quotes removed.
std::optional<std::string> osReleaseVersion(const std::string& contents) {
    std::string_view rest = contents;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        // With no newline left, `end` is npos and substr takes the rest, so an unterminated last
        // line is read too.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view key = "VERSION_ID=";
        if (!line.starts_with(key)) continue;
        std::string_view value = line.substr(key.size());
        // Quotes go only as a matching pair; the size check keeps a single quote character from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<OSVersion> OSVersion::parse(std::string_view text) {
    text = TextTrimming::spacesAndNewlines(text);
    std::vector<int64_t> pieces;
    for (;;) {
        size_t dot = text.find('.');
        auto piece = versionPiece(text.substr(0, dot));
        if (!piece || pieces.size() == 3) return std::nullopt;
        pieces.push_back(*piece);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // Missing pieces become zero: "12" gives 12, 0, 0.
    pieces.resize(3, 0);
    return OSVersion{pieces[0], pieces[1], pieces[2]};
}

OSVersion OSVersion::running() {
    return running("/etc/os-release", "/etc/debian_version");
}

OSVersion OSVersion::running(const std::filesystem::path& osRelease,
                             const std::filesystem::path& debianVersion) {
    constexpr size_t maxBytes = 64 * 1024;
    // Testing and unstable say "trixie/sid" there, which is no version; then os-release decides.
    if (auto text = quarn::readRegularFileIfPossible(debianVersion, maxBytes)) {
        if (auto version = parse(*text)) return *version;
    }
    if (auto text = quarn::readRegularFileIfPossible(osRelease, maxBytes)) {
        if (auto id = osReleaseVersion(*text)) {
            if (auto version = parse(*id)) return *version;
        }
    }
    return {};
}

std::string OSVersion::description() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    if (patch != 0) text += "." + std::to_string(patch);
    return text;
}

} // namespace ota
