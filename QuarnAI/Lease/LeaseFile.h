#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Lease/LeaseHolder.h"

namespace quarn {

// The lease file shared by the sibling applications (the core folder's state/leases.json): a JSON object
// from resource key to holder. Only "local-models" is ours; every other key is kept as it is. Changes run
// under an exclusive flock on ".leases.lock" beside it and are written through ".leases.<pid>.tmp", renamed
// over the file. A file problem reads as no holder; a change that cannot be written is dropped, and only
// `write` says so.
struct LeaseFile {
    using Change = std::function<std::optional<LeaseHolder>(const std::optional<LeaseHolder>& current)>;

    static constexpr std::string_view resourceKey = "local-models";
    static constexpr std::string_view lockFileName = ".leases.lock";
    // The size a lease file of a few applications stays far below.
    static constexpr size_t maxFileBytes = 1024 * 1024;
    // The longest wait for the lock; after it a change is made without the lock.
    static constexpr std::chrono::milliseconds lockWait{2000};

    // The holder under "local-models"; absent when the file is missing, unreadable, not a JSON object, or
    // its entry is missing or not a holder.
    static std::optional<LeaseHolder> read(const std::filesystem::path& file);

    // Applies `change` to the holder under the lock (or without it, once `lockWait` has passed) and returns
    // the holder that was there before. A file that is not a JSON object is kept beside it as "<name>.bad"
    // before it is replaced, so that the other applications' entries can still be recovered by hand.
    static std::optional<LeaseHolder> update(const std::filesystem::path& file, const Change& change);

    // The same, also saying whether the change was recorded: `failure` names the file that could not be
    // written and why ("…/leases.json (…)"); absent when the file now holds the change.
    struct Written {
        std::optional<LeaseHolder> previous;
        std::optional<std::string> failure;
    };
    static Written write(const std::filesystem::path& file, const Change& change);

    // The notification posted after each change: the core identifier followed by ".leases".
    static std::string notificationName();
    // Tells every observer of the lease notification in the file's folder, this program's own included.
    static void notify(const std::filesystem::path& file);

    static std::filesystem::path lockFile(const std::filesystem::path& file);
    static std::filesystem::path tempFile(const std::filesystem::path& file);
    static std::filesystem::path badCopy(const std::filesystem::path& file);
};

} // namespace quarn
