/*
 * Turns compiled-in settings and the running application's data into the values a catalog store
 * and its client need, working each one out afresh on every call.
 */
#include "VelCore/Catalog/Store/CatalogSettings.h"

#include <charconv>

#include "OTAUpdate/AppInfo.h"
#include "QuarnSupport/Ed25519.h"
#include "VelCore/Catalog/Store/Base64URL.h"
#include "VelCore/CatalogBuildSettings.h"
#include "VelCore/Run/AppPaths.h"

namespace vel::CatalogSettings {

std::string serverBase() {
    return CatalogBuildSettings::serverBase;
}

std::vector<std::string> trustedKeys() {
    auto key = decodePublicKey(CatalogBuildSettings::publicKey);
    if (!key) return {};
    return {*key};
}

std::optional<std::string> decodePublicKey(std::string_view text) {
    std::string urlForm(text);
    // These two characters are where the alphabets differ, so one decoder serves both: "a+b/"
    // becomes "a-b_".
    for (char& c : urlForm) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    auto key = Base64URL::decode(urlForm);
    if (!key || key->size() != quarn::Ed25519::publicKeyBytes) return std::nullopt;
    return key;
}

int64_t appBuild() {
    std::string build = ota::AppInfo::build();
    int64_t number = 0;
    auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), number);
    // Parsing stops at the first non-digit, so "12b" would read as 12; requiring the end to be
    // reached gives 0.
    if (error != std::errc() || end != build.data() + build.size() || number < 0) return 0;
    return number;
}

std::filesystem::path storeFolder() {
    return AppPaths::catalog();
}

} // namespace vel::CatalogSettings
