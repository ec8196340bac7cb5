#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/UpdateConfiguration.h"

namespace ota {

// The release feed of one application, channel and track: a small JSON object on the update server,
// validated while it is decoded. Addresses must point into the feed's own folder.
struct UpdateFeed {
    // Why a feed was refused. It has no text for the user: it shows as its case, and the payload in
    // parentheses and quotes (`buildNotNumeric("12a")`).
    class DecodeError : public std::exception {
      public:
        enum class Kind { buildNotNumeric, disallowedURL, invalidJSON };

        static DecodeError buildNotNumeric(std::string build) {
            return {Kind::buildNotNumeric, std::move(build)};
        }
        static DecodeError disallowedURL(std::string address) {
            return {Kind::disallowedURL, std::move(address)};
        }
        static DecodeError invalidJSON() { return {Kind::invalidJSON, {}}; }

        Kind kind() const { return kind_; }
        // The trimmed build, or the address as it stood in the feed; empty for invalidJSON.
        const std::string& payload() const { return payload_; }
        std::string description() const;
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const DecodeError& other) const {
            return kind_ == other.kind_ && payload_ == other.payload_;
        }

      private:
        DecodeError(Kind kind, std::string payload);

        Kind kind_;
        std::string payload_;
        std::string description_;
    };

    // Shown to the user; "?" when the feed has none.
    std::string version = "?";
    // ASCII digits only, never empty.
    std::string build;
    std::optional<std::chrono::sys_seconds> date;
    // Size of the download archive; never negative.
    std::optional<int64_t> bytes;
    std::optional<std::string> url;
    std::optional<std::string> install;
    std::optional<std::string> page;
    // One to three dot-separated numbers, trimmed.
    std::optional<std::string> minimumSystemVersion;

    bool operator==(const UpdateFeed&) const = default;

    // The update server's base address (the configuration's update server).
    static std::string defaultBase();
    static constexpr std::string_view installScheme = "itms-services://";
    static constexpr std::string_view manifestInstallPrefix =
        "itms-services://?action=download-manifest&url=";
    // Feeds are small; deeper JSON is refused before anything walks it.
    static constexpr size_t maxDepth = 32;

    // Decodes and checks a feed. `base` is the folder that holds the feed (ending in "/"); `manifest` the
    // only file an install link may name. Throws DecodeError and nothing else.
    static UpdateFeed decode(std::string_view data, const std::optional<std::string>& base,
                             const std::optional<std::string>& manifest);

    // Whether a feed may name `address`. Refused first, whatever the base: characters outside a URL's
    // (spaces, controls, backslashes, non-ASCII), bad or double percent escapes, "." and ".." segments
    // (also percent-encoded), user information and fragments, since an HTTP client resolves or strips them
    // and would fetch from outside the folder the prefix test saw. Then: with no base, the default base or
    // any install link; with a base, an address that begins with it, or the install link of a manifest in
    // it (exactly base + `manifest` when one is named). Plain, case-sensitive text tests.
    static bool isAllowed(std::string_view address, const std::optional<std::string>& base,
                          const std::optional<std::string>& manifest);

    // The minimum system version when `running` is older than it; none when there is none, it is no
    // version, or the system is recent enough.
    std::optional<std::string> requiredSystemVersion(const OSVersion& running) const;
    // "1.5 (120)".
    std::string displayVersion() const;
    // The install link, else the page, else the configuration's iOS base.
    std::string landingURL(const UpdateConfiguration& configuration) const;
    std::string landingURL() const;
};

// How the offered build compares with the installed one.
enum class UpdateVerdict { newer, current, regressed, unknown };

// Both builds as signed 64-bit decimal numbers ("+101" is 101); unknown when either is not one, or the
// installed build is empty.
UpdateVerdict updateVerdict(std::string_view installed, std::string_view offered);
std::string_view verdictName(UpdateVerdict verdict);

} // namespace ota
