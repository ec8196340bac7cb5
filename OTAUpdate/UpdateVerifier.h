#pragma once

#include <filesystem>
#include <string>

#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateProcess.h"
#include "QuarnSupport/CodeSignature.h"

// Proof that an expanded build is the maker's notarized application of the expected build, identifier
// and channel, and that it runs on this system. Every failure is an UpdateInstallError; nothing on disk
// is changed.
namespace ota::UpdateVerifier {

// The keys pinned for the configuration's team: its maker key, and its notary key. Empty tables when the
// configuration pins none, and then nothing verifies.
quarn::CodeSignature::Trust makerTrust(const UpdateConfiguration& configuration);
quarn::CodeSignature::Trust notaryTrust(const UpdateConfiguration& configuration);

// The team and bundle identifier a downloaded build must carry, from the current configuration.
std::string currentTeamID();
std::string currentBundleID();

// Throws what checkSignature and checkNotarization would throw for any bundle when the configuration pins
// no maker key or no notary key for its team: signature("팀 …의 고정된 서명 키가 없어요"), then
// notNotarized("rejected: 고정된 공증 키가 없어요"). Such a build can verify nothing, so it checks this
// before it downloads anything.
void requirePinnedKeys(const UpdateConfiguration& configuration);

// The bundle is exactly what a pinned maker key of `teamID` signed for `bundleID`: every listed entry
// present and equal (content, permission bits, link target), nothing else in it, nothing special, links
// relative and inside. Throws signature("<first failing path>: <why>").
void checkSignature(const std::filesystem::path& app, const UpdateConfiguration& configuration);

// The assessment of the bundle's notary ticket, worded as the design's assessment tool words it: status 0
// and "accepted\nsource=Notarized Developer ID" for a ticket of the configuration's team under the
// pinned notary key, else status 3 and "rejected: <why>".
UpdateProcess::Result assessNotarization(const std::filesystem::path& app,
                                         const UpdateConfiguration& configuration);
// Passes when the assessment's status is 0 and it names "source=Notarized Developer ID"; otherwise throws
// notNotarized with the trimmed output.
void checkNotarization(const std::filesystem::path& app, const UpdateConfiguration& configuration);

// "Contents/Info.json": build, then identifier, then channel. Throws bundleMismatch with the
// configuration's `noInfoPlist`, `buildMismatch` (found, expected), `bundleIDMismatch` (found or "?") or
// `channelMismatch` (found or "") text.
void checkInfo(const std::filesystem::path& app, const std::string& expectedBuild,
               const UpdateConfiguration& configuration);
void checkInfoDictionary(const InfoDictionary& info, const std::string& expectedBuild,
                         const UpdateConfiguration& configuration);

// Throws needsNewerOS with the trimmed "LSMinimumSystemVersion" when `running` is older; passes without a
// readable dictionary, without the entry or when it is no version.
void checkMinimumSystem(const std::filesystem::path& app, const OSVersion& running);
void checkMinimumSystemDictionary(const InfoDictionary& info, const OSVersion& running);

// Signature, notarization and Info.json checks in this order; the first failure is thrown.
void verify(const std::filesystem::path& app, const std::string& expectedBuild,
            const UpdateConfiguration& configuration);

} // namespace ota::UpdateVerifier
