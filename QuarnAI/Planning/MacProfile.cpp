/*
 * Builds a snapshot of the machine and turns it into display text and JSON. `current` fills a
 * profile from the system and on-device model probes, with fallbacks for the chip name and free
 * disk. The chip string is stored as given; generation, tier and short name are parsed from it on
 * demand, so they are not part of the JSON. The name tables at the top are indexed by enum value
 * and supply the JSON spellings for both writing and reading.
 */
#include "QuarnAI/Planning/MacProfile.h"

#include <sys/utsname.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/ByteMath.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"
#include "QuarnAI/Planning/SystemProbe.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

using Case = MacProfile::AppleIntelligence::Case;

// Indexed by the numeric value of `Case`, so the order must follow the enum. These are also the
// JSON keys: changing a spelling makes profiles written earlier unreadable.
constexpr std::string_view caseNames[] = {"available", "off", "notReady", "unsupported"};
// Indexed by the numeric value of `Tier` in `rawValue`, so the order must follow that enum too.
constexpr std::string_view tierNames[] = {"base", "pro", "max", "ultra"};

// The pieces are views into `text`, which must outlive them. Runs of spaces give no empty pieces:
// "M4  Max" pushes "M4" at 0 to 2, skips the empty stretch at 3, then pushes "Max" at 4 to 7.
std::vector<std::string_view> piecesAtSpaces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        // At the last piece `end` is the text's size, so this steps one past it and ends the loop.
        start = end + 1;
    }
    return pieces;
}

// A decimal integer with an optional sign, nothing else; nullopt on overflow.
std::optional<int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Empty text and a lone sign are not numbers; without this check they would come out as 0.
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Digits accumulate on the sign's own side: "-12" goes 0, -1, -12. The smallest int64
        // therefore parses, though its magnitude would overflow as a positive value.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

MacProfile::AppleIntelligence MacProfile::AppleIntelligence::current(std::string_view locale) {
    return current(locale, OnDeviceModelProbe::system());
}

MacProfile::AppleIntelligence MacProfile::AppleIntelligence::current(std::string_view locale,
                                                                     const OnDeviceModelProbe& probe) {
    using Availability = OnDeviceModelProbe::Availability;
    switch (probe.availability()) {
    case Availability::available:
        // The locale is asked about only once the model is available, so a switched-off or unready
        // model reports that state rather than a language problem.
        if (probe.supportsLocale(locale)) return available();
        return unsupported("한국어를 지원하지 않는 상태");
    case Availability::deviceNotEligible:
        return unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음");
    case Availability::notEnabled:
        return off("꺼져 있음 — 시스템 설정 › Apple Intelligence에서 켜기");
    case Availability::modelNotReady:
        return notReady();
    case Availability::otherReason:
        break;
    }
    // Reached for `otherReason`, and for a value that no case names.
    return unsupported("사용할 수 없음");
}

std::string MacProfile::AppleIntelligence::text() const {
    switch (state) {
    case Case::available:
        return "사용 가능";
    case Case::notReady:
        return "모델을 준비하는 중";
    // These two states carry their own reason, which is the text shown; the other two have fixed
    // wording and an empty payload.
    case Case::off:
    case Case::unsupported:
        return payload;
    }
    return payload;
}

std::string MacProfile::machineArchitecture() {
    utsname names{};
    // A failed call or an empty machine name gives "CPU", so the result is never empty.
    if (::uname(&names) != 0 || names.machine[0] == '\0') return "CPU";
    return names.machine;
}

MacProfile MacProfile::current(const std::filesystem::path& folder) {
    return current(folder, SystemProbe(), OnDeviceModelProbe::system());
}

MacProfile MacProfile::current(const std::filesystem::path& folder, const SystemProbe& system,
                               const OnDeviceModelProbe& onDevice) {
    MacProfile profile;
    // A CPU that names no model (arm64 boards) is named by its architecture, not as another maker's chip.
    profile.chip = system.cpuBrand().value_or(machineArchitecture());
    // No GPU core count is published for the CPU-run model server.
    profile.gpuCores = std::nullopt;
    profile.memoryBytes = SystemProbe::physicalMemoryBytes();
    // The budget is worked out from the memory size just measured, so `memoryBytes` must be set
    // first.
    profile.gpuBudgetBytes = SystemProbe::gpuBudgetBytes(profile.memoryBytes);
    profile.freeDiskBytes = SystemProbe::availableSpace(folder).value_or(0);
    profile.operatingSystem = system.osVersion();
    profile.appleIntelligence = AppleIntelligence::current("ko_KR", onDevice);
    profile.model = std::string(thisComputerModel);
    profile.productName = system.productName();
    return profile;
}

// The remaining fields keep their defaults: no free disk, on-device model unsupported with an
// empty reason, and model "Mac", which `productLabel` shows as this computer.
MacProfile MacProfile::make(std::string chip, std::optional<int64_t> gpuCores, int64_t memoryBytes,
                            int64_t gpuBudgetBytes) {
    MacProfile profile;
    profile.chip = std::move(chip);
    profile.gpuCores = gpuCores;
    profile.memoryBytes = memoryBytes;
    profile.gpuBudgetBytes = gpuBudgetBytes;
    return profile;
}

// Divides by 2^30, so a decimal 24,000,000,000 bytes is about 22.35 and gives 22, while
// 17,179,869,184 gives 16.
int64_t MacProfile::roundedGB(int64_t bytes) {
    return ByteMath::roundToInt64(static_cast<double>(bytes) / 1073741824.0);
}

// An empty or all-space name gives no generation and the base tier.
MacProfile::ChipInfo MacProfile::parseChip(std::string_view chip) {
    auto pieces = piecesAtSpaces(chip);
    ChipInfo info;
    if (pieces.empty()) return info;
    for (auto piece : pieces) {
        if (piece.size() < 2 || piece.front() != 'M') continue;
        // The rest of the piece must be a whole number, so "M4" gives 4 while "MacBook" is passed
        // over. The first match wins.
        if (auto generation = decimalInteger(piece.substr(1))) {
            info.generation = generation;
            break;
        }
    }
    // Only the last word decides the tier, in any letter case. "Apple M4" ends in "m4", matches
    // nothing and stays base. The tier is read whether or not a generation was found.
    auto word = Unicode::lowercased(pieces.back());
    if (word == "pro") info.tier = Tier::pro;
    if (word == "max") info.tier = Tier::max;
    if (word == "ultra") info.tier = Tier::ultra;
    return info;
}

std::string_view MacProfile::rawValue(Tier tier) {
    return tierNames[static_cast<int>(tier)];
}

std::string MacProfile::chipName() const {
    std::string_view name = chip;
    // Six is the length of "Apple " with its space; a chip name without that prefix is kept whole.
    if (name.starts_with("Apple ")) name.remove_prefix(6);
    return std::string(name) + " · " + std::to_string(memoryGB()) + "GB";
}

std::string MacProfile::productLabel() const {
    if (productName) {
        std::string_view name = *productName;
        // Cuts a trailing parenthesis: "Mac mini (2024)" becomes "Mac mini". Without " (" the
        // search returns npos and the whole name is kept. An empty result falls through to the
        // model identifier.
        auto label = name.substr(0, name.find(" ("));
        if (!label.empty()) return std::string(label);
    }
    static constexpr std::pair<std::string_view, std::string_view> prefixes[] = {
        {"MacBookAir", "MacBook Air"},
        {"MacBookPro", "MacBook Pro"},
        {"Macmini", "Mac mini"},
        {"MacStudio", "Mac Studio"},
        {"iMac", "iMac"},
        {"MacPro", "Mac Pro"},
    };
    // Identifiers carry numbers after the family, so a prefix is enough: "MacBookPro18,1" gives
    // "MacBook Pro".
    for (auto [prefix, label] : prefixes) {
        if (model.starts_with(prefix)) return std::string(label);
    }
    // The model this platform's probe sets (and "Mac", as it set before): a machine that names no product is
    // this computer, not a Mac.
    if (model == thisComputerModel || model == "Mac") return "이 컴퓨터";
    // Identifiers outside the table, such as "Mac14,2", get the generic name.
    return "Mac";
}

void to_json(nlohmann::json& json, const MacProfile::Tier& tier) {
    json = std::string(MacProfile::rawValue(tier));
}

void from_json(const nlohmann::json& json, MacProfile::Tier& tier) {
    auto raw = json.get<std::string>();
    // The match is exact and case-sensitive. An unknown name throws and leaves `tier` as it was.
    for (auto candidate :
         {MacProfile::Tier::base, MacProfile::Tier::pro, MacProfile::Tier::max, MacProfile::Tier::ultra}) {
        if (MacProfile::rawValue(candidate) == raw) {
            tier = candidate;
            return;
        }
    }
    throw nlohmann::json::type_error::create(302, "not a chip class: " + json.dump(), &json);
}

// `off` with reason "x" writes {"off":{"_0":"x"}} and `available` writes {"available":{}}. The
// empty object is needed because reading requires the value to be an object.
void to_json(nlohmann::json& json, const MacProfile::AppleIntelligence& state) {
    nlohmann::json payload = nlohmann::json::object();
    if (state.state == Case::off || state.state == Case::unsupported) payload["_0"] = state.payload;
    json = nlohmann::json::object();
    json[std::string(caseNames[static_cast<int>(state.state)])] = std::move(payload);
}

void from_json(const nlohmann::json& json, MacProfile::AppleIntelligence& state) {
    JSONFields::requireObject(json);
    std::optional<Case> found;
    int count = 0;
    // The bound is the length of `caseNames`; a new case needs both extended. All names are
    // checked, without stopping at the first, so that an object holding two states is noticed.
    for (int index = 0; index < 4; ++index) {
        if (!json.contains(caseNames[index])) continue;
        found = static_cast<Case>(index);
        ++count;
    }
    // No known name, or more than one, is rejected. Unknown keys are not counted, so they do not
    // fail the read.
    if (count != 1) {
        throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &json);
    }
    const auto& payload = json.at(caseNames[static_cast<int>(*found)]);
    JSONFields::requireObject(payload);
    state.state = *found;
    // Clears any reason left in a reused object, since `available` and `notReady` must have an
    // empty payload.
    state.payload.clear();
    if (*found == Case::off || *found == Case::unsupported)
        state.payload = JSONFields::requiredString(payload, "_0");
}

void to_json(nlohmann::json& json, const MacProfile& profile) {
    json = nlohmann::json::object();
    json["chip"] = profile.chip;
    // An unknown core count leaves the key out instead of writing null; `productName` below does
    // the same.
    if (profile.gpuCores) json["gpuCores"] = *profile.gpuCores;
    json["memoryBytes"] = profile.memoryBytes;
    json["gpuBudgetBytes"] = profile.gpuBudgetBytes;
    json["freeDiskBytes"] = profile.freeDiskBytes;
    json["operatingSystem"] = profile.operatingSystem;
    json["appleIntelligence"] = profile.appleIntelligence;
    json["model"] = profile.model;
    if (profile.productName) json["productName"] = *profile.productName;
}

// The keys must stay in step with `to_json`. The two fields it may leave out are read as optional
// here, the others as required.
void from_json(const nlohmann::json& json, MacProfile& profile) {
    using namespace JSONFields;
    requireObject(json);
    profile.chip = requiredString(json, "chip");
    profile.gpuCores = optionalInt64(json, "gpuCores");
    profile.memoryBytes = requiredInt64(json, "memoryBytes");
    profile.gpuBudgetBytes = requiredInt64(json, "gpuBudgetBytes");
    profile.freeDiskBytes = requiredInt64(json, "freeDiskBytes");
    profile.operatingSystem = requiredString(json, "operatingSystem");
    profile.appleIntelligence = required<MacProfile::AppleIntelligence>(json, "appleIntelligence");
    profile.model = requiredString(json, "model");
    profile.productName = optionalString(json, "productName");
}

} // namespace quarn
