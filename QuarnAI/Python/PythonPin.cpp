/*
 * Settles which uv archive to fetch and what it must match. The pin fills the defaults,
 * environment variables replace single fields, and an override bound to the task replaces the
 * whole set.
 */
#include "QuarnAI/Python/PythonPin.h"

#include <charconv>
#include <cstdlib>

#include "QuarnAI/Core/Pins.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn::PythonPin {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

QuarnError malformed(const char* name, const std::string& why) {
    return QuarnError(std::string("환경 변수 ") + name + "의 값이 올바르지 않다: " + why);
}

} // namespace

std::string_view uvURL() {
    return Pins::uv().url;
}

// A recorded size of zero or less means no size is known.
std::optional<int64_t> uvBytes() {
    if (Pins::uv().bytes <= 0) return std::nullopt;
    return Pins::uv().bytes;
}

std::string_view uvDigest() {
    return Pins::uv().sha256.empty() ? unknownDigest : Pins::uv().sha256;
}

const TaskLocal<Settings> settingsOverride;

Settings Settings::fromEnvironment() {
    // Starts from the pin, and each variable changes only its own field. Setting just the address
    // keeps the pinned digest and size, so a mirror must then serve the identical archive.
    Settings settings;
    if (auto url = variable(archiveURLVariable)) {
        bool known = url->starts_with("http://") || url->starts_with("https://");
        if (!known) throw malformed(archiveURLVariable, "http:// 또는 https:// 주소여야 한다");
        settings.archiveURL = *url;
    }
    if (auto digest = variable(archiveDigestVariable)) {
        if (!Downloader::isHexDigest(*digest))
            throw malformed(archiveDigestVariable, "16진수 64자리여야 한다");
        settings.archiveDigest = *digest;
    }
    if (auto bytes = variable(archiveBytesVariable)) {
        int64_t value = 0;
        auto [end, error] = std::from_chars(bytes->data(), bytes->data() + bytes->size(), value);
        // from_chars stops at the first character it cannot use, so the end is compared too:
        // "12MB" is refused, not read as 12.
        if (error != std::errc() || end != bytes->data() + bytes->size() || value < 1)
            throw malformed(archiveBytesVariable, "양의 바이트 수여야 한다");
        settings.archiveBytes = value;
    }
    return settings;
}

Settings Settings::current() {
    // A bound override is returned before the environment is read, so a malformed variable cannot
    // throw here.
    if (auto bound = settingsOverride.get()) return *bound;
    return fromEnvironment();
}

} // namespace quarn::PythonPin
