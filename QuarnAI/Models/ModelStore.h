#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/SingleFlight.h"

namespace quarn {

// What ".complete" holds once every file of a repository is in place.
struct ModelStoreCompletion {
    std::string repo;
    int64_t files = 0;
    int64_t bytes = 0;
    // Whole seconds.
    std::chrono::system_clock::time_point completedAt;

    bool operator==(const ModelStoreCompletion&) const = default;
};

void to_json(nlohmann::json& json, const ModelStoreCompletion& completion);
// Strict: every key present, "completedAt" an ISO 8601 text.
void from_json(const nlohmann::json& json, ModelStoreCompletion& completion);

// Hub repositories downloaded into the core folder's "models", shared with the sibling applications: one
// folder per repository ("owner/name" in "owner--name"), its files at their repository paths, and the
// completion record ".complete" written last. One download per repository runs in this program (later
// callers join it) and, through a lock file beside the folder, across programs.
struct ModelStore {
    using Files = std::vector<HuggingFace::RepoFile>;
    // Bytes done and bytes in total; called from the downloading thread.
    using Progress = std::function<void(int64_t done, int64_t total)>;

    static constexpr std::string_view completeFileName = ".complete";

    // The repository's folder, downloading it first unless its record is there. Without `files` the
    // repository's visible files are listed on the hub. Callers that join a download under way get its
    // result; only the first caller's progress is reported.
    static std::filesystem::path ensure(const std::string& repo, std::optional<Files> files = std::nullopt,
                                        Progress progress = nullptr);
    // The download ensure() runs once: under the repository's lock file, unless the record appeared
    // meanwhile.
    static std::filesystem::path download(const std::string& repo, std::optional<Files> files,
                                          const Progress& progress,
                                          const CancelToken& token = CancelToken::current());
    // Fetches `files` (resuming part files, checking sizes and digests) and writes the record; no lock.
    static std::filesystem::path fetch(const std::string& repo, const Files& files, const Progress& progress,
                                       const CancelToken& token = CancelToken::current());

    static void writeCompletion(const std::string& repo, const Files& files);
    // Absent when the record is missing, unreadable or not a record.
    static std::optional<ModelStoreCompletion> completion(const std::string& repo);
    static bool isComplete(const std::string& repo);
    // Complete repositories, by folder name in ascending order: only "OWNER/NAME" ids the store accepts,
    // each of which `remove` deletes.
    static std::vector<std::string> installedRepos();
    // Deletes the repository's folder; an id without "/" deletes nothing.
    static void remove(const std::string& repo);
    // Bytes of every file under the repository's folder; 0 when it cannot be walked.
    static int64_t diskBytes(const std::string& repo);

    // Paths, for callers that test the record themselves. The id is checked (see requireValidRepo).
    static std::filesystem::path folder(const std::string& repo);
    static std::filesystem::path marker(const std::string& repo);
    static std::filesystem::path lockFile(const std::string& repo);

    // A repository id the store can keep: one or two "/"-separated parts, each of letters and digits of
    // any script and "-", "_", ".", not beginning with "." and without "--" (which folder names use for
    // "/", so "a--b/c" and "a/b--c" would share a folder). Throws QuarnError naming the id.
    static void requireValidRepo(std::string_view repo);
    // A repository path that stays inside the repository's folder: no empty, ".", ".." or "\\"-holding
    // segment, no NUL, not absolute. Throws QuarnError naming the path.
    static void requireSafePath(std::string_view path);
    // Whether `path`, with every link resolved, lies below `folder` (itself resolved).
    static bool resolvesInside(const std::filesystem::path& folder, const std::filesystem::path& path);

    // The in-process registry: one download task per repository folder.
    static SingleFlight<std::string, std::filesystem::path>& inflight();
};

} // namespace quarn
