#include "VelCore/Samples/SampleFactory.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/ContentDigest.h"
#include "VelCore/Samples/RecordingRenderer.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScanSetBuilder.h"

namespace vel {

namespace {

using std::filesystem::path;

constexpr const char* manifestName = "manifest.json";
constexpr size_t manifestMaxDepth = 16;
// ":" never occurs in a set folder's name (the safe form replaces it), so these never meet a set's folder.
constexpr std::string_view buildingPrefix = ".building:";
constexpr std::string_view replacedPrefix = ".replaced:";

std::filesystem::filesystem_error factoryFileError(const char* what, const path& first, const path& second,
                                                   int code) {
    return std::filesystem::filesystem_error(what, first, second,
                                             std::error_code(code, std::generic_category()));
}

void removeQuietly(const path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool existsAt(const path& place) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(place, error));
}

void reportProgress(const SampleFactory::Progress& progress, const std::string& message, double fraction) {
    if (progress) progress(message, fraction);
}

std::string shownID(std::string_view id) {
    std::string shown;
    for (char character : id) {
        if (character == '\0')
            shown += "\\0";
        else
            shown += character;
    }
    return shown;
}

// Puts the folder at `built` where `live` is. The previous set is exchanged out in one step and removed;
// where the file system cannot exchange, it is moved aside to `replaced` first and moved back if the new
// folder cannot take its place.
void swapIntoPlace(const path& built, const path& live, const path& replaced) {
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) {
        removeQuietly(built);
        return;
    }
    const int exchangeError = errno;
    if (exchangeError == ENOENT) {
        if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, live.c_str(), RENAME_NOREPLACE) == 0) return;
        throw factoryFileError("rename", built, live, errno);
    }
    if (exchangeError != EINVAL && exchangeError != ENOSYS && exchangeError != ENOTSUP)
        throw factoryFileError("rename", built, live, exchangeError);
    if (::rename(live.c_str(), replaced.c_str()) != 0)
        throw factoryFileError("rename", live, replaced, errno);
    if (::rename(built.c_str(), live.c_str()) != 0) {
        const int moveError = errno;
        ::rename(replaced.c_str(), live.c_str());
        throw factoryFileError("rename", built, live, moveError);
    }
    removeQuietly(replaced);
}

// An flock on the samples folder itself, held while a set is built, so that no build clears a folder that a
// build in another process is still writing. Waits as long as it takes, polling, and ends with the task's
// cancellation.
class SamplesLock {
  public:
    explicit SamplesLock(const path& samples) {
        fd_ = ::open(samples.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw factoryFileError("open", samples, {}, errno);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            try {
                if (error != EWOULDBLOCK && error != EINTR)
                    throw factoryFileError("flock", samples, {}, error);
                quarn::sleepFor(std::chrono::milliseconds(200));
            } catch (...) {
                ::close(fd_);
                throw;
            }
        }
    }
    ~SamplesLock() { ::close(fd_); }
    SamplesLock(const SamplesLock&) = delete;
    SamplesLock& operator=(const SamplesLock&) = delete;

  private:
    int fd_ = -1;
};

// Leftovers of builds that stopped half way, for every set (a crash, or a set that has left the catalog
// since): a half-built folder is removed; a set that was moved aside and not back is put back, and only
// a copy whose live set exists again is removed. Called under the samples lock only.
void clearLeftovers(const path& samples) {
    std::error_code error;
    std::vector<path> found;
    for (std::filesystem::directory_iterator entry(samples, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        found.push_back(entry->path());
    for (const auto& leftover : found) {
        const std::string name = leftover.filename().string();
        if (name.starts_with(buildingPrefix)) {
            removeQuietly(leftover);
        } else if (name.starts_with(replacedPrefix)) {
            const path live = samples / name.substr(replacedPrefix.size());
            if (!existsAt(live)) ::rename(leftover.c_str(), live.c_str());
            if (existsAt(live) && existsAt(leftover)) removeQuietly(leftover);
        }
    }
}

} // namespace

SampleFactory::SampleFactory(RecordingRenderer* recordings, ScanSetBuilder* scans)
    : recordings_(recordings), scans_(scans) {}

const std::set<std::string>& SampleFactory::knownSets() {
    static const std::set<std::string> names{"insurance", "taxInvoice", "receipts",   "ocrDocs",
                                             "clinic",    "schedule",   "attendance", "ledger",
                                             "shop",      "academy",    "weekly"};
    return names;
}

bool SampleFactory::acceptsSetID(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('\0') == std::string_view::npos &&
           id.find('\\') == std::string_view::npos;
}

path SampleFactory::folder(std::string_view setID) {
    return AppPaths::samples() / AppPaths::safeName(setID) / "";
}

std::optional<SampleManifest> SampleFactory::manifest(std::string_view setID) {
    if (!acceptsSetID(setID)) return std::nullopt;
    const auto text = quarn::readRegularFileIfPossible(folder(setID) / manifestName, quarn::FileLimit::small);
    if (!text) return std::nullopt;
    const auto json = quarn::parseJSONDocument(*text, manifestMaxDepth);
    if (!json) return std::nullopt;
    try {
        return json->get<SampleManifest>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string SampleFactory::version(const SampleSet& set, const Catalog& catalog) const {
    std::vector<std::string> parts{contentDigest(set, "")};
    for (const auto& id : set.scripts.value_or(std::vector<std::string>{})) {
        const auto script = catalog.scripts.find(id);
        if (script != catalog.scripts.end()) parts.push_back(contentDigest(script->second, ""));
    }
    if (set.kind == SampleSet::Kind::audio && recordings_) {
        if (auto engine = recordings_->voiceEngineKey(catalog)) parts.push_back(std::move(*engine));
    }
    return contentDigest(nlohmann::json(parts), GeneratorVersion::current);
}

void SampleFactory::make(const SampleSet& set, const Catalog& catalog, const Progress& progress) const {
    // An id whose folder would be "samples" itself or its parent must never reach the removal below.
    if (!acceptsSetID(set.id))
        throw quarn::QuarnError("샘플 세트 id를 폴더 이름으로 쓸 수 없다: \"" + shownID(set.id) + "\"");
    if (set.kind == SampleSet::Kind::audio && !recordings_)
        throw quarn::QuarnError("녹음 세트 " + quarn::withParticle(set.id, quarn::Particle::object) +
                                " 만들 수 없다: 녹음을 만들 목소리 렌더러가 없다");
    if (set.kind == SampleSet::Kind::scans && !scans_)
        throw quarn::QuarnError("스캔 세트 " + quarn::withParticle(set.id, quarn::Particle::object) +
                                " 만들 수 없다: 문서를 그릴 생성기가 없다");

    // Every script is looked up before anything is rendered.
    std::vector<const AudioScript*> scripts;
    if (set.kind == SampleSet::Kind::audio) {
        for (const auto& id : set.scripts.value_or(std::vector<std::string>{}))
            scripts.push_back(&catalog.script(id));
    }

    const path samples = AppPaths::samples();
    const std::string safe = AppPaths::safeName(set.id);
    const path live = samples / safe;
    const path building = samples / (std::string(buildingPrefix) + safe);
    const path replaced = samples / (std::string(replacedPrefix) + safe);

    AppPaths::ensure(samples);
    // Builds in other processes take turns with this one, so the leftovers below are nobody's work.
    const SamplesLock lock(samples);
    clearLeftovers(samples);

    if (!quarn::createFolders(building)) throw factoryFileError("create_directory", building, {}, EEXIST);

    try {
        std::vector<SampleManifest::Item> items;
        switch (set.kind) {
        case SampleSet::Kind::dataset:
            reportProgress(progress, "데이터 만들기", 0.1);
            items = makeData(set.generator.value_or(""), set.id, building);
            break;
        case SampleSet::Kind::scans:
            reportProgress(progress, "문서 그리기", 0.05);
            items = scans_->build(set.generator.value_or(""), set.params, set.id, building);
            break;
        case SampleSet::Kind::audio:
            for (size_t index = 0; index < scripts.size(); ++index) {
                const AudioScript& script = *scripts[index];
                reportProgress(progress, "녹음 만들기: " + script.title,
                               static_cast<double>(index) / static_cast<double>(scripts.size()));
                const auto recording = recordings_->render(script, building);
                items.push_back({script.id, script.title, recording.file, recording.seconds,
                                 script.layout == AudioScript::Layout::mono ? 1 : 2});
            }
            break;
        case SampleSet::Kind::judge:
            break;
        }

        SampleManifest manifest{set.id, version(set, catalog), std::chrono::system_clock::now(),
                                std::move(items)};
        SampleJSON::writeFile(building / manifestName, SampleJSON::manifestText(manifest));
        swapIntoPlace(building, live, replaced);
    } catch (...) {
        removeQuietly(building);
        throw;
    }
    reportProgress(progress, "완료", 1.0);
}

} // namespace vel
