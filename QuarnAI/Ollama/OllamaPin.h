#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::OllamaPin {

// The pinned server release the system installs and runs.
inline constexpr std::string_view version = "0.40.6";
// The signing team of the pinned release's executable.
inline constexpr std::string_view expectedTeamIdentifier = "QRNOLLAMA1";
inline constexpr std::string_view teamIdentifier = expectedTeamIdentifier;

// The Linux release is a gzip'd tar holding "bin/ollama" and its libraries under "lib/ollama/". It is
// unpacked whole into the staging folder, which then becomes the installation folder (the core folder's
// ollama/bin), so the executable lies at "bin/ollama" inside it and still finds "../lib/ollama" beside it.
inline constexpr std::string_view archiveName = "ollama-linux-amd64-0.40.6.tgz";
inline constexpr std::string_view stagingName = "bin-0.40.6";
inline constexpr std::string_view executablePath = "bin/ollama";
// Free space the installer asks for before it downloads: archive, unpacked copy and headroom.
inline constexpr int64_t requiredSpace = 767'623'590;

// Stands where a published digest has not been recorded yet. Nothing hashes to it, so an installation
// checked against it is always refused; it never means "accept anything".
inline constexpr std::string_view unknownDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";
// The pinned release as pins.json records it: its address, its size, and the published digests of the
// archive and of "bin/ollama" inside it (unknownDigest while pins.json records none).
std::string_view archiveURL();
int64_t archiveBytes();
std::string_view archiveDigest();
std::string_view executableDigest();

// What the installer fetches and accepts. The defaults are the pinned release; the environment may point
// the installer elsewhere (a mirror, an archive already on disk) and name the digests to accept:
//   QUARN_OLLAMA_ARCHIVE_URL         http(s) address, file:// address or path (absolute, or relative to
//                                    the current folder) of the archive
//   QUARN_OLLAMA_ARCHIVE_SHA256      the archive's SHA-256 (64 hexadecimal digits)
//   QUARN_OLLAMA_ARCHIVE_BYTES       the archive's size in bytes
//   QUARN_OLLAMA_EXECUTABLE_SHA256   the SHA-256 of "bin/ollama" inside it
//   QUARN_OLLAMA_TEAM_IDENTIFIER     the signing team accepted instead of that digest (empty: none)
// An empty value counts as unset. A malformed one is thrown as a QuarnError naming the variable, since
// an install with a setting quietly dropped would fetch or accept something else than meant.
struct Settings {
    std::string archiveURL{OllamaPin::archiveURL()};
    std::string archiveDigest{OllamaPin::archiveDigest()};
    int64_t archiveBytes = OllamaPin::archiveBytes();
    std::string executableDigest{OllamaPin::executableDigest()};
    // An executable whose detached signature verifies for this team against `signingKeys` is accepted
    // even when its digest differs.
    std::optional<std::string> teamIdentifier{std::string(expectedTeamIdentifier)};
    // Public keys (PEM) of `teamIdentifier` that signatures are checked against; the built-in trust table
    // unless given.
    std::optional<std::vector<std::string>> signingKeys{};

    bool operator==(const Settings&) const = default;

    static Settings fromEnvironment();
    // The local file an archive address names: a "file://" address or any text without a scheme (a
    // relative path made absolute against the current folder); absent for other addresses.
    std::optional<std::string> localArchive() const;
};

inline constexpr const char* archiveURLVariable = "QUARN_OLLAMA_ARCHIVE_URL";
inline constexpr const char* archiveDigestVariable = "QUARN_OLLAMA_ARCHIVE_SHA256";
inline constexpr const char* archiveBytesVariable = "QUARN_OLLAMA_ARCHIVE_BYTES";
inline constexpr const char* executableDigestVariable = "QUARN_OLLAMA_EXECUTABLE_SHA256";
inline constexpr const char* teamIdentifierVariable = "QUARN_OLLAMA_TEAM_IDENTIFIER";

// 64 hexadecimal digits, either case.
bool isDigest(std::string_view text);

} // namespace quarn::OllamaPin
