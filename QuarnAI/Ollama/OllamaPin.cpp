/*
 * Supplies the pinned archive's address, size and digests from the pins table, lets environment
 * variables override them, and works out whether an archive address names a local file. A Settings
 * starts with the pinned values, because its member initialisers call the accessors here;
 * fromEnvironment then replaces one field for each variable that is given. Digests pass through
 * digestSetting and the size through positiveInteger, and a malformed value ends the whole read
 * with an exception. localArchive looks at archiveURL alone, so it works the same on defaults and
 * overrides.
 */
#include "QuarnAI/Ollama/OllamaPin.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "QuarnAI/Core/Pins.h"
#include "QuarnAI/Core/SettingError.h"
#include "QuarnSupport/CodeSignature.h"

namespace quarn::OllamaPin {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The end check refuses trailing text, and from_chars takes neither leading blanks nor a plus
// sign: "12" gives 12, while "+12", "12 MB", "0" and a number past the int64_t range are absent.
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
        // Both digits must lie inside the text: for "%4" index + 2 equals the size, so it is
        // refused before anything past the end is read.
        if (index + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[index + 1]);
        int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, which is "/".
        decoded += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape, so a decoded "%" is not
        // decoded again: "%2541" becomes "%41".
        index += 2;
    }
    return decoded;
}

} // namespace

std::string_view archiveURL() {
    return Pins::ollama().url;
}

int64_t archiveBytes() {
    return Pins::ollama().bytes;
}

std::string_view archiveDigest() {
    return Pins::ollama().sha256.empty() ? unknownDigest : Pins::ollama().sha256;
}

std::string_view executableDigest() {
    return Pins::ollama().executableSha256.empty() ? unknownDigest : Pins::ollama().executableSha256;
}

bool isDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (hexValue(c) < 0) return false;
    }
    return true;
}

namespace {

// "https://…", "file://…": a scheme of letters, digits, "+", "-" and "." before "://".
bool hasScheme(std::string_view url) {
    auto end = url.find("://");
    // An empty scheme has to be refused here, since front() below needs at least one character.
    if (end == std::string_view::npos || end == 0) return false;
    auto scheme = url.substr(0, end);
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(scheme.front())) return false;
    for (char c : scheme) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string digestSetting(const char* name, const std::string& value) {
    if (!isDigest(value)) throw settingError(name, value, "16진수 64자리여야 한다");
    // The mark of a digest not recorded yet is no digest anyone can give: no file hashes to it.
    if (value == unknownDigest) throw settingError(name, value, "0뿐인 값은 어떤 파일의 SHA-256도 아니다");
    return value;
}

} // namespace

Settings Settings::fromEnvironment() {
    Settings settings;
    if (auto url = variable(archiveURLVariable); url && !url->empty()) settings.archiveURL = *url;
    if (auto digest = variable(archiveDigestVariable); digest && !digest->empty())
        settings.archiveDigest = digestSetting(archiveDigestVariable, *digest);
    if (auto bytes = variable(archiveBytesVariable); bytes && !bytes->empty()) {
        auto value = positiveInteger(*bytes);
        if (!value) throw settingError(archiveBytesVariable, *bytes, "1 이상의 바이트 수여야 한다");
        settings.archiveBytes = *value;
    }
    if (auto digest = variable(executableDigestVariable); digest && !digest->empty())
        settings.executableDigest = digestSetting(executableDigestVariable, *digest);
    // Set but empty differs from unset here: empty clears the team, so no signature stands in for
    // the digest, while unset keeps the built-in team.
    if (auto team = variable(teamIdentifierVariable)) {
        if (!team->empty() && !CodeSignature::isValidTeam(*team))
            throw settingError(teamIdentifierVariable, *team, "영문자와 숫자 1~64자여야 한다");
        settings.teamIdentifier = team->empty() ? std::nullopt : std::optional(*team);
    }
    return settings;
}

std::optional<std::string> Settings::localArchive() const {
    std::string_view url = archiveURL;
    if (url.empty()) return std::nullopt;
    // Anything without a scheme is a path; a relative one is taken from the current folder.
    if (!hasScheme(url)) {
        // A NUL would end the path early in a system call, which would then open another file than
        // the text names.
        if (url.find('\0') != std::string_view::npos) return std::nullopt;
        std::error_code error;
        auto absolute = std::filesystem::absolute(std::filesystem::path(url), error);
        // Normalising works on the text alone and resolves no symbolic links: "a/../b" taken from
        // "/srv" becomes "/srv/b". When the current folder cannot be read, the text is returned as
        // given.
        return error ? std::string(url) : absolute.lexically_normal().string();
    }
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    // Only the local host may be named: "file:///path" or "file://localhost/path".
    if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
    if (!url.starts_with("/")) return std::nullopt;
    // Decoding comes after the host check, so an escaped slash cannot stand in for the leading
    // one, and before the NUL check, so "%00" is caught.
    auto decoded = percentDecoded(url);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

} // namespace quarn::OllamaPin
