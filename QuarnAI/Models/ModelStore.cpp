/*
 * Keeps each model repository in a folder of its own and treats it as whole once a marker file
 * exists there. A request goes from ensure through the in-process registry to download, which
 * takes the file lock, looks for the marker again and passes the file list to fetch. There every
 * path is checked, the missing bytes are weighed against free space, the files are transferred one
 * after another, and the marker is written last. Listing, measuring and removing work from the
 * disk alone.
 */
#include "QuarnAI/Models/ModelStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxCompletionDepth = 4;
// Bytes, not characters: a Hangul syllable takes three in UTF-8, so 66 of them fit.
constexpr size_t kShownStoreBytes = 200;

// Outside text made fit for a message: valid UTF-8, control characters replaced, length bounded.
std::string shownForStore(std::string_view text) {
    std::string repaired = Unicode::repairUTF8(text);
    repaired.resize(Unicode::wholeCharactersWithin(repaired, kShownStoreBytes));
    for (char& c : repaired) {
        // Without the cast, a signed char would make the bytes of multi-byte characters negative,
        // and they would be replaced as well.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text.size() > kShownStoreBytes ? repaired + "…" : repaired;
}

QuarnError badRepoFilePath(std::string_view path) {
    return QuarnError("모델 파일 경로가 올바르지 않다: " + shownForStore(path));
}

// Clamps at the largest value instead of wrapping: the maximum plus 1 stays the maximum, so huge
// listed sizes can't turn a total negative.
int64_t storeBytesSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
    return sum;
}

// Absent, not 0, for a missing file, a folder or a failed query; fetch relies on this to turn to
// the part file instead.
std::optional<int64_t> regularFileSize(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<int64_t>(size);
}

// Without a trailing separator: "link/" would name the folder a link points to, not the link.
fs::path storePath(const fs::path& path) {
    std::string text = path.string();
    // Stops at one character so that the root "/" survives.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool storeEntryExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Reports only forward steps, once each: the downloader's own last report and ours after each file match.
class StoreProgress {
  public:
    StoreProgress(const ModelStore::Progress& progress, int64_t total) : progress_(progress), total_(total) {}
    void operator()(int64_t done) {
        // Starting from 0, a report of 0 is dropped. When a 100-byte file ends, the downloader's
        // 100 passes and fetch's own 100 after it does not.
        if (!progress_ || done <= last_) return;
        last_ = done;
        progress_(done, total_);
    }

  private:
    // A reference, so the caller's function must outlive this object.
    const ModelStore::Progress& progress_;
    int64_t total_;
    int64_t last_ = 0;
};

} // namespace

void to_json(nlohmann::json& json, const ModelStoreCompletion& completion) {
    json = nlohmann::json{{"repo", completion.repo},
                          {"files", completion.files},
                          {"bytes", completion.bytes},
                          {"completedAt", StateFileEncoder::date(completion.completedAt)}};
}

// Fields are filled in turn, so a throw midway leaves the record partly set; completion() then
// discards it.
void from_json(const nlohmann::json& json, ModelStoreCompletion& completion) {
    JSONFields::requireObject(json);
    completion.repo = JSONFields::requiredString(json, "repo");
    completion.files = JSONFields::requiredInt64(json, "files");
    completion.bytes = JSONFields::requiredInt64(json, "bytes");
    completion.completedAt = JSONFields::at("completedAt", [&] {
        const auto& value = json.at("completedAt");
        if (!value.is_string()) throw JSONFields::wrongType("string", value);
        return JSONFields::parseISODate(value);
    });
}

SingleFlight<std::string, fs::path>& ModelStore::inflight() {
    // Callers wait for the shared result even when their own task is cancelled.
    static SingleFlight<std::string, fs::path> registry(
        SingleFlight<std::string, fs::path>::Waiting::toTheEnd);
    return registry;
}

// A lone "llama" is probed as "llama/x"; "a--b/c" is refused before the probe.
void ModelStore::requireValidRepo(std::string_view repo) {
    bool valid = !repo.empty() && std::count(repo.begin(), repo.end(), '/') <= 1 &&
                 repo.find("--") == std::string_view::npos;
    if (valid) {
        size_t slash = repo.find('/');
        std::string_view owner = repo.substr(0, slash);
        // One part alone is checked as both parts of an id would be.
        std::string probe = slash == std::string_view::npos ? std::string(repo) + "/x" : std::string(repo);
        // isValidRepo has to come first: the first characters of the parts are read only for an id
        // it accepted.
        valid = HuggingFace::isValidRepo(probe) && owner.front() != '.' &&
                (slash == std::string_view::npos || repo[slash + 1] != '.');
    }
    if (!valid) throw QuarnError("모델 저장소 이름이 올바르지 않다: " + shownForStore(repo));
}

// Judges the text alone, without touching the disk; links that lead elsewhere are left to
// resolvesInside.
void ModelStore::requireSafePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
        throw badRepoFilePath(path);
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // The empty test also catches "a//b" and a trailing slash: "a/" gives "a", then an empty
        // last segment.
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos)
            throw badRepoFilePath(path);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

// weakly_canonical resolves the part of a path that exists and normalizes the rest, so this also
// works for a file not yet downloaded. A failed resolution counts as outside.
bool ModelStore::resolvesInside(const fs::path& folder, const fs::path& path) {
    std::error_code error;
    auto base = fs::weakly_canonical(folder, error);
    if (error) return false;
    auto resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    auto relative = resolved.lexically_relative(base);
    // With the base "/m/a", "/m/a/x/y" becomes "x/y" and passes, "/m/b" becomes "../b" and fails,
    // and the folder itself becomes "." and fails.
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute() && relative != ".";
}

fs::path ModelStore::folder(const std::string& repo) {
    requireValidRepo(repo);
    return CoreStore::modelFolder(repo);
}

fs::path ModelStore::marker(const std::string& repo) {
    return folder(repo) / completeFileName;
}

fs::path ModelStore::lockFile(const std::string& repo) {
    requireValidRepo(repo);
    return CoreStore::modelLockFile(repo);
}

fs::path ModelStore::ensure(const std::string& repo, std::optional<Files> files, Progress progress) {
    auto repoFolder = folder(repo);
    if (storeEntryExists(repoFolder / completeFileName)) return repoFolder;
    // The folder path is the key, and the lambda owns its copies of the arguments. The token is
    // not passed on: download's default reads the current one where the lambda runs.
    return inflight().run(repoFolder.string(),
                          [repo, files = std::move(files), progress = std::move(progress)] {
                              return download(repo, files, progress);
                          });
}

fs::path ModelStore::download(const std::string& repo, std::optional<Files> files, const Progress& progress,
                              const CancelToken& token) {
    auto repoFolder = folder(repo);
    return withFileLock(
        lockFile(repo),
        [&] {
            // Another program may have finished the same repository while this one waited for the
            // lock.
            if (storeEntryExists(repoFolder / completeFileName)) return repoFolder;
            Files wanted;
            if (files) {
                // Empties the caller's list, so this body must not run twice.
                wanted = std::move(*files);
            } else {
                auto listed = HuggingFace::files(repo, token);
                // Hidden or not, a path that could leave the folder means the listing cannot be trusted.
                for (const auto& file : listed)
                    requireSafePath(file.path);
                wanted = HuggingFace::visibleFiles(listed);
            }
            return fetch(repo, wanted, progress, token);
        },
        token);
}

// All paths and sizes are checked before a folder is made or a byte is transferred, so one bad
// entry stops the whole repository. The lock is the caller's duty.
fs::path ModelStore::fetch(const std::string& repo, const Files& files, const Progress& progress,
                           const CancelToken& token) {
    auto repoFolder = folder(repo);
    for (const auto& file : files) {
        requireSafePath(file.path);
        if (file.size < 0) throw QuarnError("모델 파일 크기가 올바르지 않다: " + shownForStore(file.path));
    }
    createFolders(repoFolder);
    for (const auto& file : files) {
        // "sub/x" passes the text check even when "sub" is a link to another place; only resolving
        // it shows that.
        if (!resolvesInside(repoFolder, repoFolder / file.path))
            throw QuarnError("모델 파일 경로가 저장소 폴더를 벗어난다: " + shownForStore(file.path));
    }

    int64_t total = 0;
    int64_t present = 0;
    for (const auto& file : files) {
        total = storeBytesSum(total, file.size);
        auto destination = repoFolder / file.path;
        auto onDisk = regularFileSize(destination);
        // The part file counts only while the finished file is absent.
        if (!onDisk) onDisk = regularFileSize(Downloader::partURL(destination));
        // Capped at the listed size, so an oversized file can't hide the space another needs. With
        // files of 100 and 50 bytes and 30 bytes of the first on disk, the total is 150, present
        // 30 and remaining 120.
        present = storeBytesSum(present, std::min(file.size, onDisk.value_or(0)));
    }
    int64_t remaining = std::max<int64_t>(total - present, 0);
    Downloader::checkSpace(remaining, FreeSpace::at(repoFolder));

    StoreProgress report(progress, total);
    int64_t done = 0;
    for (const auto& file : files) {
        // The revision is left at its default, the same branch that download's listing is read
        // from.
        Downloader::Item item{HuggingFace::fileURL(repo, file.path), repoFolder / file.path, file.size,
                              file.sha256};
        // The downloader counts within one file; adding the finished files gives the repository's
        // figure. After a 100-byte file, 20 bytes of the next report 120.
        Downloader::download(
            item, [&](int64_t received, std::optional<int64_t>) { report(storeBytesSum(done, received)); },
            token);
        done = storeBytesSum(done, file.size);
        report(done);
    }
    // Must stay last: a throw above leaves no marker, so the next ensure goes through the download
    // again.
    writeCompletion(repo, files);
    return repoFolder;
}

void ModelStore::writeCompletion(const std::string& repo, const Files& files) {
    ModelStoreCompletion record;
    record.repo = repo;
    record.files = static_cast<int64_t>(files.size());
    // Adds up the listed sizes; nothing is measured on disk.
    for (const auto& file : files)
        record.bytes = storeBytesSum(record.bytes, file.size);
    // The text form holds whole seconds, so cutting the fraction here lets a record read back
    // compare equal to the one written.
    record.completedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto file = marker(repo);
    createFolders(file.parent_path());
    // ensure and isComplete test only that the marker exists, so it must not appear half written.
    writeAtomically(file, stateFileEncoder().encode(record));
}

// An invalid id also ends as absent. A damaged marker gives no record here while isComplete still
// says true.
std::optional<ModelStoreCompletion> ModelStore::completion(const std::string& repo) {
    try {
        auto text = readRegularFileIfPossible(marker(repo), FileLimit::small);
        if (!text) return std::nullopt;
        return JSONFields::parseDocument(*text, kMaxCompletionDepth).get<ModelStoreCompletion>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ModelStore::isComplete(const std::string& repo) {
    try {
        return storeEntryExists(marker(repo));
    } catch (const QuarnError&) {
        return false;
    }
}

std::vector<std::string> ModelStore::installedRepos() {
    auto models = CoreStore::modelsFolder();
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(models, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    // A walk that fails partway gives an empty list, not a partial one.
    if (error) return {};
    std::sort(names.begin(), names.end());
    std::vector<std::string> repos;
    for (const auto& name : names) {
        if (name.starts_with(".") || !storeEntryExists(models / name / completeFileName)) continue;
        std::string repo;
        for (size_t index = 0; index < name.size(); ++index) {
            // "owner--name" becomes "owner/name", the extra step passing over the second hyphen.
            // At the last character only one is compared, so a final "-" is copied as it is.
            if (name.compare(index, 2, "--") == 0) {
                repo += '/';
                ++index;
            } else {
                repo += name[index];
            }
        }
        // Only ids the store accepts and `remove` deletes, whose folder is exactly this one: a folder such
        // as "a--b--c" would list as "a/b/c", which nothing could remove.
        if (std::count(repo.begin(), repo.end(), '/') != 1 || CoreStore::repoFolderName(repo) != name)
            continue;
        try {
            requireValidRepo(repo);
        } catch (const QuarnError&) {
            continue;
        }
        repos.push_back(std::move(repo));
    }
    return repos;
}

// Throws for an id the store refuses, and on a failed deletion; a folder that is already gone is
// no error.
void ModelStore::remove(const std::string& repo) {
    auto repoFolder = folder(repo);
    auto models = CoreStore::modelsFolder();
    std::string name = CoreStore::repoFolderName(repo);
    // The trailing "/" matters to the prefix test: without it, "/x/models" would also match
    // "/x/models-old". A models path lacking it deletes nothing.
    bool inside = repoFolder.string().starts_with(models.string()) && models.string().ends_with("/");
    if (!inside || name.find("--") == std::string::npos) return;
    // A link standing for the folder is removed itself; what it points to is left alone.
    if (!storeEntryExists(storePath(repoFolder))) return;
    fs::remove_all(storePath(repoFolder));
}

int64_t ModelStore::diskBytes(const std::string& repo) {
    fs::path repoFolder;
    try {
        repoFolder = folder(repo);
    } catch (const QuarnError&) {
        return 0;
    }
    int64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(repoFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code sizeError;
        // is_regular_file follows links, so links need their own test to keep files stored
        // elsewhere out of the sum.
        if (!entry->is_regular_file(sizeError) || entry->is_symlink(sizeError)) continue;
        auto size = entry->file_size(sizeError);
        // One file whose size can't be read is skipped, whereas a failure of the walk itself makes
        // the result 0.
        if (!sizeError) bytes = storeBytesSum(bytes, static_cast<int64_t>(size));
    }
    return error ? 0 : bytes;
}

} // namespace quarn
