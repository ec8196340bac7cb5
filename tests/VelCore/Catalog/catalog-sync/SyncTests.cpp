#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Store/CatalogClient.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Catalog/Store/CatalogSync.h"
#include "common/SignedCatalog.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;
using quarntest::CatalogVersion;
using vel::CatalogSyncResult;

// The salt is appended to both files and so changes their digests: v2 with "2" shares no file with
// v1, while two versions without salt have equal content under different names. "[]2" is no longer
// JSON, yet it installs, as a sync goes by the bytes.
CatalogVersion versionNamed(const std::string& name, const std::string& salt = "") {
    return CatalogVersion{name, {{"packages.json", "[]" + salt}, {"scenarios/a.json", "[1]" + salt}}};
}

// Maps each path to its bytes and each folder to "/", so comparing two snapshots shows entries
// added, removed or changed, empty folders included. Modification times are not part of it.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    // The iterator throws if the folder does not exist, so callers take a snapshot only after a
    // first install.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[entry.path().lexically_relative(folder).string()] =
            entry.is_directory() ? "/" : quarntest::readFile(entry.path());
    return entries;
}

// A catalog server on 127.0.0.1 that publishes one envelope per track and counts what it is asked.
class CatalogServer {
  public:
    // The body is the whole signed envelope as it is sent. The tag carries its own quotes, as the
    // header needs them; an empty tag sends no ETag and rules out a 304.
    struct Published {
        std::string body;
        std::string etag;
    };

    // The routes are set up here, before the fixture starts the server. The handlers keep this
    // object's address and use its maps at request time, so a test can change the answers while
    // the server runs.
    CatalogServer() {
        server.server().Get(
            "/catalog/manifest", [this](const httplib::Request& request, httplib::Response& response) {
                // Handlers run on the server's own threads while the test body reads and changes
                // the same members.
                std::lock_guard lock(mutex);
                std::string track = request.get_param_value("track");
                // Logged before an answer is chosen, so requests that end in an error count as
                // well.
                manifestTracks.push_back(track);
                // A missing header is kept apart from an empty one, so a test can tell that no tag
                // was sent.
                ifNoneMatch.push_back(request.has_header("If-None-Match")
                                          ? std::optional(request.get_header_value("If-None-Match"))
                                          : std::nullopt);
                // A fixed answer goes before the published envelopes, so a test can make a
                // published track fail without removing it.
                if (auto status = manifestStatus.find(track); status != manifestStatus.end()) {
                    response.status = status->second.first;
                    response.set_content(status->second.second, "application/json");
                    return;
                }
                auto found = tracks.find(track);
                if (found == tracks.end()) {
                    response.status = 404;
                    return;
                }
                if (!found->second.etag.empty()) response.set_header("ETag", found->second.etag);
                // The tags are compared as plain text, quotes included. A request without the
                // header reads as an empty string, which cannot match because the tag is not empty
                // here.
                if (!found->second.etag.empty() &&
                    request.get_header_value("If-None-Match") == found->second.etag) {
                    response.status = 304;
                    return;
                }
                response.set_content(found->second.body, "application/json");
            });
        server.server().Get(R"(/catalog/file/(.*))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                std::lock_guard lock(mutex);
                                // The first group is the part of the path after /catalog/file/,
                                // the digest the client asks for.
                                std::string digest = request.matches[1];
                                fileRequests.push_back(digest);
                                fileTracks.insert(request.get_param_value("track"));
                                // All tracks draw on one pool of files. The track parameter is
                                // logged but does not limit what is handed out.
                                auto found = files.find(digest);
                                if (found == files.end()) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_content(found->second, "application/octet-stream");
                            });
        // Redirects to itself without end. The next two routes let a client run into such a loop
        // through its normal manifest or file request, chosen by the base address alone.
        server.server().Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(server.url("/loop"));
        });
        server.server().Get("/looping/catalog/manifest",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect(server.url("/looping/catalog/manifest"));
                            });
        server.server().Get("/files-loop/catalog/file/(.*)",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect(server.url("/loop"));
                            });
    }

    // The version signed for `track`, as its publisher does, served on that track.
    void publish(const std::string& track, CatalogVersion version, const quarntest::CatalogSigner& signer,
                 const std::string& etag) {
        // The version is taken by value, so setting the track leaves the caller's own copy as it
        // was.
        version.track = track;
        // The lock is taken inside serve. Taking it here too would block, as std::mutex cannot be
        // locked twice by one thread.
        serve(track, version, signer, etag);
    }
    // The version signed for its own track, whatever track serves it (a replay).
    void serve(const std::string& track, const CatalogVersion& version,
               const quarntest::CatalogSigner& signer, const std::string& etag) {
        std::lock_guard lock(mutex);
        // The signature covers the manifest with the version's own track, which may differ from
        // the key it is stored under here.
        tracks[track] = {signer.sign(version.manifest()).encode(), etag};
        // Files only pile up: those of earlier versions stay available, so a test that needs one
        // missing removes it with setFile.
        for (auto& [digest, bytes] : version.byDigest())
            files[digest] = bytes;
    }

    // What the server was asked, copied under its lock.
    struct Seen {
        std::vector<std::string> manifestTracks;
        std::vector<std::optional<std::string>> ifNoneMatch;
        std::vector<std::string> fileRequests;
        std::set<std::string> fileTracks;
    };
    Seen seen() {
        std::lock_guard lock(mutex);
        return {manifestTracks, ifNoneMatch, fileRequests, fileTracks};
    }
    // Clears the log of manifest tracks alone. Tags, file requests and file tracks go on counting
    // from the start of the test.
    void forget() {
        std::lock_guard lock(mutex);
        manifestTracks.clear();
    }
    // The answer holds until it is replaced or answerNormally clears it, even if the track is
    // published in the meantime.
    void answer(const std::string& track, int status, const std::string& body) {
        std::lock_guard lock(mutex);
        manifestStatus[track] = {status, body};
    }
    void answerNormally() {
        std::lock_guard lock(mutex);
        manifestStatus.clear();
    }
    // Without bytes the file is gone and its request gives 404. With bytes they are stored under
    // the given digest whether or not they match it, which is how a test serves altered content.
    void setFile(const std::string& digest, std::optional<std::string> bytes) {
        std::lock_guard lock(mutex);
        if (bytes) {
            files[digest] = *bytes;
        } else {
            files.erase(digest);
        }
    }

    quarntest::TestHttpServer server;
    std::mutex mutex;
    std::map<std::string, Published> tracks;
    std::map<std::string, std::string> files;
    // Track → a fixed answer (status, body) to the manifest request.
    std::map<std::string, std::pair<int, std::string>> manifestStatus;
    std::vector<std::string> manifestTracks;
    std::vector<std::optional<std::string>> ifNoneMatch;
    std::vector<std::string> fileRequests;
    std::set<std::string> fileTracks;
};

// Folder, key and server are new for each test. The store and client helpers build a new object on
// every call, so what one plain sync passes on to the next can only come from the folder on disk.
class Sync : public testing::Test {
  protected:
    void SetUp() override { catalog.server.start(); }

    // The build is what a manifest's minApp is held against: under the default of 10, a version
    // with minApp 11 is turned away.
    vel::CatalogStore store(int64_t build = 10) const {
        return vel::CatalogStore(dir / "Catalog", {signer.publicKey()}, build);
    }
    vel::CatalogClient client() const { return vel::CatalogClient(catalog.server.url("/")); }
    // Goes straight to the store, so there is no fallback to another track and no note or waiting
    // flag.
    CatalogSyncResult sync(const std::string& track = "public") { return store().sync(client(), track); }

    // Uses the same folder, key and build as store, so a store opened by the test sees what the
    // synchroniser installed. Without a slug the track is public; the slug feature-x makes it
    // branch:feature-x.
    vel::CatalogSync::Settings settings(std::optional<std::string> slug = std::nullopt) const {
        vel::CatalogSync::Settings value;
        value.catalogFolder = dir / "Catalog";
        value.catalogKeys = {signer.publicKey()};
        value.build = 10;
        value.branchSlug = std::move(slug);
        value.serverBase = catalog.server.url("/");
        return value;
    }

    quarntest::TempDir dir;
    quarntest::CatalogSigner signer;
    CatalogServer catalog;
    quarn::ManualMainQueue queue;
};

TEST_F(Sync, InstallsThenAnswersUpToDateWithoutWriting) {
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    EXPECT_EQ(sync(), CatalogSyncResult::installed("v1"));
    ASSERT_EQ(catalog.seen().ifNoneMatch.size(), 1u);
    // Nothing is installed yet, so there is no tag to send.
    EXPECT_EQ(catalog.seen().ifNoneMatch[0], std::nullopt);
    EXPECT_EQ(catalog.seen().fileTracks, std::set<std::string>{"public"});
    // The version lists two files. The count is still 2 after the second sync, which shows that
    // nothing was downloaded again.
    EXPECT_EQ(catalog.seen().fileRequests.size(), 2u);

    auto before = snapshot(dir / "Catalog");
    EXPECT_EQ(sync(), CatalogSyncResult::upToDate());
    EXPECT_EQ(catalog.seen().ifNoneMatch.back(), "\"e1\"");
    EXPECT_EQ(snapshot(dir / "Catalog"), before);
    EXPECT_EQ(catalog.seen().fileRequests.size(), 2u);
}

TEST_F(Sync, TheInstalledVersionUnderANewTagIsUpToDate) {
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    ASSERT_EQ(sync(), CatalogSyncResult::installed("v1"));
    // Equal content under a new tag: the old tag no longer matches, so the server sends the full
    // envelope and the store itself has to see that v1 is already there.
    catalog.publish("public", versionNamed("v1"), signer, "\"e2\"");
    auto before = snapshot(dir / "Catalog");
    EXPECT_EQ(sync(), CatalogSyncResult::upToDate());
    EXPECT_EQ(snapshot(dir / "Catalog"), before);
    // The file holds the version, a line break and the tag. It still names e1, because an
    // up-to-date result writes nothing, not even the newer tag.
    EXPECT_EQ(quarntest::readFile(dir / "Catalog" / "etag"), "v1\n\"e1\"");
    EXPECT_EQ(catalog.seen().fileRequests.size(), 2u);
}

TEST_F(Sync, AForeignSignatureKeepsTheInstalledVersion) {
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    ASSERT_EQ(sync(), CatalogSyncResult::installed("v1"));
    // The second signer's key is not among those the store was given. The envelope is well formed
    // otherwise, so the signature alone decides.
    quarntest::CatalogSigner stranger;
    catalog.publish("public", versionNamed("v2", "2"), stranger, "\"e2\"");
    EXPECT_EQ(sync(), CatalogSyncResult::failed("카탈로그 서명이 맞지 않는다"));
    EXPECT_EQ(store().open()->manifest.version, "v1");
}

TEST_F(Sync, ACatalogForANewerBuildAsksForAnUpdate) {
    auto version = versionNamed("v1");
    // One above the fixture's build of 10, the smallest value that has to be refused.
    version.minApp = 11;
    catalog.publish("public", version, signer, "\"e1\"");
    vel::CatalogSync synchroniser(settings(), queue);
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::appTooOld(11));
    EXPECT_EQ(synchroniser.catalogNote.get(), "새 카탈로그를 쓰려면 앱을 업데이트해야 합니다.");
    EXPECT_FALSE(synchroniser.catalogWaiting.get());
    EXPECT_FALSE(synchroniser.checking.get());
    EXPECT_FALSE(fs::exists(dir / "Catalog" / "current"));
}

TEST_F(Sync, AMissingFileIsOfflineAndSwitchesNothing) {
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    ASSERT_EQ(sync(), CatalogSyncResult::installed("v1"));
    auto next = versionNamed("v2", "2");
    catalog.publish("public", next, signer, "\"e2\"");
    // Only the second listed file is removed, so the first may already have been fetched when the
    // sync stops. Version v1 must stay open even then.
    catalog.setFile(next.manifest().files[1].sha256, std::nullopt);
    // A file the server lacks counts as offline, whereas bytes that do not match the list count as
    // failed.
    EXPECT_EQ(sync(), CatalogSyncResult::offline("파일 없음"));
    EXPECT_EQ(store().open()->manifest.version, "v1");
}

// A 200 without a manifest and a 404 are failures, 401 and 403 are refusals, and 400 and 500 count
// as offline. The server's own words are used for a refusal when they come as a JSON error; the
// plain 401 body becomes "HTTP 401", and the "x" sent with the 400 is dropped.
TEST_F(Sync, ServerAnswersBecomeResults) {
    struct Case {
        int status;
        std::string body;
        CatalogSyncResult result;
    };
    const std::vector<Case> cases = {
        {200, "{}", CatalogSyncResult::failed("목록이 없는 응답")},
        {200, "not json", CatalogSyncResult::failed("목록이 없는 응답")},
        {404, "", CatalogSyncResult::failed("서버에 이 줄의 카탈로그가 없다")},
        {403, R"({"error":"이 기기는 받을 수 없다"})", CatalogSyncResult::refused("이 기기는 받을 수 없다")},
        {401, "plain", CatalogSyncResult::refused("HTTP 401")},
        {400, R"({"error":"x"})", CatalogSyncResult::offline("HTTP 400")},
        {500, "", CatalogSyncResult::offline("HTTP 500")},
    };
    for (const auto& c : cases) {
        // Replaces the answer of the previous round. Nothing is published here, so no tag or
        // installed version carries over between the cases.
        catalog.answer("public", c.status, c.body);
        EXPECT_EQ(sync(), c.result) << c.status << " " << c.body;
    }
    // A manifest whose signed bytes are fine but whose envelope is broken.
    catalog.answer("public", 200, R"({"manifest":"ab*d","sig":"AA"})");
    EXPECT_EQ(sync(), CatalogSyncResult::failed("카탈로그 목록이 올바르지 않다: 봉투 형식"));
}

TEST_F(Sync, AnUnreachableServerIsOffline) {
    vel::CatalogClient closed("http://127.0.0.1:" + std::to_string(quarntest::closedPort()) + "/");
    auto result = store().sync(closed, "public");
    EXPECT_EQ(result.kind, CatalogSyncResult::Kind::offline);
    // Only the address is looked for in the text, as the port differs between runs.
    EXPECT_NE(result.text.find("127.0.0.1"), std::string::npos) << result.text;
}

TEST_F(Sync, RedirectLoopsAreOffline) {
    // The manifest request itself loops.
    auto result = store().sync(vel::CatalogClient(catalog.server.url("/looping/")), "public");
    EXPECT_EQ(result.kind, CatalogSyncResult::Kind::offline) << result.describe();

    // A file request that loops.
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    // This digest reaches the normal file route and is not in the pool. The resulting notFound is
    // the contrast to the loop below, which has to come out as unreachable.
    auto answer = vel::CatalogClient(catalog.server.url("/")).file("x", "public");
    EXPECT_EQ(answer.kind, vel::FileAnswer::Kind::notFound);
    auto looping =
        vel::CatalogClient(catalog.server.url("/files-loop/")).file(std::string(64, 'a'), "public");
    EXPECT_EQ(looping.kind, vel::FileAnswer::Kind::unreachable);
}

TEST_F(Sync, FetchedBodiesThatDoNotMatchAreRefused) {
    auto version = versionNamed("v1");
    catalog.publish("public", version, signer, "\"e1\"");
    auto digest = version.manifest().files[0].sha256;
    // Three bytes are served where the manifest lists the two of "[]".
    catalog.setFile(digest, "[]!");
    EXPECT_EQ(sync(), CatalogSyncResult::failed("받은 파일이 목록과 다르다: packages.json"));
    // The body is 100 bytes over the store's own limit and must give the same mismatch as a small
    // wrong file.
    catalog.setFile(digest, std::string(vel::CatalogStore::maxFileBytes + 100, 'x'));
    EXPECT_EQ(sync(), CatalogSyncResult::failed("받은 파일이 목록과 다르다: packages.json"));
    EXPECT_FALSE(fs::exists(dir / "Catalog" / "current"));
    // A refused download must clean up after itself; entries with this prefix would otherwise pile
    // up beside the installed versions.
    for (const auto& entry : fs::directory_iterator(dir / "Catalog"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-"));
}

TEST_F(Sync, AnUnknownBranchTrackFallsBackOnceToTheBaseTrack) {
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    catalog.answer("branch:feature-x", 400, R"({"error":"unknown track"})");
    vel::CatalogSync synchroniser(settings("feature-x"), queue);
    EXPECT_EQ(synchroniser.track(), "branch:feature-x");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::installed("v1"));
    // The branch is asked first, then public once. The files are requested for public, the track
    // that answered, and not for the branch.
    EXPECT_EQ(catalog.seen().manifestTracks, (std::vector<std::string>{"branch:feature-x", "public"}));
    EXPECT_EQ(catalog.seen().fileTracks, std::set<std::string>{"public"});

    // The base track failing the same way is not asked again.
    catalog.forget();
    // Now both tracks answer 400, so the run makes two requests and ends with the second answer.
    catalog.answer("public", 400, "");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::offline("HTTP 400"));
    EXPECT_EQ(catalog.seen().manifestTracks.size(), 2u);

    // Any other reason is not repeated.
    catalog.forget();
    // Public still answers 400 from the step before, so a fallback would show up both as a second
    // request and as HTTP 400 instead of HTTP 500.
    catalog.answer("branch:feature-x", 500, "");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::offline("HTTP 500"));
    EXPECT_EQ(catalog.seen().manifestTracks.size(), 1u);

    // Nor is a track without the branch prefix.
    catalog.forget();
    // The same status that sent the branch to public leads nowhere here: one request, and its
    // answer stands.
    vel::CatalogSync publicSync(settings(), queue);
    EXPECT_EQ(publicSync.run(), CatalogSyncResult::offline("HTTP 400"));
    EXPECT_EQ(catalog.seen().manifestTracks, std::vector<std::string>{"public"});
}

TEST_F(Sync, ABranchTrackThatTheServerKnowsIsUsed) {
    catalog.publish("branch:feature-x", versionNamed("b1"), signer, "\"b\"");
    // Public is published too, so a needless fallback would be possible and would show up as v1.
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    vel::CatalogSync synchroniser(settings("feature-x"), queue);
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::installed("b1"));
    EXPECT_EQ(catalog.seen().manifestTracks, std::vector<std::string>{"branch:feature-x"});
}

TEST_F(Sync, TheSynchroniserPublishesWaitingAndNote) {
    // One synchroniser goes through all the runs, since its note and waiting flag carry over from
    // one result to the next.
    vel::CatalogSync synchroniser(settings(), queue);
    catalog.answer("public", 200, "{}");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::failed("목록이 없는 응답"));
    EXPECT_EQ(synchroniser.catalogNote.get(), "목록이 없는 응답");

    catalog.answerNormally();
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::installed("v1"));
    EXPECT_TRUE(synchroniser.catalogWaiting.get());
    // A successful install clears the note left by the failure before it.
    EXPECT_EQ(synchroniser.catalogNote.get(), std::nullopt);

    auto version = versionNamed("v2", "2");
    version.minApp = 99;
    catalog.publish("public", version, signer, "\"e2\"");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::appTooOld(99));
    EXPECT_EQ(synchroniser.catalogNote.get(), "새 카탈로그를 쓰려면 앱을 업데이트해야 합니다.");
    // The refused v2 sets a note but leaves the flag up, because v1 is installed and has not been
    // applied yet.
    EXPECT_TRUE(synchroniser.catalogWaiting.get());

    // Back to the content and tag of the installed version, so the next run has nothing to fetch.
    // It clears the note but does not touch the waiting flag.
    catalog.publish("public", versionNamed("v1"), signer, "\"e1\"");
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::upToDate());
    EXPECT_EQ(synchroniser.catalogNote.get(), std::nullopt);
    EXPECT_TRUE(synchroniser.catalogWaiting.get());

    // Only this call takes the flag down here; the installed version stays as it is.
    synchroniser.catalogApplied();
    EXPECT_FALSE(synchroniser.catalogWaiting.get());
    EXPECT_FALSE(synchroniser.checking.get());
    EXPECT_EQ(store().open()->manifest.version, "v1");
}

TEST_F(Sync, ClientSendsTheTrackAndTheTag) {
    catalog.publish("beta", versionNamed("v1"), signer, "\"e1\"");
    // An outdated tag brings the full manifest along with the new tag; sending that new tag next
    // gives notModified.
    auto answer = client().manifest("beta", "\"e0\"");
    EXPECT_EQ(answer.kind, vel::ManifestAnswer::Kind::manifest);
    EXPECT_EQ(answer.etag, "\"e1\"");
    EXPECT_EQ(catalog.seen().ifNoneMatch.back(), "\"e0\"");
    EXPECT_EQ(client().manifest("beta", "\"e1\"").kind, vel::ManifestAnswer::Kind::notModified);
    // The version is built again just for its digest: equal salt gives equal bytes, and the digest
    // of a file does not depend on the track.
    auto file = client().file(versionNamed("v1").manifest().files[0].sha256, "beta");
    EXPECT_EQ(file.kind, vel::FileAnswer::Kind::data);
    EXPECT_EQ(file.bytes, "[]");
}

// A server replaying an older version, validly signed as it once was, never takes the store back; a newer
// one still comes.
TEST_F(Sync, AnOlderVersionIsNeverInstalledBySync) {
    catalog.publish("public", versionNamed("2026.2", "2"), signer, "\"e2\"");
    ASSERT_EQ(sync(), CatalogSyncResult::installed("2026.2"));
    auto before = snapshot(dir / "Catalog");

    catalog.publish("public", versionNamed("2026.1", "1"), signer, "\"e1\"");
    const std::string refusal = "받은 카탈로그 2026.1이 설치된 2026.2보다 오래되었다 — 되돌리지 않는다";
    EXPECT_EQ(sync(), CatalogSyncResult::failed(refusal));
    EXPECT_EQ(snapshot(dir / "Catalog"), before);
    vel::CatalogSync synchroniser(settings(), queue);
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::failed(refusal));
    EXPECT_EQ(synchroniser.catalogNote.get(), refusal);
    // This synchroniser is new and has installed nothing itself, so a refusal leaves its flag down
    // although the store holds 2026.2.
    EXPECT_FALSE(synchroniser.catalogWaiting.get());

    // A pre-release of the installed version is older too; the next release is not.
    catalog.publish("public", versionNamed("2026.2-rc.1", "b"), signer, "\"eb\"");
    EXPECT_EQ(sync(), CatalogSyncResult::failed(
                          "받은 카탈로그 2026.2-rc.1이 설치된 2026.2보다 오래되었다 — 되돌리지 않는다"));
    // The parts of a version are compared as numbers: 10 is above 2, whereas plain text order
    // would put 2026.10 before 2026.2 and refuse it.
    catalog.publish("public", versionNamed("2026.10", "10"), signer, "\"e10\"");
    EXPECT_EQ(sync(), CatalogSyncResult::installed("2026.10"));
    EXPECT_EQ(store().open()->manifest.version, "2026.10");
}

// The beta track's signed manifest served as the public one is refused: a signature does not say for
// which track it was made, the manifest does.
TEST_F(Sync, AManifestSignedForAnotherTrackIsRefused) {
    auto beta = versionNamed("2026.3-beta");
    beta.track = "beta";
    // Goes through serve, because publish would overwrite the track with public and the mismatch
    // would be gone.
    catalog.serve("public", beta, signer, "\"b\"");
    EXPECT_EQ(sync(), CatalogSyncResult::failed("서명된 카탈로그의 줄(beta)이 요청한 줄(public)과 다르다"));
    EXPECT_FALSE(fs::exists(dir / "Catalog" / "current"));
    // The track is judged before any file is requested, so a wrong manifest costs no download.
    EXPECT_TRUE(catalog.seen().fileRequests.empty());

    // The branch's fallback asks the base track, whose manifest must then be signed for it.
    auto branch = versionNamed("b1");
    branch.track = "branch:feature-x";
    // The manifest is signed for the very branch that is asked first, yet it is refused: after the
    // fallback the request is for public, and the signed track is compared with that.
    catalog.serve("public", branch, signer, "\"x\"");
    catalog.answer("branch:feature-x", 400, R"({"error":"unknown track"})");
    vel::CatalogSync synchroniser(settings("feature-x"), queue);
    EXPECT_EQ(synchroniser.run(), CatalogSyncResult::failed(
                                      "서명된 카탈로그의 줄(branch:feature-x)이 요청한 줄(public)과 다르다"));
}

} // namespace
