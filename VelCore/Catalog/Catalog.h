#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Catalog/SampleSet.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Catalog/VelPackage.h"

namespace vel {

// The scenario content of one catalog folder with the application's model catalog attached. Loaded
// once, then only read and copied; any thread may read it.
class Catalog {
  public:
    // Caps on what a catalog folder may make us read: its files come from outside.
    static constexpr size_t maxFilesPerFolder = 4096;
    static constexpr uintmax_t maxTotalBytes = 64 * 1024 * 1024;

    Catalog() = default;
    // An empty catalog of `root` (tests and tools build catalogs in memory this way).
    explicit Catalog(std::filesystem::path root) : root_(std::move(root)) {}

    // Reads "packages.json" (required), attaches the bundled model catalog, then reads "scenarios",
    // "samples", "content/scripts" and "content/documents" (each ".json" file one array, files in
    // ascending name order, a missing folder being empty) and "content/corpora" (each file one corpus).
    // Of two scripts, documents or corpora with one id the first read wins. A file that does not decode
    // fails with QuarnError "카탈로그 <relative path>를 읽지 못했다: <description>"; file errors (missing,
    // not a regular file, too large) pass through and name the file.
    static Catalog load(const std::filesystem::path& folder);

    // The first entry with exactly this id.
    std::optional<VelPackage> package(std::string_view id) const;
    std::optional<Scenario> scenario(std::string_view id) const;
    std::optional<SampleSet> sampleSet(std::string_view id) const;
    // The package's scenarios in its order; ids without a scenario are skipped, repeats kept.
    std::vector<Scenario> scenariosIn(const VelPackage& package) const;
    // The packages, in catalog order, that list the scenario.
    std::vector<VelPackage> packagesContaining(std::string_view scenarioID) const;

    // Throw QuarnError "스크립트 <id>가 카탈로그에 없다" (문서, 코퍼스) when there is none.
    const AudioScript& script(const std::string& id) const;
    const VelDocument& document(const std::string& id) const;
    const Corpus& corpus(const std::string& id) const;

    // The picture `name` in the catalog's "images" folder ("/" reaches into subfolders). None for a
    // name that is empty, absolute or has a ".." component, which could leave the folder. Whether the file
    // exists is not checked.
    std::optional<std::filesystem::path> imageURL(std::string_view name) const;

    // Broken references and incomplete scenarios, one Korean line each, beginning with what they concern;
    // empty when there is nothing. Never throws.
    std::vector<std::string> problems(const std::set<std::string>& knownGenerators) const;
    // `problems` with the generators sample building knows.
    std::vector<std::string> validate() const;
    // The lines of one scenario, as `problems` ends with.
    std::vector<std::string> validateScenario(const Scenario& scenario) const;

    const std::filesystem::path& root() const { return root_; }

    std::vector<VelPackage> packages{};
    std::vector<Scenario> scenarios{};
    quarn::ModelCatalog models{};
    std::vector<SampleSet> sampleSets{};
    // Keyed by their own id.
    std::map<std::string, AudioScript> scripts{};
    std::map<std::string, Corpus> corpora{};
    std::map<std::string, VelDocument> documents{};

  private:
    std::filesystem::path root_{};
};

} // namespace vel
