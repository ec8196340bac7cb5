/*
 * Reads a catalog from JSON, checks it against a fixed set of rules and answers lookups on the
 * result. A file passes through inspect(), which decodes it and collects the broken rules, and
 * load() turns the first of those into an error; bundled() is load() on the bundled resource.
 * Decoding itself accepts out-of-range numbers and dangling ids, so a catalog built by hand or
 * through from_json should go through problems() before its ids are relied on. The tier lookups
 * sort a fresh copy on each call and leave the catalog unchanged.
 */
#include "QuarnAI/Catalog/ModelCatalog.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// JSON nesting of a catalog: the document, models, a model, its verifications, one verification and a
// little room.
constexpr size_t maxDocumentDepth = 16;

using Problem = ModelCatalog::Problem;

// Wraps the text as it is, without escaping quotes inside it; the result goes only into messages.
std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Gathers broken rules instead of throwing, so one pass reports them all. The order of the check
// calls is the order of the result, and load() shows only the first.
class ProblemList {
  public:
    void add(std::string path, std::string cause) {
        problems_.push_back({std::move(path), std::move(cause)});
    }

    // Ids and titles are shown on screens and put into prompts, so they hold no line breaks or other
    // control characters.
    void checkText(const std::string& path, const std::string& text, bool mayBeEmpty) {
        if (!mayBeEmpty && text.empty()) add(path, "비어 있다");
        if (Unicode::hasControlCharacters(text)) add(path, "제어 문자가 들어 있다");
    }

    // An absent value passes, so optional fields need no test at the call. Both ends are allowed:
    // with limits 0 and 100, the values 0 and 100 pass while -5 and 101 are reported.
    void checkRange(const std::string& path, std::optional<int64_t> value, int64_t lowest, int64_t highest) {
        if (!value || (*value >= lowest && *value <= highest)) return;
        add(path, Format::grouped(lowest) + " 이상 " + Format::grouped(highest) + " 이하여야 한다 (" +
                      Format::grouped(*value) + ")");
    }

    // Needs the finished map of model ids; called earlier, it would report models that merely come
    // later in the catalog.
    void checkKnown(const std::map<std::string, std::string>& models, const std::string& path,
                    const std::string& id) {
        if (!models.contains(id)) add(path, "models에 없는 모델이다 (" + inQuotes(id) + ")");
    }

    // Exactly `most` elements are still allowed: with a limit of 1,000, the 1,001st is the first
    // to be reported.
    void checkCount(const std::string& path, size_t count, size_t most) {
        if (count > most) add(path, Format::grouped(static_cast<int64_t>(most)) + "개보다 많다");
    }

    // Moves the list out, so this is the last call on the object.
    std::vector<Problem> take() { return std::move(problems_); }

  private:
    std::vector<Problem> problems_;
};

// Every rule of `ModelCatalog::problems`; with the document the catalog was decoded from, also runtimes
// that decoding quietly read as "hermes".
std::vector<Problem> collectProblems(const ModelCatalog& catalog, const nlohmann::json* document) {
    ProblemList list;
    // Nothing here ends the checks early: a catalog without models is reported for that and again
    // for each id that then finds no model.
    if (catalog.models.empty()) list.add("models", "모델이 하나도 없다");
    if (catalog.tiers.empty()) list.add("tiers", "등급이 하나도 없다");
    list.checkCount("models", catalog.models.size(), ModelCatalog::maxModels);
    list.checkCount("tiers", catalog.tiers.size(), ModelCatalog::maxTiers);

    // Model id → where it first appears.
    std::map<std::string, std::string> seenModels;
    for (size_t index = 0; index < catalog.models.size(); ++index) {
        const ModelInfo& model = catalog.models[index];
        std::string entry = "models" + JSONFields::elementSegment(index, model.id);
        list.checkText(entry + ".id", model.id, false);
        // emplace keeps the existing entry when the id is taken, so a second and a third duplicate
        // both point to the first place the id appeared.
        auto [earlier, added] = seenModels.emplace(model.id, entry);
        if (!added) list.add(entry + ".id", "같은 id가 " + earlier->second + "에 이미 있다");
        if (document) {
            // The decoded model no longer shows an unknown runtime, so the raw text is looked up
            // again. This relies on decoded models and JSON elements sharing the same index.
            const auto& runtime = document->at("models").at(index).at("runtime");
            if (runtime.is_string() && !ModelKind::fromRawValue(runtime.get_ref<const std::string&>()))
                list.add(entry + ".runtime",
                         "알 수 없는 런타임이다 (" + inQuotes(runtime.get<std::string>()) + ")");
        }
        list.checkText(entry + ".title", model.title, false);
        list.checkRange(entry + ".bytes", model.bytes, 0, ModelCatalog::maxModelBytes);
        list.checkRange(entry + ".sizeBytes", model.sizeBytes, 0, ModelCatalog::maxModelBytes);
        list.checkRange(entry + ".kvBytes64K", model.kvBytes64K, 0, ModelCatalog::maxModelBytes);
        list.checkRange(entry + ".peakBytes", model.peakBytes, 0, ModelCatalog::maxModelBytes);
        // The lower limit is 1, so a context length of 0 is reported while an absent one passes.
        list.checkRange(entry + ".contextLength", model.contextLength, 1, ModelCatalog::maxContextTokens);
    }
    list.checkKnown(seenModels, "embed", catalog.embed);

    std::map<std::string, std::string> seenTiers;
    for (size_t index = 0; index < catalog.tiers.size(); ++index) {
        const ModelTier& tier = catalog.tiers[index];
        std::string entry = "tiers" + JSONFields::elementSegment(index, tier.id);
        list.checkText(entry + ".id", tier.id, false);
        auto [earlier, added] = seenTiers.emplace(tier.id, entry);
        if (!added) list.add(entry + ".id", "같은 id가 " + earlier->second + "에 이미 있다");
        // Unlike a model's title, a tier's title may be empty.
        list.checkText(entry + ".title", tier.title, true);
        list.checkRange(entry + ".maxMemoryGB", tier.maxMemoryGB, 1, ModelCatalog::maxMemoryGBLimit);
        list.checkKnown(seenModels, entry + ".main", tier.main);
        if (tier.second) list.checkKnown(seenModels, entry + ".second", *tier.second);
        list.checkRange(entry + ".context", tier.context, 1, ModelCatalog::maxContextTokens);
    }
    return list.take();
}

// Tiers by `maxMemoryGB`, equal limits in catalog order.
std::vector<ModelTier> sortedTiers(const std::vector<ModelTier>& tiers) {
    auto sorted = tiers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ModelTier& a, const ModelTier& b) { return a.maxMemoryGB < b.maxMemoryGB; });
    return sorted;
}

} // namespace

ModelCatalog ModelCatalog::bundled() {
    auto file = ResourceBundle::file("model-catalog.json");
    if (!file) throw QuarnError("model-catalog.json is missing from the bundle");
    return load(*file);
}

ModelCatalog::Inspection ModelCatalog::inspect(const std::filesystem::path& file) {
    // Outside the try block: a read failure leaves as readRegularFile throws it, while decoding
    // failures below are rethrown with the file's name.
    std::string text = readRegularFile(file, maxFileBytes);
    try {
        auto document = JSONFields::parseDocument(text, maxDocumentDepth);
        auto catalog = document.get<ModelCatalog>();
        // Must run before the catalog is moved into the result, and while the document it points
        // to is alive.
        auto problems = collectProblems(catalog, &document);
        return {std::move(catalog), std::move(problems)};
    } catch (const JSONFields::FieldError& error) {
        throw QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw QuarnError(file.string() + ": " + JSONFields::describe(error));
    }
}

ModelCatalog ModelCatalog::load(const std::filesystem::path& file) {
    auto inspection = inspect(file);
    if (!inspection.problems.empty()) {
        const Problem& first = inspection.problems.front();
        throw QuarnError(file.string() + ": " + first.path + ": " + first.cause);
    }
    // The explicit move avoids copying the whole catalog, since a member of a local variable is
    // not moved on return by itself.
    return std::move(inspection.catalog);
}

// The result is not checked. Having no tiers, it would always show at least that problem in
// problems().
ModelCatalog ModelCatalog::fromEntries(int64_t version, const std::vector<ModelCatalogEntry>& entries) {
    ModelCatalog catalog;
    catalog.version = version;
    for (const auto& entry : entries)
        catalog.models.push_back(ModelInfo::fromEntry(entry));
    return catalog;
}

std::optional<ModelInfo> ModelCatalog::model(std::string_view id) const {
    for (const auto& info : models) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

// With limits 16, 32 and 64, a machine of 24 gets the tier of 32, one of 32 gets the same, and one
// of 128 falls through the loop to the tier of 64.
std::optional<ModelTier> ModelCatalog::tierForMemoryGB(int64_t memoryGB) const {
    // Without this test an empty list would reach the dereference at the end with nothing to point
    // to.
    if (tiers.empty()) return std::nullopt;
    auto sorted = sortedTiers(tiers);
    for (const auto& tier : sorted) {
        if (tier.maxMemoryGB >= memoryGB) return tier;
    }
    // Larger than every tier: the first of the largest, which a stable sort keeps in catalog order.
    auto largest = std::find_if(sorted.begin(), sorted.end(), [&](const ModelTier& tier) {
        return tier.maxMemoryGB == sorted.back().maxMemoryGB;
    });
    return *largest;
}

// Finds the tier by comparing all its fields, so a changed copy is not found. Each step lands on
// an earlier place in the sorted order, so repeated steps through unchanged tiers come to an end.
std::optional<ModelTier> ModelCatalog::tierBelow(const ModelTier& tier) const {
    auto sorted = sortedTiers(tiers);
    auto found = std::find(sorted.begin(), sorted.end(), tier);
    if (found == sorted.end() || found == sorted.begin()) return std::nullopt;
    return *(found - 1);
}

// Without the document, unknown runtimes cannot be reported; the other rules are the same as in
// inspect().
std::vector<ModelCatalog::Problem> ModelCatalog::problems() const {
    return collectProblems(*this, nullptr);
}

// Models without a flat form are left out, so positions here need not match those in `models`.
std::vector<ModelCatalogEntry> ModelCatalog::entries() const {
    std::vector<ModelCatalogEntry> flat;
    for (const auto& info : models) {
        if (auto entry = ModelCatalogEntry::fromInfo(info)) flat.push_back(std::move(*entry));
    }
    return flat;
}

void to_json(nlohmann::json& json, const ModelCatalog& catalog) {
    json = nlohmann::json::object();
    json["version"] = catalog.version;
    json["embed"] = catalog.embed;
    json["models"] = catalog.models;
    json["tiers"] = catalog.tiers;
}

// Fields are assigned one by one, so a failure midway leaves the catalog partly overwritten;
// inspect() decodes into a fresh one and drops it on failure.
void from_json(const nlohmann::json& json, ModelCatalog& catalog) {
    using namespace JSONFields;
    requireObject(json);
    catalog.version = requiredInt64(json, "version");
    catalog.embed = requiredString(json, "embed");
    catalog.models = requiredList<ModelInfo>(json, "models", "id");
    catalog.tiers = requiredList<ModelTier>(json, "tiers", "id");
}

} // namespace quarn
