/*
 * Checks that the maker's signature and the notary's ticket stay separate roles, and that an
 * installer lacking either pinned key stops before any download. The first test signs a copied
 * application with one key in both roles, then swaps the signature files one way and the other and
 * expects the exact refusal text. The fixture drives the staging pipeline against a local server
 * whose request count shows whether the archive was asked for. Process-wide configuration is set
 * before each fixture test and put back afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateFeed.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "OTAUpdate/UpdateVerifier.h"
#include "OTAUpdate/ota-pipeline/PipelineSupport.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/MainQueue.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;
using ota::UpdateConfiguration;
using ota::UpdateInstallError;

// One key serving both roles: the maker's signature copied as the ticket must not pass for the notary's.
TEST(SignatureRoles, AMakerSignatureCopiedAsTheTicketIsRefusedWithTheTicketsText) {
    quarntest::TempDir dir;
    auto app = pipelinetest::copyFixture(dir / "Dravik.app");
    const auto& keys = pipelinetest::makerKeys();
    auto configuration = pipelinetest::testConfiguration();
    // With the notary key equal to the maker's, a wrong key cannot be the reason for a refusal:
    // only the role is left to tell the two signatures apart.
    configuration.notaryPublicKey = keys.publicKey;

    // Properly signed in both roles with the one key: it passes.
    pipelinetest::signForRelease(app, keys.privateKey, pipelinetest::kTeam, pipelinetest::kBundleID,
                                 keys.privateKey);
    EXPECT_NO_THROW(ota::UpdateVerifier::verify(app, "125", configuration));

    // Only the ticket is overwritten here, so the maker check on the next statement must still
    // pass and the refusal that follows can come from the ticket alone.
    fs::copy_file(quarn::CodeSignature::makerSignatureURL(app), quarn::CodeSignature::ticketURL(app),
                  fs::copy_options::overwrite_existing);
    EXPECT_NO_THROW(ota::UpdateVerifier::checkSignature(app, configuration));
    try {
        ota::UpdateVerifier::checkNotarization(app, configuration);
        FAIL() << "a maker signature passed as the ticket";
    } catch (const UpdateInstallError& error) {
        // Kind and text are both pinned, as another refusal could share the kind.
        EXPECT_EQ(error.kind(), UpdateInstallError::Kind::notNotarized);
        EXPECT_EQ(error.message(), "rejected: 공증 티켓이 고정된 공증 키의 것이 아니에요");
    }

    // Nor the other way round: the ticket copied as the maker's signature.
    pipelinetest::signForRelease(app, keys.privateKey, pipelinetest::kTeam, pipelinetest::kBundleID,
                                 keys.privateKey);
    // The fresh signing above is needed: the ticket still held the maker's signature, and copying
    // that back would change nothing and prove nothing.
    fs::copy_file(quarn::CodeSignature::ticketURL(app), quarn::CodeSignature::makerSignatureURL(app),
                  fs::copy_options::overwrite_existing);
    // This call reports a refusal as a returned text instead of throwing, so the value is asserted
    // to be present before it is dereferenced.
    auto failure = quarn::CodeSignature::bundleSignatureFailure(
        app, pipelinetest::kBundleID, pipelinetest::kTeam, ota::UpdateVerifier::makerTrust(configuration));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Contents/_CodeSignature/CodeResources.json: 팀 QUARN0TEAM의 키로 서명되지 않았어요");
}

// Joins the kind's number and the message, so that one string comparison covers both and a
// mismatch prints both.
std::string describe(const UpdateInstallError& error) {
    return std::to_string(static_cast<int>(error.kind())) + ": " + error.message();
}

// A self-updating build without pinned keys refuses before it asks for the archive.
class UnpinnedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        UpdateConfiguration::setCurrent(pipelinetest::testConfiguration());
        server.server().Get("/update.zip", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("not reached", "application/zip");
        });
        server.start();
        pipelinetest::copyFixture(apps / "Dravik.app");
        feed.version = "1.5";
        feed.build = "125";
        feed.url = server.url("/update.zip");
        // Matches the 11 characters of the served body "not reached", so the announced size is no
        // reason to refuse the archive.
        feed.bytes = 11;
        // Reports 2^40 bytes free whatever the path, so the outcome does not depend on the disk of
        // the machine running the test.
        environment.availableSpace = [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 40); };
    }
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }

    // The pipeline's failure under `configuration`, as "kind: message".
    std::string failure(const UpdateConfiguration& configuration) {
        auto task = ota::UpdateInstaller::stage(feed, apps / "Dravik.app", "120", "Dravik-test",
                                                configuration, ota::OSVersion{12, 11, 0}, nullptr, nullptr,
                                                queue, nullptr, environment);
        // The task ends first and the queue is drained next; get() comes last because it rethrows
        // the task's failure, which would skip the draining.
        task.wait();
        queue.runUntilIdle();
        try {
            task.get();
        } catch (const UpdateInstallError& error) {
            return describe(error);
        }
        // Cannot be mistaken for a refusal, since those begin with a number. Exceptions of other
        // types are not caught and fail the test.
        return "staged";
    }

    quarntest::TempDir apps;
    quarntest::TestHttpServer server;
    quarn::ManualMainQueue queue;
    ota::UpdateFeed feed;
    ota::UpdateInstaller::StageEnvironment environment = ota::UpdateInstaller::StageEnvironment::system();
};

TEST_F(UnpinnedUpdate, NoKeyMeansNoDownloadAndTheVerifiersOwnText) {
    struct Case {
        const char* name;
        bool maker;
        bool notary;
        UpdateInstallError expected;
    };
    // With both keys missing the maker's text is expected, so the order of the checks is pinned
    // too: maker first, notary second.
    const Case cases[] = {
        {"no keys", false, false, UpdateInstallError::signature("팀 QUARN0TEAM의 고정된 서명 키가 없어요")},
        {"no maker key", false, true,
         UpdateInstallError::signature("팀 QUARN0TEAM의 고정된 서명 키가 없어요")},
        {"no notary key", true, false, UpdateInstallError::notNotarized("rejected: 고정된 공증 키가 없어요")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto configuration = pipelinetest::testConfiguration();
        if (!item.maker) configuration.makerPublicKey.clear();
        if (!item.notary) configuration.notaryPublicKey.clear();
        EXPECT_EQ(failure(configuration), describe(item.expected));
        // The count runs on across the cases, so a download in an earlier case would show in the
        // later ones as well.
        EXPECT_EQ(server.requestCount(), 0u);
    }
    // Nothing staged beside the application either.
    for (const auto& entry : fs::directory_iterator(apps.path()))
        EXPECT_EQ(entry.path().filename(), "Dravik.app");
}

} // namespace
