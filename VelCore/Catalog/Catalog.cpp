/*
 * Loads a catalog folder into memory and answers lookups on it. Each file passes a link check, a
 * running size total, a bounded read, a parse and a decode, and decoding errors are rethrown with
 * the file's relative path. Packages, scenarios and sample sets stay lists in reading order, whose
 * lookups return copies. Scripts, documents and corpora become maps by id, whose lookups return
 * references or throw.
 */
#include "VelCore/Catalog/Catalog.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "QuarnSupport/Format.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Coding.h"
#include "VelCore/Samples/SampleFactory.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

// Reads the files of one catalog folder, keeping the caps over all of them.
class CatalogFolderReader {
  public:
    explicit CatalogFolderReader(fs::path root) : root_(std::move(root)) {}

    // One file, `relative` to the catalog folder, decoded as T.
    template <typename T> T read(const std::string& relative) {
        // This stands outside the try block because readJSON has already turned its own parse
        // errors into a QuarnError that names the file.
        nlohmann::json json = readJSON(relative);
        try {
            return coding::decodeValue<T>(json);
        } catch (const DecodingError& error) {
            throw unreadable(relative, error);
        }
    }

    // Every ".json" file directly inside `folder`, in ascending name order, each decoded as T.
    template <typename T> std::vector<T> readEach(const std::string& folder) {
        std::vector<T> values;
        for (const auto& name : jsonNames(folder))
            values.push_back(read<T>(folder + "/" + name));
        return values;
    }

    // The same for files of one array each, concatenated.
    template <typename T> std::vector<T> readAll(const std::string& folder) {
        std::vector<T> values;
        // Each file is decoded into a list of its own and its elements are then moved over, so
        // files holding [a, b] and [c] give a, b, c.
        for (auto& list : readEach<std::vector<T>>(folder))
            std::move(list.begin(), list.end(), std::back_inserter(values));
        return values;
    }

  private:
    static quarn::QuarnError unreadable(const std::string& relative, const DecodingError& error) {
        return quarn::QuarnError("카탈로그 " + relative + "를 읽지 못했다: " + describeDecodingError(error));
    }

    nlohmann::json readJSON(const std::string& relative) {
        fs::path file = root_ / relative;
        std::error_code error;
        // symlink_status describes the entry itself. Plain status would follow a link and describe
        // its target, and the check below would find no links.
        auto status = fs::symlink_status(file, error);
        // A link could make the catalog read any file of the machine.
        if (!error && fs::is_symlink(status))
            throw quarn::QuarnError(quarn::withParticle(file.string(), quarn::Particle::topic) +
                                    " 일반 파일이 아니다");
        // A missing or irregular file adds nothing to the total and goes on to readRegularFile,
        // whose error names it.
        if (!error && fs::is_regular_file(status)) {
            uintmax_t size = fs::file_size(file, error);
            // The size is counted before the content is read, so the file that crosses the cap is
            // not loaded. A total of exactly 64 MiB still passes.
            if (!error) totalBytes_ += size;
            if (totalBytes_ > Catalog::maxTotalBytes)
                throw quarn::QuarnError("카탈로그 " + relative + "를 읽지 않았다: 카탈로그 파일이 모두 " +
                                        quarn::Format::grouped(static_cast<int64_t>(Catalog::maxTotalBytes)) +
                                        "바이트를 넘는다");
        }
        std::string text = quarn::readRegularFile(file, quarn::FileLimit::catalog);
        try {
            return CatalogJSON::parse(text);
        } catch (const DecodingError& parseError) {
            throw unreadable(relative, parseError);
        }
    }

    // A folder that is missing or cannot be listed holds nothing.
    std::vector<std::string> jsonNames(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator entry(root_ / folder, error);
        if (error) return {};
        // When increment fails, the iterator becomes the end iterator and the loop stops. The
        // error is therefore looked at after the loop.
        for (; entry != fs::directory_iterator(); entry.increment(error)) {
            std::string name = entry->path().filename().string();
            // Only the name is tested. A subfolder called "x.json" is listed too and fails later,
            // when it is read as a file.
            if (name.ends_with(".json")) names.push_back(std::move(name));
            if (names.size() > Catalog::maxFilesPerFolder)
                throw quarn::QuarnError("카탈로그 " + folder + " 폴더에 .json 파일이 너무 많다 (최대 " +
                                        quarn::Format::grouped(Catalog::maxFilesPerFolder) + "개)");
        }
        // A listing that breaks off partway yields no names, not the part gathered so far.
        if (error) return {};
        // Directory order is unspecified, and it would otherwise decide which of two equal ids is
        // read first. The order is that of the characters, so "10.json" comes before "2.json".
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    uintmax_t totalBytes_ = 0;
};

// Each value under its own id; the first of two with one id stays.
template <typename T> std::map<std::string, T> keyedByID(std::vector<T> values) {
    std::map<std::string, T> table;
    for (auto& value : values) {
        // The id is copied out first because the value is moved in the same call, and a key taken
        // from a moved-from value could be empty.
        std::string id = value.id;
        table.emplace(std::move(id), std::move(value));
    }
    return table;
}

template <typename T> std::optional<T> firstWithID(const std::vector<T>& values, std::string_view id) {
    for (const auto& value : values) {
        if (value.id == id) return value;
    }
    return std::nullopt;
}

// The reference points into the table, so it holds only while the catalog lives and the entry
// stays in it.
template <typename T>
const T& entryOrMissing(const std::map<std::string, T>& table, const std::string& id, std::string_view what) {
    auto found = table.find(id);
    if (found == table.end()) throw quarn::QuarnError(std::string(what) + " " + id + "가 카탈로그에 없다");
    return found->second;
}

} // namespace

// One reader serves the whole load because it carries the byte total; a reader per folder would
// give each folder its own cap. If any read throws, the local catalog is dropped and the caller
// gets no half-filled one.
Catalog Catalog::load(const fs::path& folder) {
    CatalogFolderReader reader(folder);
    Catalog catalog(folder);
    catalog.packages = reader.read<std::vector<VelPackage>>("packages.json");
    catalog.models = quarn::ModelCatalog::bundled();
    catalog.scenarios = reader.readAll<Scenario>("scenarios");
    catalog.sampleSets = reader.readAll<SampleSet>("samples");
    auto scripts = reader.readAll<AudioScript>("content/scripts");
    auto documents = reader.readAll<VelDocument>("content/documents");
    auto corpora = reader.readEach<Corpus>("content/corpora");
    catalog.scripts = keyedByID(std::move(scripts));
    catalog.corpora = keyedByID(std::move(corpora));
    catalog.documents = keyedByID(std::move(documents));
    return catalog;
}

std::optional<VelPackage> Catalog::package(std::string_view id) const {
    return firstWithID(packages, id);
}

std::optional<Scenario> Catalog::scenario(std::string_view id) const {
    return firstWithID(scenarios, id);
}

std::optional<SampleSet> Catalog::sampleSet(std::string_view id) const {
    return firstWithID(sampleSets, id);
}

std::vector<Scenario> Catalog::scenariosIn(const VelPackage& package) const {
    std::vector<Scenario> found;
    for (const auto& id : package.scenarios) {
        if (auto scenario = firstWithID(scenarios, id)) found.push_back(std::move(*scenario));
    }
    return found;
}

std::vector<VelPackage> Catalog::packagesContaining(std::string_view scenarioID) const {
    std::vector<VelPackage> found;
    for (const auto& package : packages) {
        if (std::find(package.scenarios.begin(), package.scenarios.end(), scenarioID) !=
            package.scenarios.end())
            found.push_back(package);
    }
    return found;
}

const AudioScript& Catalog::script(const std::string& id) const {
    return entryOrMissing(scripts, id, "스크립트");
}

const VelDocument& Catalog::document(const std::string& id) const {
    return entryOrMissing(documents, id, "문서");
}

const Corpus& Catalog::corpus(const std::string& id) const {
    return entryOrMissing(corpora, id, "코퍼스");
}

// An absolute name has to be refused before the join, because joining an absolute path discards
// the left side and the result would no longer lie under the root.
std::optional<fs::path> Catalog::imageURL(std::string_view name) const {
    // A NUL would cut the name short where the file system reads it.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path relative{std::string(name)};
    // Whole components are compared, so "a..b.png" is accepted while "a/../b.png" is refused.
    for (const auto& component : relative) {
        if (component == "..") return std::nullopt;
    }
    return root_ / "images" / relative;
}

std::vector<std::string> Catalog::validate() const {
    return problems(SampleFactory::knownSets());
}

} // namespace vel
