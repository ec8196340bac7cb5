#include "QuarnAI/Ollama/OllamaPin.h"

#include <charconv>
#include <cstdlib>

namespace quarn::OllamaPin {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<int64_t> positiveInteger(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes of a file address decoded; absent when one is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        if (index + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[index + 1]);
        int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return decoded;
}

} // namespace

bool isDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (hexValue(c) < 0) return false;
    }
    return true;
}

Settings Settings::fromEnvironment() {
    Settings settings;
    if (auto url = variable(archiveURLVariable); url && !url->empty()) settings.archiveURL = *url;
    if (auto digest = variable(archiveDigestVariable); digest && isDigest(*digest))
        settings.archiveDigest = *digest;
    if (auto bytes = variable(archiveBytesVariable)) {
        if (auto value = positiveInteger(*bytes)) settings.archiveBytes = *value;
    }
    if (auto digest = variable(executableDigestVariable); digest && isDigest(*digest))
        settings.executableDigest = *digest;
    if (auto team = variable(teamIdentifierVariable)) {
        settings.teamIdentifier = team->empty() ? std::nullopt : std::optional(*team);
    }
    return settings;
}

std::optional<std::string> Settings::localArchive() const {
    std::string_view url = archiveURL;
    if (url.starts_with("/")) return std::string(url);
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    // Only the local host may be named: "file:///path" or "file://localhost/path".
    if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
    if (!url.starts_with("/")) return std::nullopt;
    auto decoded = percentDecoded(url);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

} // namespace quarn::OllamaPin
