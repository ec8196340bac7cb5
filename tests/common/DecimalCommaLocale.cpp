/*
 * Compiles a German locale on first use, points the C library at it through LOCPATH and switches
 * the process over until destruction. Both settings are process-wide, so instances should not
 * overlap.
 */
#include "common/DecimalCommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace quarntest {

namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

// The folder holding the compiled locale; absent when localedef could not make it.
const std::optional<std::filesystem::path>& compiledLocales() {
    // Function statics, so localedef runs once and a failed attempt is remembered as well.
    static const auto folder = std::make_unique<TempDir>();
    static const std::optional<std::filesystem::path> compiled =
        []() -> std::optional<std::filesystem::path> {
        auto target = folder->path() / kLocale;
        auto result = runProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", target.string()});
        if (!std::filesystem::exists(target / "LC_NUMERIC")) return std::nullopt;
        return folder->path();
    }();
    return compiled;
}

} // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    const auto& folder = compiledLocales();
    if (!folder) return;
    // Copied at once, because a later setlocale call may overwrite the returned string.
    if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
    ::setenv("LOCPATH", folder->c_str(), 1);
    // LOCPATH must be set by now, as setlocale looks the name up there.
    active_ = std::setlocale(LC_ALL, kLocale) != nullptr;
}

DecimalCommaLocale::~DecimalCommaLocale() {
    std::setlocale(LC_ALL, previous_ ? previous_->c_str() : "C");
    ::unsetenv("LOCPATH");
}

} // namespace quarntest
