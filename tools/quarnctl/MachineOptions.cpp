/*
 * Turns command-line flags into the machine profile, model catalog and installed set that other
 * commands work on. It starts from the measured machine and lays the flags over it in a fixed
 * order, so a specific flag wins over what --memory-gb implies. All options are taken from the
 * arguments before anything is measured, and a bad value prints a usage error and yields nullopt.
 */
#include "MachineOptions.h"

#include <cmath>
#include <cstdlib>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Planning/SystemProbe.h"

namespace quarnctl {

std::set<std::string> commaSeparated(const std::string& list) {
    std::set<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        auto first = item.find_first_not_of(' ');
        auto last = item.find_last_not_of(' ');
        // Only spaces at the ends are trimmed; those inside a name stay. An item of nothing but
        // spaces has no first character to find and is dropped, so " a b , ,c" gives {"a b", "c"}.
        if (first != std::string::npos) items.insert(item.substr(first, last - first + 1));
        start = end + 1;
    }
    return items;
}

std::optional<int64_t> parseCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Both steps are checked because either can pass the 64-bit limit. 9223372036854775807 is
        // accepted; for 9223372036854775808 the multiplication still fits and adding the final 8
        // overflows, so the result is nullopt.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    return value;
}

namespace {

// Whole or fractional GiB, up to a size that still fits 64 bits in bytes.
std::optional<int64_t> parseMemoryGB(const std::string& text) {
    char* end = nullptr;
    double gb = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", hence the isfinite test. The limit keeps the conversion
    // below in range: 8e9 GiB is about 8.59e18 bytes, under the 64-bit maximum of about 9.22e18.
    // "1.5" becomes 1610612736.
    if (text.empty() || *end != '\0' || !std::isfinite(gb) || gb < 0 || gb > 8e9) return std::nullopt;
    return static_cast<int64_t>(std::llround(gb * 1073741824.0));
}

} // namespace

std::optional<MachineOptions> takeMachineOptions(Args& args) {
    MachineOptions options;
    auto memory = takeOption(args, "--memory-gb");
    auto budget = takeOption(args, "--gpu-budget");
    auto freeDisk = takeOption(args, "--free-disk");
    auto cores = takeOption(args, "--gpu-cores");
    auto chip = takeOption(args, "--chip");
    auto installed = takeOption(args, "--installed");
    auto catalogFile = takeOption(args, "--catalog");
    if (!args.empty()) {
        usageError("unexpected argument '" + args.front() + "'");
        return std::nullopt;
    }

    options.profile = quarn::MacProfile::current(quarn::CoreStore::root());
    if (memory) {
        auto bytes = parseMemoryGB(*memory);
        if (!bytes) {
            usageError("--memory-gb needs a number of GiB, not '" + *memory + "'");
            return std::nullopt;
        }
        // Must run before the explicit counts below, which overwrite these fields. "--memory-gb 16
        // --free-disk 1000" gives 17179869184 bytes of memory, a GPU budget derived from that, and
        // 1000 bytes of free disk instead of 0.
        options.profile.memoryBytes = *bytes;
        options.profile.gpuBudgetBytes = quarn::SystemProbe::gpuBudgetBytes(*bytes);
        options.profile.freeDiskBytes = 0;
    }
    const std::pair<const std::optional<std::string>&, int64_t*> counts[] = {
        {budget, &options.profile.gpuBudgetBytes},
        {freeDisk, &options.profile.freeDiskBytes},
    };
    for (auto& [text, field] : counts) {
        if (!text) continue;
        auto value = parseCount(*text);
        if (!value) {
            usageError("'" + *text + "' is not a byte count");
            return std::nullopt;
        }
        *field = *value;
    }
    if (cores) {
        auto value = parseCount(*cores);
        if (!value) {
            usageError("--gpu-cores needs a whole number, not '" + *cores + "'");
            return std::nullopt;
        }
        options.profile.gpuCores = *value;
    }
    if (chip) options.profile.chip = *chip;
    if (installed) options.installed = commaSeparated(*installed);
    options.catalog = catalogFile ? quarn::ModelCatalog::load(*catalogFile) : quarn::ModelCatalog::bundled();
    return options;
}

} // namespace quarnctl
