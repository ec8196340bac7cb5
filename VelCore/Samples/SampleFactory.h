#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Samples/SampleManifest.h"

namespace vel {

class Catalog;
class RecordingRenderer;
class ScanSetBuilder;
struct SampleSet;

namespace GeneratorVersion {
// The version of the sample generators; part of every set's version key, so a new value makes every set
// out of date.
inline constexpr std::string_view current = "g3";
} // namespace GeneratorVersion

// Turns a catalog's sample set into a folder of files under the data folder's "samples" folder, described
// by a manifest written last. Keeps no state between builds: the folders and the preparer's records are the
// state. A build runs on its caller's task; the preparer builds one set at a time.
class SampleFactory {
  public:
    // message, fraction from 0 to 1. Called on the factory's task.
    using Progress = std::function<void(const std::string& message, double fraction)>;

    // Both are borrowed and must outlive the factory. Without a renderer, recording sets cannot be built
    // (their version key then holds no engine); without a scan builder, scan sets cannot.
    explicit SampleFactory(RecordingRenderer* recordings = nullptr, ScanSetBuilder* scans = nullptr);

    // Builds `set` afresh: the files are made in a hidden folder beside the set's, the manifest last, and
    // that folder then takes the set folder's place, so a failed build leaves the last good set as it was.
    // Progress: "데이터 만들기" at 0.1, "문서 그리기" at 0.05, "녹음 만들기: <title>" at i / n, "완료" at 1.
    // A set id that cannot name a folder of its own is refused with QuarnError before anything on disk
    // changes; errors of the generators, the scan builder and the renderer reach the caller unchanged.
    // Builds hold an flock on the samples folder, so builds of all processes take turns; each first
    // clears what stopped builds of any set left: ".building:<id>" folders are removed, a ".replaced:<id>"
    // folder whose set folder is missing is put back in its place (removed only when the set is there).
    void make(const SampleSet& set, const Catalog& catalog, const Progress& progress) const;

    // The set's version key, 16 lowercase hexadecimal digits: the set's definition, the scripts it lists
    // that the catalog has, for a recording set the voice engine, and the generator version. Writes nothing.
    std::string version(const SampleSet& set, const Catalog& catalog) const;

    // The generator names of scan and data sets that can be built; catalog validation reports the others.
    static const std::set<std::string>& knownSets();
    // Whether a set id names a folder of its own inside "samples": not empty, not "." or "..", and free of
    // NUL and "\". Validation reports the others; the factory refuses them.
    static bool acceptsSetID(std::string_view id);
    // samples/(safe id)/. Creates nothing.
    static std::filesystem::path folder(std::string_view setID);
    // The set folder's manifest, or nothing when it is missing, unreadable or not a manifest.
    static std::optional<SampleManifest> manifest(std::string_view setID);

    // Seeds a generator from `label`, runs the data generator `generator` (exact name), writes its value as
    // "<generator>.json" into `folder` and returns that one item. An unknown name fails with QuarnError
    // "모르는 데이터 생성기: <name>" before anything is written; write errors pass through.
    static std::vector<SampleManifest::Item> makeData(const std::string& generator, const std::string& label,
                                                      const std::filesystem::path& folder);

  private:
    RecordingRenderer* recordings_;
    ScanSetBuilder* scans_;
};

} // namespace vel
