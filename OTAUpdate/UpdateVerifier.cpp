/*
 * Decides whether an unpacked application may be installed. verify checks the signature, then the
 * notarization ticket, both against keys pinned in the configuration, and then compares build,
 * identifier and distribution channel from the info dictionary. The first mismatch throws an
 * UpdateInstallError, and a normal return means that all three steps passed. The minimum system
 * version is not part of verify, so a caller that needs it must call checkMinimumSystem as well.
 * requirePinnedKeys needs no bundle and can run before there is one.
 */
#include "OTAUpdate/UpdateVerifier.h"

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/TextTrimming.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/RegularFile.h"

namespace ota::UpdateVerifier {

namespace {

// assessNotarization writes this text and checkNotarization searches for it, so both must use the
// same constant.
constexpr const char* kNotarizedSource = "source=Notarized Developer ID";
constexpr int kAssessmentRejected = 3;
constexpr size_t kMaxInfoDepth = 32;

// The dictionary of "Contents/Info.json", or none when the file is missing, unreadable or not an object.
std::optional<InfoDictionary> readInfoDictionary(const std::filesystem::path& app) {
    // The size limit applies to the read and the depth limit to the parse, so neither a huge nor a
    // deeply nested file is taken in.
    auto text = quarn::readRegularFileIfPossible(BundleInfo::infoFile(app), BundleInfo::maxInfoBytes);
    if (!text) return std::nullopt;
    auto json = quarn::parseJSONDocument(*text, kMaxInfoDepth);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// A value found in the dictionary as text: a string as it stands, anything else as JSON.
std::string printedValue(const InfoDictionary& value) {
    // dump would put quotes around a string, so strings are taken out directly; a number 42 prints
    // as 42.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Accepts exactly one key for one team. If either is missing the result is empty, which the
// verifiers treat as a failure and not as a check to skip.
quarn::CodeSignature::Trust pinned(const UpdateConfiguration& configuration, const std::string& key) {
    if (key.empty() || configuration.teamID.empty()) return {};
    return {{configuration.teamID, {key}}};
}

} // namespace

quarn::CodeSignature::Trust makerTrust(const UpdateConfiguration& configuration) {
    return pinned(configuration, configuration.makerPublicKey);
}

quarn::CodeSignature::Trust notaryTrust(const UpdateConfiguration& configuration) {
    return pinned(configuration, configuration.notaryPublicKey);
}

std::string currentTeamID() {
    return UpdateConfiguration::current().teamID;
}

std::string currentBundleID() {
    return UpdateConfiguration::current().bundleID;
}

// Throws the verifiers' own error when a pinned key is missing, the maker's before the notary's.
// With both present it does nothing.
void requirePinnedKeys(const UpdateConfiguration& configuration) {
    // Without a key the verifiers fail before they look at the bundle, so any path gives their own text.
    const std::filesystem::path none;
    if (makerTrust(configuration).empty()) checkSignature(none, configuration);
    if (notaryTrust(configuration).empty()) checkNotarization(none, configuration);
}

void checkSignature(const std::filesystem::path& app, const UpdateConfiguration& configuration) {
    auto failure = quarn::CodeSignature::bundleSignatureFailure(
        app, configuration.bundleID, configuration.teamID, makerTrust(configuration));
    if (failure) throw UpdateInstallError::signature(*failure);
}

// Reports the ticket check in the form of a tool's result: status 0 with an accepted text and the
// source line, or a non-zero status with the reason after "rejected: ". A refusal is returned, and
// checkNotarization turns it into an exception.
UpdateProcess::Result assessNotarization(const std::filesystem::path& app,
                                         const UpdateConfiguration& configuration) {
    auto failure = quarn::CodeSignature::ticketFailure(app, configuration.teamID, notaryTrust(configuration));
    if (failure) return {kAssessmentRejected, "rejected: " + *failure};
    return {0, std::string("accepted\n") + kNotarizedSource};
}

void checkNotarization(const std::filesystem::path& app, const UpdateConfiguration& configuration) {
    auto assessment = assessNotarization(app, configuration);
    // Status and source line must both be right; a zero status alone is not enough.
    if (assessment.status == 0 && assessment.output.find(kNotarizedSource) != std::string::npos) return;
    throw UpdateInstallError::notNotarized(std::string(TextTrimming::spacesAndNewlines(assessment.output)));
}

void checkInfo(const std::filesystem::path& app, const std::string& expectedBuild,
               const UpdateConfiguration& configuration) {
    auto info = readInfoDictionary(app);
    // A missing, unreadable or malformed file and one that is not an object all give this same
    // error.
    if (!info) throw UpdateInstallError::bundleMismatch(configuration.texts.noInfoPlist);
    checkInfoDictionary(*info, expectedBuild, configuration);
}

void checkInfoDictionary(const InfoDictionary& info, const std::string& expectedBuild,
                         const UpdateConfiguration& configuration) {
    const auto& texts = configuration.texts;
    if (!info.is_object()) throw UpdateInstallError::bundleMismatch(texts.noInfoPlist);
    auto build = info.find("CFBundleVersion");
    // The value must be a JSON string: a number 42 counts as "?", just like a missing entry. The
    // comparison is by exact text, so "42" and "042" differ.
    std::string found = build != info.end() && build->is_string() ? build->get<std::string>() : "?";
    if (found != expectedBuild)
        throw UpdateInstallError::bundleMismatch(
            UpdateTexts::format(texts.buildMismatch, {found, expectedBuild}));

    auto identifier = info.find("CFBundleIdentifier");
    // The order matters: the end test guards the type test, and that guards get, which throws on a
    // value that is not a string.
    if (identifier == info.end() || !identifier->is_string() ||
        identifier->get<std::string>() != configuration.bundleID) {
        std::string shown = identifier == info.end() ? "?" : printedValue(*identifier);
        throw UpdateInstallError::bundleMismatch(UpdateTexts::format(texts.bundleIDMismatch, {shown}));
    }

    // Only a build that resolves to developerID passes. The message shows the raw channel entry,
    // or nothing when the key is absent.
    if (AppDistribution::resolve(info, false, configuration) != AppDistribution::developerID) {
        auto channel = info.find(configuration.distributionKey);
        std::string shown = channel == info.end() ? "" : printedValue(*channel);
        throw UpdateInstallError::bundleMismatch(UpdateTexts::format(texts.channelMismatch, {shown}));
    }
}

void checkMinimumSystem(const std::filesystem::path& app, const OSVersion& running) {
    // An unreadable dictionary becomes an empty object and so sets no minimum; rejecting such a
    // bundle is left to checkInfo.
    checkMinimumSystemDictionary(readInfoDictionary(app).value_or(InfoDictionary::object()), running);
}

// Lenient where checkInfoDictionary is strict: a minimum that is absent, not a string or not
// parsable sets no limit. The test is strictly less than, so a system at exactly the minimum
// passes.
void checkMinimumSystemDictionary(const InfoDictionary& info, const OSVersion& running) {
    if (!info.is_object()) return;
    auto entry = info.find("LSMinimumSystemVersion");
    if (entry == info.end() || !entry->is_string()) return;
    std::string minimum(TextTrimming::spacesAndNewlines(entry->get_ref<const std::string&>()));
    auto version = OSVersion::parse(minimum);
    if (version && running < *version) throw UpdateInstallError::needsNewerOS(minimum);
}

void verify(const std::filesystem::path& app, const std::string& expectedBuild,
            const UpdateConfiguration& configuration) {
    // The dictionary is read last, so a bundle that fails its signature or ticket is reported as
    // such, whatever its build or identifier says.
    checkSignature(app, configuration);
    checkNotarization(app, configuration);
    checkInfo(app, expectedBuild, configuration);
}

} // namespace ota::UpdateVerifier
