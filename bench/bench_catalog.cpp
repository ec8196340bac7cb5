// Loading and validating a catalog folder of about 300 KB, as the application does when it adopts one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Samples/SampleFactory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture is located through this source file's compile-time path, going up from bench to the
// folder above it, so the source tree must still be there when the benchmark runs.
fs::path minimalCatalog() {
    return fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/catalog-min";
}

// A file that is absent or malformed makes parse throw, since an unopened stream reads as empty
// input.
json readJSON(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

void writeJSON(const fs::path& file, const json& value) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // bytes() measures the folder.
    std::ofstream(file) << value.dump(2);
}

// A scenario of the copy numbered by `suffix`, naming that copy's content.
void renameReferences(json& scenario, const std::string& suffix) {
    // With the suffix -3, an id x becomes x-3. The constructor gives scripts, documents, corpora
    // and sets the same suffix, so references stay within one copy.
    auto rename = [&](json& id) { id = id.get<std::string>() + suffix; };
    rename(scenario["id"]);
    if (scenario.contains("samples")) {
        for (auto& set : scenario["samples"])
            rename(set);
    }
    json& config = scenario["config"];
    // These keys are optional; testing with contains first keeps operator[] from adding a null
    // member.
    for (const char* key : {"sampleSet", "corpus", "document"}) {
        if (config.contains(key)) rename(config[key]);
    }
    if (config.contains("calls")) {
        for (auto& call : config["calls"])
            rename(call);
    }
}

// The minimal catalog's content copied under new ids until the folder holds about `targetBytes` of JSON,
// in files of a few dozen scenarios each.
class GeneratedCatalog {
  public:
    explicit GeneratedCatalog(uintmax_t targetBytes) {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and root_
        // is taken only afterwards.
        std::string pattern = (fs::temp_directory_path() / "bench-catalog-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::path source = minimalCatalog();
        json scenarios = readJSON(source / "scenarios/clinic.json");
        for (const auto& scenario : readJSON(source / "scenarios/documents.json"))
            scenarios.push_back(scenario);
        json scripts = readJSON(source / "content/scripts/clinic.json");
        json documents = readJSON(source / "content/documents/consent.json");
        json corpus = readJSON(source / "content/corpora/clinic-manual.json");
        json sets = readJSON(source / "samples/clinic.json");
        json package = readJSON(source / "packages.json")[0];

        json packages = json::array();
        // The size is measured before each copy, so the folder ends at or above the target, over
        // it by less than the last copy added.
        for (int copy = 0; bytes() < targetBytes; ++copy) {
            std::string suffix = "-" + std::to_string(copy);
            json copied = package;
            copied["id"] = package["id"].get<std::string>() + suffix;
            copied["scenarios"] = json::array();
            json fileScenarios = json::array();
            // Taken by value, because renaming changes it and the template must stay as it was for
            // the next copy.
            for (json scenario : scenarios) {
                renameReferences(scenario, suffix);
                // The id is read after the renaming and before the move below empties the
                // scenario.
                copied["scenarios"].push_back(scenario["id"]);
                fileScenarios.push_back(std::move(scenario));
            }
            packages.push_back(copied);
            writeJSON(root_ / "scenarios" / ("s" + suffix + ".json"), fileScenarios);
            json copiedScripts = scripts;
            for (auto& script : copiedScripts)
                script["id"] = script["id"].get<std::string>() + suffix;
            writeJSON(root_ / "content/scripts" / ("s" + suffix + ".json"), copiedScripts);
            json copiedDocuments = documents;
            for (auto& document : copiedDocuments)
                document["id"] = document["id"].get<std::string>() + suffix;
            writeJSON(root_ / "content/documents" / ("d" + suffix + ".json"), copiedDocuments);
            // The corpus file holds a single object, unlike the arrays of scripts and documents,
            // so there is one id to change.
            json copiedCorpus = corpus;
            copiedCorpus["id"] = corpus["id"].get<std::string>() + suffix;
            writeJSON(root_ / "content/corpora" / ("c" + suffix + ".json"), copiedCorpus);
            json copiedSets = sets;
            for (auto& set : copiedSets) {
                set["id"] = set["id"].get<std::string>() + suffix;
                // A set without scripts needs only its own id renamed.
                if (!set.contains("scripts")) continue;
                for (auto& script : set["scripts"])
                    script = script.get<std::string>() + suffix;
            }
            writeJSON(root_ / "samples" / ("s" + suffix + ".json"), copiedSets);
            // Rewritten in full with the packages made so far, so the list matches the folder's
            // content after each copy and bytes() counts it too.
            writeJSON(root_ / "packages.json", packages);
        }
    }
    ~GeneratedCatalog() {
        // The error_code overload reports a failure without throwing, which in a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }

    uintmax_t bytes() const {
        uintmax_t total = 0;
        std::error_code error;
        // If the folder cannot be opened, the iterator equals end at once and the total is 0.
        for (fs::recursive_directory_iterator entry(root_, error), end; entry != end;
             entry.increment(error)) {
            if (entry->is_regular_file()) total += entry->file_size();
        }
        return total;
    }

  private:
    fs::path root_;
};

void BM_CatalogLoad300KB(benchmark::State& state) {
    GeneratedCatalog catalog(300 * 1024);
    size_t scenarios = 0;
    for (auto _ : state) {
        auto loaded = vel::Catalog::load(catalog.root());
        scenarios = loaded.scenarios.size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["bytes"] = static_cast<double>(catalog.bytes());
    state.counters["scenarios"] = static_cast<double>(scenarios);
    // Uses the folder's measured size, since it can exceed 300 KB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * catalog.bytes()));
}
BENCHMARK(BM_CatalogLoad300KB)->Unit(benchmark::kMillisecond);

void BM_CatalogValidate300KB(benchmark::State& state) {
    GeneratedCatalog catalog(300 * 1024);
    // Loading happens once, outside the timed loop; the call to knownSets() is inside it and
    // counts towards the result.
    auto loaded = vel::Catalog::load(catalog.root());
    size_t problems = 0;
    for (auto _ : state) {
        auto lines = loaded.problems(vel::SampleFactory::knownSets());
        problems = lines.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["problems"] = static_cast<double>(problems);
}
BENCHMARK(BM_CatalogValidate300KB)->Unit(benchmark::kMillisecond);

} // namespace
