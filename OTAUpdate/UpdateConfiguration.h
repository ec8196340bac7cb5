#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ota {

// Whether a ready update of a track completes by itself (once the application is idle, and at quit) or
// waits for the user to ask for the restart.
enum class UpdatePolicy { automatic, manual };

// The failure and blocker texts the updater shows. "%@" takes the next argument, "%1$@" and "%2$@" the
// first and second (`format`).
struct UpdateTexts {
    std::string failedEarlier;
    std::string blockerTranslocated;
    std::string blockerVolume;
    std::string blockerNotBundle;
    std::string blockerNotWritable;
    std::string noURL;
    std::string download;
    std::string notReplaceable;
    std::string noSpace;
    std::string sizeMismatch;
    std::string extractFailed;
    std::string noAppInArchive;
    std::string signature;
    std::string notNotarized;
    std::string bundleMismatch;
    std::string replaceFailed;
    std::string moveAside;
    std::string moveIn;
    std::string noInfoPlist;
    std::string buildMismatch;
    std::string bundleIDMismatch;
    std::string channelMismatch;
    std::string needsNewerOS;

    bool operator==(const UpdateTexts&) const = default;

    static const UpdateTexts& dravik();
    static const UpdateTexts& english();
    static const UpdateTexts& quarnAgent();

    // Fills the places of `text` with `arguments`; "%%" is a percent sign. A place without an argument
    // stays empty; anything else after "%" is kept as it stands. No printf: the texts are data.
    static std::string format(std::string_view text, const std::vector<std::string>& arguments);
};

// Everything about the updater that differs between the maker's applications. One row per known
// application; the running application chooses its row once at start-up with `setCurrent`.
struct UpdateConfiguration {
    std::string appName;
    std::string bundleID;
    // The maker's ten-character team identifier.
    std::string teamID;
    std::string envPrefix;
    // Info.json keys of the distribution channel and of the branch slug.
    std::string distributionKey;
    std::string branchSlugKey;
    // Base addresses are absolute and end with "/": paths and file names are appended as text.
    std::string macBase;
    std::optional<std::string> iosBase;
    std::string publicBase;
    UpdatePolicy publicPolicy = UpdatePolicy::automatic;
    bool asksBetaOrigin = false;
    // Absent: no limit, a ready update waits for idle however long that takes.
    std::optional<std::chrono::milliseconds> idleLimit;
    std::chrono::milliseconds idlePoll{5000};
    bool english = true;
    UpdateTexts texts;
    // Ed25519 public keys (PEM) that a downloaded build's signature and its notary countersignature must
    // verify against. Empty: nothing verifies.
    std::string makerPublicKey;
    std::string notaryPublicKey;
    // The extended attribute that marks a downloaded file as not yet trusted (the design's name in the
    // only namespace an unprivileged process may use); removed from a staged build before it is swapped in.
    std::string quarantineAttribute = "user.com.apple.quarantine";

    bool operator==(const UpdateConfiguration&) const = default;

    static const UpdateConfiguration& dravik();
    static const UpdateConfiguration& quarnOps();
    static const UpdateConfiguration& quarnAgent();
    static const UpdateConfiguration& unconfigured();

    // The process-wide configuration: `unconfigured` until `setCurrent`. Reads copy it under one mutex.
    static UpdateConfiguration current();
    static void setCurrent(UpdateConfiguration configuration);
    // Copies the current value out, applies `change` outside the lock and writes the whole value back,
    // also when `change` throws (then the exception goes on).
    static void changeCurrent(const std::function<void(UpdateConfiguration&)>& change);

    // `envPrefix`, "_", `name`.
    std::string environmentKey(std::string_view name) const;
    // `iosBase`, else `macBase`.
    std::string iosBaseURL() const;
};

} // namespace ota
