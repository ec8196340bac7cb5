/*
 * Tests the bundle signature, the notary ticket and the rule that links stay inside a bundle. The
 * signature tests copy the unsigned fixture, sign it with test keys, change the bundle or the
 * pinned configuration and compare the refusal's text. The notary tests vary the ticket and the
 * pinned key and look at both forms of the check, the one that returns a status and the one that
 * throws. The link tests need no disk, because a small table answers which paths are links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateVerifier.h"
#include "PipelineSupport.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/ContainedLink.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;
using namespace pipelinetest;
using ota::UpdateInstallError;
namespace UpdateVerifier = ota::UpdateVerifier;

namespace {

// The signature failure's text, or "" when the bundle passes.
std::string signatureFailure(const fs::path& app, const ota::UpdateConfiguration& configuration) {
    try {
        UpdateVerifier::checkSignature(app, configuration);
        return "";
    } catch (const UpdateInstallError& error) {
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::signature);
        return error.message();
    }
}

class BundleSignatureTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so `folder` has to stay above `app`,
    // whose copy is made inside it.
    quarntest::TempDir folder;
    fs::path app = copyFixture(folder / "Dravik.app");
};

TEST_F(BundleSignatureTest, ASignedBundlePassesBothChecks) {
    signForRelease(app);
    auto configuration = testConfiguration();
    EXPECT_EQ(signatureFailure(app, configuration), "");
    EXPECT_NO_THROW(UpdateVerifier::checkNotarization(app, configuration));
    // assessNotarization reports its verdict as a status and a text, where checkNotarization
    // throws. Status 0 means accepted; the refusals further down give 3.
    auto assessment = UpdateVerifier::assessNotarization(app, configuration);
    EXPECT_EQ(assessment.status, 0);
    EXPECT_EQ(assessment.output, "accepted\nsource=Notarized Developer ID");

    // The list names every entry outside the signature folder, links by their target.
    auto manifest = quarn::CodeSignature::describeBundle(app, kBundleID, kTeam);
    // Keyed by path, so the test does not depend on the order of the list.
    std::map<std::string, quarn::CodeSignature::BundleEntry> byPath;
    for (const auto& entry : manifest.entries)
        byPath[entry.path] = entry;
    ASSERT_EQ(byPath.size(), 5u);
    EXPECT_EQ(byPath["Contents/Linux/Dravik"].mode, 0755u);
    EXPECT_EQ(byPath["Contents/lib/libdravik.so.1"].linkTarget, "libdravik.so.1.5");
    // A link is recorded by its target alone and has no hash of contents.
    EXPECT_FALSE(byPath["Contents/lib/libdravik.so.1"].sha256);
}

TEST_F(BundleSignatureTest, EveryChangeFailsNamingThePath) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& app, ota::UpdateConfiguration& configuration)> change;
        // A text ending in ": " is a path that must open the message; the others, an identifier or
        // a team, only have to occur in it.
        const char* named;
    };
    // Each change is applied to a bundle that was already signed correctly, so the change alone
    // causes the refusal. Some rows alter the bundle and others the pinned configuration. The row
    // with the other team's key signs again while the list still claims kTeam, so the claim is
    // right and only the key gives it away.
    const Case cases[] = {
        {"a byte changed",
         [](const fs::path& app, auto&) {
             writeText(app / "Contents/Resources/a.txt", "Resources of build 126.\n");
         },
         "Contents/Resources/a.txt: "},
        {"extra file",
         [](const fs::path& app, auto&) { writeText(app / "Contents/Resources/extra.txt", "x"); },
         "Contents/Resources/extra.txt: "},
        {"extra file beside the list",
         [](const fs::path& app, auto&) { writeText(app / "Contents/_CodeSignature/more.json", "{}"); },
         "Contents/_CodeSignature/more.json: "},
        {"file removed", [](const fs::path& app, auto&) { fs::remove(app / "Contents/Resources/a.txt"); },
         "Contents/Resources/a.txt: "},
        {"exec bit flipped",
         [](const fs::path& app, auto&) { ::chmod((app / "Contents/Linux/Dravik").c_str(), 0644); },
         "Contents/Linux/Dravik: "},
        {"link retargeted",
         [](const fs::path& app, auto&) {
             // The new target lies within the bundle, so the rule against links leading out does
             // not apply and only the recorded target reveals the change.
             fs::remove(app / "Contents/lib/libdravik.so.1");
             fs::create_symlink("../Resources/a.txt", app / "Contents/lib/libdravik.so.1");
         },
         "Contents/lib/libdravik.so.1: "},
        {"link out of the bundle",
         [](const fs::path& app, auto&) { fs::create_symlink("../../x", app / "Contents/Resources/out"); },
         "Contents/Resources/out: "},
        {"FIFO",
         [](const fs::path& app, auto&) { ::mkfifo((app / "Contents/Resources/pipe").c_str(), 0644); },
         "Contents/Resources/pipe: "},
        {"wrong id", [](const fs::path&, auto& configuration) { configuration.bundleID = "com.quarn.other"; },
         "com.quarn.other"},
        {"another team's key",
         [](const fs::path&, auto& configuration) { configuration.teamID = kOtherTeam; }, kOtherTeam},
        {"team A's key claiming B",
         [](const fs::path& app, auto&) { signForRelease(app, otherTeamKeys().privateKey); },
         "Contents/_CodeSignature/CodeResources.json: "},
        {"no pinned key", [](const fs::path&, auto& configuration) { configuration.makerPublicKey.clear(); },
         kTeam},
        {"signed list naming a path outside",
         [](const fs::path& app, auto&) {
             // The list is replaced and then properly signed with the maker's key, so its
             // signature holds. What remains to refuse it is the path that climbs out of the
             // bundle, and the message names the list rather than that path.
             auto list = app / "Contents/_CodeSignature/CodeResources.json";
             writeText(list, R"({"identifier": "com.quarn.dravik", "team": "QUARN0TEAM", "entries": [)"
                             R"({"path": "../../etc/passwd", "sha256": "00", "mode": "644"}]})");
             quarn::CodeSignature::sign(list, kTeam, makerKeys().privateKey,
                                        quarn::CodeSignature::makerSignatureURL(app),
                                        quarn::CodeSignature::makerContext);
         },
         "Contents/_CodeSignature/CodeResources.json: "},
        {"list edited after signing",
         [](const fs::path& app, auto&) {
             auto list = app / "Contents/_CodeSignature/CodeResources.json";
             std::ifstream in(list);
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             // Only the list is edited, from "644" to "666" in its first match; the files stay as
             // they were. The failure names the list, so its signature is checked before its
             // entries are held against the files.
             text.replace(text.find("\"644\""), 5, "\"666\"");
             writeText(list, text);
         },
         "Contents/_CodeSignature/CodeResources.json: "},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A new folder for each row, because the changes cannot be undone and would add up in a
        // shared copy.
        quarntest::TempDir scratch;
        auto copy = copyFixture(scratch / "Dravik.app");
        signForRelease(copy);
        auto configuration = testConfiguration();
        item.change(copy, configuration);
        auto failure = signatureFailure(copy, configuration);
        EXPECT_NE(failure.find(item.named), std::string::npos) << failure;
        if (std::string(item.named).ends_with(": ")) {
            EXPECT_TRUE(failure.starts_with(item.named)) << failure;
        }
    }
}

TEST_F(BundleSignatureTest, APlainFileOrALinkIsNoBundle) {
    quarntest::TempDir scratch;
    writeText(scratch / "X.app", "not a bundle");
    EXPECT_NE(signatureFailure(scratch / "X.app", testConfiguration()), "");
    // The link's target is a correctly signed bundle, so the refusal can only come from the
    // application path being a link itself.
    signForRelease(app);
    fs::create_symlink(app, scratch / "Link.app");
    EXPECT_NE(signatureFailure(scratch / "Link.app", testConfiguration()).find("Link.app"),
              std::string::npos);
}

TEST_F(BundleSignatureTest, SigningRefusesWhatNoBundleMayHold) {
    fs::create_symlink("/etc/passwd", app / "Contents/Resources/absolute");
    EXPECT_THROW(signForRelease(app), quarn::QuarnError);
    // Each fault is removed before the next is tried, so every throw has a single cause. First
    // comes an absolute link, then a setuid bit on the program.
    fs::remove(app / "Contents/Resources/absolute");
    ::chmod((app / "Contents/Linux/Dravik").c_str(), 04755);
    EXPECT_THROW(signForRelease(app), quarn::QuarnError);
    ::chmod((app / "Contents/Linux/Dravik").c_str(), 0755);
    // The bundle is in order again. Bad arguments, here a malformed team and a malformed key, give
    // std::invalid_argument, where bad contents gave QuarnError.
    EXPECT_THROW(signForRelease(app, makerKeys().privateKey, "bad team!"), std::invalid_argument);
    EXPECT_THROW(signForRelease(app, "not a key"), std::invalid_argument);
}

TEST_F(BundleSignatureTest, OnlyATicketOfThePinnedNotaryPasses) {
    struct Case {
        const char* name;
        std::optional<std::string> notaryKey;
        std::string pinnedNotary;
        const char* why;
    };
    // The first two rows differ in the ticket and the last in the configuration: its ticket is
    // good, but with no key pinned there is nothing to check it against, and that counts as a
    // refusal.
    const Case cases[] = {
        {"no ticket", std::nullopt, notaryKeys().publicKey, "rejected: 공증 티켓이 없어요"},
        {"a foreign notary key", foreignNotaryKeys().privateKey, notaryKeys().publicKey,
         "rejected: 공증 티켓이 고정된 공증 키의 것이 아니에요"},
        {"no pinned notary key", notaryKeys().privateKey, "", "rejected: 고정된 공증 키가 없어요"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The same bundle is signed again for each row. The row without a ticket comes first, when
        // the new copy cannot hold one from an earlier row.
        signForRelease(app, makerKeys().privateKey, kTeam, kBundleID, item.notaryKey);
        auto configuration = testConfiguration();
        configuration.notaryPublicKey = item.pinnedNotary;
        EXPECT_EQ(UpdateVerifier::assessNotarization(app, configuration).status, 3);
        try {
            UpdateVerifier::checkNotarization(app, configuration);
            ADD_FAILURE() << "passed";
        } catch (const UpdateInstallError& error) {
            EXPECT_EQ(error.kind(), UpdateInstallError::Kind::notNotarized);
            EXPECT_EQ(error.message(), item.why);
        }
    }
}

TEST(ContainedLink, FollowsLinksOnTheWayForReal) {
    // Paths count from the bundle's root. "c" leads to the root itself, "deep/d" to the folder
    // above the root, "loop" to itself, and "s" to a folder two levels down.
    std::map<std::string, std::string> links{
        {"c", "."}, {"deep/d", "../.."}, {"loop", "loop"}, {"s", "sub/deep"}};
    // Answers with the target when the path is a link and with none for anything else, so paths
    // missing from the table count as ordinary files or folders.
    quarn::LinkLookup lookup = [&](const std::string& path) -> std::optional<std::string> {
        auto link = links.find(path);
        if (link == links.end()) return std::nullopt;
        return link->second;
    };
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    // Dropping ".." by text alone would go wrong: "c/.." looks like the root, but "c" already is
    // the root, so one step up leaves the bundle. "s/.." ends in "sub" and stays inside. "x/a"
    // with "./y/../z" ends at "x/z". A loop, an empty target, an absolute target and a link that
    // itself lies outside are all refused.
    const Case cases[] = {
        {"a", "b", true},       {"x/a", "../b", true}, {"a", "..", false},   {"x/a", "../../b", false},
        {"a", "/etc", false},   {"a", "c/..", false},  {"a", "s/..", true},  {"a", "deep/d", false},
        {"a", "loop/x", false}, {"a", "", false},      {"../a", "b", false}, {"x/a", "./y/../z", true},
    };
    for (const auto& item : cases)
        EXPECT_EQ(quarn::linkStaysInside(item.link, item.target, lookup), item.inside)
            << item.link << " -> " << item.target;
}

} // namespace
