#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CodeSignature.h"

// The signature of a whole application bundle. "Contents/_CodeSignature/CodeResources.json" lists the
// bundle's identifier, its team and every entry outside that folder, sorted by path: files with their
// SHA-256 and permission bits, links with their target. The maker signs the list with the detached
// signature of CodeSignature ("CodeResources.json.sig"); a notary countersigns the same list for the same
// team ("CodeResources.json.ticket"). Folders are implied by the entries below them.
namespace quarn::CodeSignature {

struct BundleEntry {
    // Relative to the bundle, '/'-separated.
    std::string path;
    // Files: lower-case hexadecimal SHA-256 and the bits of 0777. Links: the target as stored.
    std::optional<std::string> sha256;
    unsigned mode = 0;
    std::optional<std::string> linkTarget;

    bool operator==(const BundleEntry&) const = default;
};

struct BundleManifest {
    std::string identifier;
    std::string team;
    std::vector<BundleEntry> entries;

    bool operator==(const BundleManifest&) const = default;
};

// "<bundle>/Contents/_CodeSignature", and the three files in it.
std::filesystem::path signatureFolder(const std::filesystem::path& bundle);
std::filesystem::path manifestURL(const std::filesystem::path& bundle);
std::filesystem::path makerSignatureURL(const std::filesystem::path& bundle);
std::filesystem::path ticketURL(const std::filesystem::path& bundle);

// Each role signs the list under its own context, so a maker signature copied as the ticket (or the other
// way round) never verifies, even where one key serves both roles.
inline constexpr std::string_view makerContext = "dravik-bundle-maker-v1\n";
inline constexpr std::string_view notaryContext = "dravik-bundle-notary-v1\n";

// The bundle as it stands now. Throws QuarnError naming the path for anything a signed bundle may not
// hold: devices, FIFOs, sockets, set-id or sticky bits, links that are absolute or lead outside.
BundleManifest describeBundle(const std::filesystem::path& bundle, const std::string& identifier,
                              const std::string& team);

// Writes the list and the maker's signature; with a notary key, also the ticket. Keys are Ed25519 PEM.
// Throws std::invalid_argument for a bad team or key and QuarnError as describeBundle.
void signBundle(const std::filesystem::path& bundle, const std::string& identifier, const std::string& team,
                const std::string& makerKey, const std::optional<std::string>& notaryKey);

// Why the bundle is not exactly what `team` signed for `identifier` under a key of `makers`, naming the
// first path that fails (in path order); none when it is. Files are hashed piece by piece, never held
// whole. Never throws.
std::optional<std::string> bundleSignatureFailure(const std::filesystem::path& bundle,
                                                  const std::string& identifier, const std::string& team,
                                                  const Trust& makers);

// Why the list carries no ticket for `team` under a key of `notaries`; none when it does. Never throws.
std::optional<std::string> ticketFailure(const std::filesystem::path& bundle, const std::string& team,
                                         const Trust& notaries);

} // namespace quarn::CodeSignature
