// The scan-set builder and its table of drawers: the one place where scan sets are looked up by their
// generator name, their page counts read and checked, and "scans.json" written.
#include <cmath>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScanDrawer.h"
#include "VelCore/Samples/ScanSetBuilder.h"

namespace vel {

namespace {

// Walks the table in order with an exact, case-sensitive comparison and returns null for an
// unknown name. The pointer leads into the static table of ScanSet::drawers(), so it stays valid
// after the call and nobody frees it.
const ScanDrawer* drawerNamed(const std::string& generator) {
    for (const auto& drawer : ScanSet::drawers()) {
        if (drawer.generator == generator) return &drawer;
    }
    return nullptr;
}

// The params member as a whole number, else the drawer's default.
int64_t requestedCount(const ScanDrawer& drawer, const std::optional<quarn::JSONValue>& params) {
    // A drawer with fixed pages gets 0 whatever params hold, so this test comes before params are
    // looked at.
    if (drawer.countKey.empty()) return 0;
    if (!params) return drawer.defaultCount;
    const quarn::JSONValue* member = params->get(drawer.countKey);
    if (!member) return drawer.defaultCount;
    // build and countProblem run paramsProblem first, so there a member of the wrong kind never
    // gets this far. pageCount does not, and there a count such as "6" written as text falls back
    // to the default.
    return member->intValue().value_or(drawer.defaultCount);
}

// Both ends are allowed: with a maximum of 25, the counts 0 and 25 pass and 26 gives the message.
// It judges the count finally chosen, so it also covers a default taken because params or the
// member are absent, which paramsProblem lets through.
std::optional<std::string> rangeProblem(const ScanDrawer& drawer, int64_t count) {
    if (drawer.countKey.empty() || (count >= 0 && count <= drawer.maxCount)) return std::nullopt;
    return std::string(drawer.countKey) + " 값은 0부터 " + std::to_string(drawer.maxCount) +
           "까지여야 한다: " + std::to_string(count);
}

// Params that are not an object, or a count that is not a whole number ("6", 6.5, null), are refused by
// name instead of quietly giving way to the default.
std::optional<std::string> paramsProblem(const ScanDrawer& drawer,
                                         const std::optional<quarn::JSONValue>& params) {
    if (!params) return std::nullopt;
    // Tested before the empty count key, so even a drawer with fixed pages refuses params that
    // are, say, an array.
    if (!params->objectPtr()) return "params는 객체여야 한다: " + params->compactText();
    if (drawer.countKey.empty()) return std::nullopt;
    const quarn::JSONValue* member = params->get(drawer.countKey);
    if (!member) return std::nullopt;
    auto number = member->numberValue();
    // A whole number written as 6.0 passes, 6.5 does not. The finiteness test is needed because
    // truncating infinity gives infinity again, which would otherwise count as whole.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number)
        return "params." + std::string(drawer.countKey) + " 값은 정수여야 한다: " + member->compactText();
    // Compared as a double, before any conversion to an integer, so a huge value such as 1e300 is
    // reported with its own text and never has to fit 64 bits.
    if (*number < 0 || *number > static_cast<double>(drawer.maxCount))
        return std::string(drawer.countKey) + " 값은 0부터 " + std::to_string(drawer.maxCount) +
               "까지여야 한다: " + member->compactText();
    return std::nullopt;
}

} // namespace

// Built once, on the first call, and constant from then on; drawerNamed hands out pointers to its
// elements. Each row follows the member order of ScanDrawer: generator, count key, default,
// maximum, draw function.
const std::vector<ScanDrawer>& ScanSet::drawers() {
    static const std::vector<ScanDrawer> table{
        {"insurance", "pages", 12, ScanSet::maxInsurancePages, &ScanSet::insurance},
        {"taxInvoice", "count", 10, ScanSet::maxCountedPages, &ScanSet::taxInvoices},
        {"receipts", "count", 12, ScanSet::maxCountedPages, &ScanSet::receipts},
        {"ocrDocs", "", 0, 0,
         [](SeededRandom& rng, int64_t, const std::filesystem::path& folder) {
             // ocrDocs takes no count, so this lambda drops it to fit the common signature. It
             // must stay without captures, or it would not convert to the plain function pointer
             // in ScanDrawer.
             return ScanSet::ocrDocs(rng, folder);
         }},
    };
    return table;
}

// Looks the count up without checking it: 40 pages for "insurance" come back as 40 although the
// maximum is 25. Callers that need the verdict ask countProblem.
std::optional<int64_t> ScanSet::pageCount(const std::string& generator,
                                          const std::optional<quarn::JSONValue>& params) {
    const ScanDrawer* drawer = drawerNamed(generator);
    if (!drawer) return std::nullopt;
    return requestedCount(*drawer, params);
}

// Runs the same two checks in the same order as build, so both reach the same verdict; build only
// puts a prefix before the text.
std::optional<std::string> ScanSet::countProblem(const std::string& generator,
                                                 const std::optional<quarn::JSONValue>& params) {
    const ScanDrawer* drawer = drawerNamed(generator);
    if (!drawer) return std::nullopt;
    if (auto problem = paramsProblem(*drawer, params)) return problem;
    return rangeProblem(*drawer, requestedCount(*drawer, params));
}

std::vector<SampleManifest::Item> ScanSet::build(const std::string& generator,
                                                 const std::optional<quarn::JSONValue>& params,
                                                 const std::string& label,
                                                 const std::filesystem::path& folder) {
    SeededRandom rng(label);
    const ScanDrawer* drawer = drawerNamed(generator);
    if (!drawer) throw quarn::QuarnError("모르는 문서 생성기: " + generator);
    // Must come before requestedCount, which would replace an unreadable count with the default
    // and so hide the mistake.
    if (auto problem = paramsProblem(*drawer, params)) throw quarn::QuarnError("스캔 세트의 " + *problem);
    const int64_t count = requestedCount(*drawer, params);
    if (auto problem = rangeProblem(*drawer, count)) throw quarn::QuarnError("스캔 세트의 " + *problem);

    // The drawer finishes before "scans.json" is written, so an exception from it skips the write.
    // The file is built from the set the drawer returns.
    const ScanSet set = drawer->draw(rng, count, folder);
    SampleJSON::writeFile(folder / fileName, SampleJSON::dataText(nlohmann::json(set)));
    std::vector<SampleManifest::Item> items;
    items.reserve(set.pages.size());
    // Items keep the page order, and the file name fills both the first and the third field. A set
    // without pages gives an empty list, though its "scans.json" is still written.
    for (const auto& page : set.pages)
        items.push_back({page.file, page.title, page.file, std::nullopt, std::nullopt});
    return items;
}

std::vector<SampleManifest::Item> ScanSetDrawer::build(const std::string& generator,
                                                       const std::optional<quarn::JSONValue>& params,
                                                       const std::string& label,
                                                       const std::filesystem::path& folder) {
    return ScanSet::build(generator, params, label, folder);
}

} // namespace vel
