/*
 * Checks the parts a catalog manifest passes through before it is accepted: base64url text,
 * relative paths, digests, version order, and CatalogStore::verify with its errors. The
 * Verification fixture signs a manifest, hands the envelope to a store and returns the
 * CatalogError thrown, or none. Together its tests fix the order of the checks: envelope form,
 * then signature, then JSON, schema, app build, and the rules for the version name and files. That
 * order matters because an input with two faults must report the earlier one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VelCore/Catalog/Store/Base64URL.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Catalog/Store/CatalogVersion.h"
#include "common/SignedCatalog.h"

namespace {

using vel::CatalogError;
using vel::CatalogManifest;
using vel::CatalogStore;
using vel::ManifestEnvelope;

// Well formed as a digest but taken from no content. That is enough here, since verify sees the
// manifest and not the bytes of the files.
const std::string kDigest(64, 'a');

TEST(Base64URL, DecodesEveryCompletableLength) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Four characters carry three bytes. Two left over carry 12 bits, enough for one byte, and
    // three carry 18, enough for two. A single one carries 6 bits and completes nothing, so
    // "QUJDR" with its five characters is refused.
    const std::vector<Case> cases = {
        {"QUJD", "ABC"},         // length 0 mod 4
        {"QUI", "AB"},           // 3: one "=" added
        {"QQ", "A"},             // 2: two "=" added
        {"QQ==", "A"},           // padded already
        {"QQ=", "A"},            // padded in part
        {"-_8", "\xfb\xff"},     // the url alphabet
        {"QUJDR", std::nullopt}, // 1: no padding completes it
        {"", std::nullopt},
        {"QU*D", std::nullopt},
        {"QU+D", std::nullopt}, // the standard alphabet's own characters do not pass the screen
        {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},
        {"QU JD", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vel::Base64URL::decode(c.text), c.bytes) << c.text;
    // The last sample has a zero byte in the middle, so its length of 8 is passed explicitly;
    // without it the string would end after two bytes.
    for (const std::string& bytes :
         std::vector<std::string>{"a", "ab", "abc", std::string("\xff\xfe\x00\x01 bin", 8)})
        EXPECT_EQ(vel::Base64URL::decode(vel::Base64URL::encode(bytes)), bytes);
}

TEST(CatalogPaths, SafeRelativePaths) {
    for (std::string good : {"a", "packages.json", "content/corpora/a.json", "a b/c", "...", ".hidden/x"})
        EXPECT_TRUE(vel::isSafeRelativePath(good)) << good;
    // The explicit length keeps the zero byte and the "b" after it; a plain literal would shrink
    // to "a", which is a good path. Empty pieces and the pieces "." and ".." are refused wherever
    // they stand, while "..." above is an ordinary name.
    for (const std::string& bad : std::vector<std::string>{"", "/a", "a//b", "a/", "./a", "a/./b", "a/../b",
                                                           "..", ".", "a\\b", std::string("a\0b", 3)})
        EXPECT_FALSE(vel::isSafeRelativePath(bad)) << bad;
}

TEST(CatalogDigest, LowercaseHexOfSixtyFourDigits) {
    EXPECT_EQ(CatalogStore::sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty input still has a full digest.
    EXPECT_EQ(CatalogStore::sha256("").size(), 64u);
}

TEST(CatalogErrorText, Descriptions) {
    EXPECT_EQ(CatalogError::badManifest("JSON").errorDescription(), "카탈로그 목록이 올바르지 않다: JSON");
    EXPECT_EQ(CatalogError::unsupportedSchema(2).errorDescription(),
              "이 앱이 모르는 카탈로그 형식(2)이다 — 앱을 업데이트해 주세요");
    EXPECT_EQ(CatalogError::appTooOld(9).errorDescription(),
              "새 카탈로그에는 더 새로운 앱이 필요하다 — 앱을 업데이트해 주세요");
    EXPECT_EQ(CatalogError::hashMismatch("a.json").errorDescription(), "받은 파일이 목록과 다르다: a.json");
    EXPECT_EQ(CatalogError::fetchFailed("파일 없음").errorDescription(), "카탈로그를 받지 못했다: 파일 없음");
    EXPECT_EQ(CatalogError::refused("no").errorDescription(), "서버가 거부했다: no");
    EXPECT_EQ(CatalogError::badSignature().errorDescription(), "카탈로그 서명이 맞지 않는다");
    // The general describe function must give the same text as the error's own description.
    EXPECT_EQ(quarn::QuarnError::describe(CatalogError::badSignature()), "카탈로그 서명이 맞지 않는다");
    EXPECT_EQ(CatalogError::otherTrack("beta", "public").errorDescription(),
              "서명된 카탈로그의 줄(beta)이 요청한 줄(public)과 다르다");
    EXPECT_EQ(CatalogError::olderVersion("2026.1", "2026.2").errorDescription(),
              "받은 카탈로그 2026.1이 설치된 2026.2보다 오래되었다 — 되돌리지 않는다");
    // With two versions in the error, text() holds the received one, not the installed one.
    EXPECT_EQ(CatalogError::olderVersion("2026.1", "2026.2").text(), "2026.1");
}

TEST(CatalogVersionOrder, ReleasesThenLabelsPieceByPiece) {
    using Order = std::weak_ordering;
    struct Case {
        std::string older;
        std::string newer;
        Order order;
    };
    const std::vector<Case> cases = {
        {"2026.1", "2026.2", Order::less},
        // Pieces are numbers, not text.
        {"2026.2", "2026.10", Order::less},
        {"2026.9", "2026.10", Order::less},
        {"2025.12", "2026.1", Order::less},
        // A name that runs out of pieces first comes first.
        {"2026.10", "2026.10.1", Order::less},
        // A pre-release comes before its release and after the release before it.
        {"2026.3-beta", "2026.3", Order::less},
        {"2026.2", "2026.3-beta", Order::less},
        {"2026.3-beta", "2026.3-rc", Order::less},
        {"2026.3-beta.2", "2026.3-beta.10", Order::less},
        {"2026.3-beta", "2026.3-beta.1", Order::less},
        // Inside a piece, runs of digits are numbers and text comes before a number.
        {"v2", "v10", Order::less},
        {"2026_2", "2026_10", Order::less},
        {"dev-9f86d081884c", "2026.1", Order::less},
        {"dev-9f86d081884c", "v1", Order::less},
        {"카탈로그-1", "카탈로그-2", Order::less},
        // Leading zeros say nothing; the same name is the same.
        {"2026.01", "2026.1", Order::equivalent},
        {"2026.3-beta", "2026.3-beta", Order::equivalent},
        {"v.1..2", "v.1..2", Order::equivalent},
    };
    // Each pair is compared in both directions, so a comparison that answers "less" whichever way
    // it is asked cannot pass. Equivalent pairs must stay equivalent when swapped.
    for (const auto& c : cases) {
        const auto reversed = c.order == Order::less ? Order::greater : c.order;
        EXPECT_TRUE(vel::CatalogVersion::compare(c.older, c.newer) == c.order) << c.older << " " << c.newer;
        EXPECT_TRUE(vel::CatalogVersion::compare(c.newer, c.older) == reversed) << c.newer << " " << c.older;
    }
}

// Holds two key pairs and the helpers that turn a manifest or envelope into the error verification
// gives. The stores built here have build number 5 and an empty folder path, because verifying
// needs no installed files.
class Verification : public testing::Test {
  protected:
    // Valid as it stands: minApp 5 equals the build number given to the store, which is the
    // highest value still accepted. Tests change one field at a time from here.
    CatalogManifest manifest(std::vector<CatalogManifest::File> files = {
                                 {"packages.json", kDigest, 10}}) const {
        return CatalogManifest{1, 5, "2026.12", "public", std::move(files)};
    }

    // The error verification throws, or none.
    std::optional<CatalogError> failure(const ManifestEnvelope& envelope,
                                        std::vector<std::string> keys = {}) const {
        // An empty list stands for the signer's own key, so this helper cannot describe a store
        // that has no keys.
        if (keys.empty()) keys = {signer.publicKey()};
        try {
            CatalogStore({}, keys, 5).verify(envelope);
            return std::nullopt;
        } catch (const CatalogError& error) {
            // Just CatalogError is turned into a result; another exception reaches the test and
            // fails it.
            return error;
        }
    }

    // Signs first, so the signature holds and the error returned comes from a rule about the
    // manifest's content.
    std::optional<CatalogError> failure(const CatalogManifest& value) const {
        return failure(signer.sign(value));
    }

    // The signer's key is the one stores get by default; the stranger makes signatures and keys
    // that do not match it.
    quarntest::CatalogSigner signer;
    quarntest::CatalogSigner stranger;
};

TEST_F(Verification, AValidManifestComesBackAsSigned) {
    auto envelope = signer.sign(manifest());
    EXPECT_EQ(CatalogStore({}, {signer.publicKey()}, 5).verify(envelope), manifest());
}

TEST_F(Verification, EnvelopeFormIsTestedBeforeAnyKey) {
    auto good = signer.sign(manifest());
    auto envelopeForm = CatalogError::badManifest("봉투 형식");
    std::string signature = *vel::Base64URL::decode(good.sig);
    // One byte below and one above the 64 bytes of a real signature, whose size is confirmed at
    // the end of the test.
    for (size_t size : {63u, 65u}) {
        ManifestEnvelope envelope{good.manifest, vel::Base64URL::encode(std::string(size, 'x'))};
        // No key at all would fail the signature; the form fails first.
        EXPECT_EQ(failure(envelope, {std::string(5, 'k')}), envelopeForm) << size;
    }
    // Text that does not decode counts as a bad form in either half of the envelope, and so does
    // an empty manifest.
    EXPECT_EQ(failure(ManifestEnvelope{"ab*d", good.sig}), envelopeForm);
    EXPECT_EQ(failure(ManifestEnvelope{good.manifest, "not base64!"}), envelopeForm);
    EXPECT_EQ(failure(ManifestEnvelope{"", good.sig}), envelopeForm);
    EXPECT_EQ(signature.size(), 64u);
}

TEST_F(Verification, KeysAreTriedInOrder) {
    auto envelope = signer.sign(manifest());
    EXPECT_EQ(failure(envelope, {stranger.publicKey(), signer.publicKey()}), std::nullopt);
    // A key of 31 bytes cannot match, but it must not end the search: the good key after it still
    // counts. Alone, it gives the same error as a wrong key.
    EXPECT_EQ(failure(envelope, {std::string(31, 'k'), signer.publicKey()}), std::nullopt);
    EXPECT_EQ(failure(envelope, {stranger.publicKey()}), CatalogError::badSignature());
    EXPECT_EQ(failure(envelope, {std::string(31, 'k')}), CatalogError::badSignature());
    EXPECT_EQ(failure(stranger.sign(manifest())), CatalogError::badSignature());
    EXPECT_EQ(CatalogError::badSignature().errorDescription(), "카탈로그 서명이 맞지 않는다");

    // One flipped byte of the signed text.
    std::string bytes = manifest().encode();
    // The changed bytes are encoded again, so the envelope keeps its proper form and the failure
    // can only come from the signature check.
    auto flipped = envelope;
    bytes[3] ^= 1;
    flipped.manifest = vel::Base64URL::encode(bytes);
    EXPECT_EQ(failure(flipped), CatalogError::badSignature());
}

TEST_F(Verification, ManifestRulesInOrder) {
    auto tooNew = manifest();
    tooNew.minApp = 6;
    auto schemaTwo = manifest();
    schemaTwo.schema = 2;
    // Breaks both rules, so it shows that the schema is judged before minApp: a later schema might
    // give minApp another meaning.
    auto schemaTwoTooNew = schemaTwo;
    schemaTwoTooNew.minApp = 100;
    auto equalBuild = manifest();
    equalBuild.minApp = 5;

    // These texts are signed as they are, so they pass the signature check and fail in reading. No
    // "files" key, a schema given as text, and a file entry without its size end in the same
    // error, which names no key.
    EXPECT_EQ(failure(signer.sign(std::string("not json"))), CatalogError::badManifest("JSON"));
    EXPECT_EQ(failure(signer.sign(std::string(R"({"schema":1,"minApp":1,"version":"v","track":"t"})"))),
              CatalogError::badManifest("JSON"));
    EXPECT_EQ(failure(signer.sign(
                  std::string(R"({"schema":"1","minApp":1,"version":"v","track":"t","files":[]})"))),
              CatalogError::badManifest("JSON"));
    EXPECT_EQ(
        failure(signer.sign(std::string(
            R"({"schema":1,"minApp":1,"version":"v","track":"t","files":[{"path":"a","sha256":"x"}]})"))),
        CatalogError::badManifest("JSON"));
    EXPECT_EQ(failure(schemaTwo), CatalogError::unsupportedSchema(2));
    EXPECT_EQ(failure(schemaTwo)->errorDescription(),
              "이 앱이 모르는 카탈로그 형식(2)이다 — 앱을 업데이트해 주세요");
    EXPECT_EQ(failure(schemaTwoTooNew), CatalogError::unsupportedSchema(2));
    // Build 5 meets minApp 5; the limit is inclusive, and 6 is the first value refused.
    EXPECT_EQ(failure(equalBuild), std::nullopt);
    EXPECT_EQ(failure(tooNew), CatalogError::appTooOld(6));
    EXPECT_EQ(failure(tooNew)->errorDescription(),
              "새 카탈로그에는 더 새로운 앱이 필요하다 — 앱을 업데이트해 주세요");
    // Unknown keys are ignored.
    EXPECT_EQ(failure(signer.sign(std::string(
                  R"({"schema":1,"minApp":1,"version":"v","track":"t","files":[],"extra":[1,2]})"))),
              std::nullopt);
}

// The track is compared exactly, including letter case, and an empty signed track does not match a
// named one.
TEST_F(Verification, TheSignedTrackMustBeTheOneAskedFor) {
    struct Case {
        std::string signedFor;
        std::string asked;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"public", "public", true},
        {"beta", "beta", true},
        {"branch:feature-x", "branch:feature-x", true},
        {"beta", "public", false},
        {"public", "beta", false},
        {"branch:feature-x", "public", false},
        {"branch:feature-x", "branch:feature-y", false},
        {"Public", "public", false},
        {"", "public", false},
    };
    for (const auto& c : cases) {
        auto value = manifest();
        value.track = c.signedFor;
        // Stays empty when verify returns, so acceptance and refusal can be told apart after the
        // try block.
        std::optional<CatalogError> error;
        try {
            // Passing the track is what turns the comparison on: with the envelope alone, a
            // manifest for track "t" is accepted in the test above.
            EXPECT_EQ(CatalogStore({}, {signer.publicKey()}, 5).verify(signer.sign(value), c.asked), value);
        } catch (const CatalogError& thrown) {
            error = thrown;
        }
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt) << c.signedFor << " " << c.asked;
        } else {
            EXPECT_EQ(error, CatalogError::otherTrack(c.signedFor, c.asked)) << c.signedFor << " " << c.asked;
        }
    }
}

TEST_F(Verification, VersionNames) {
    // A version name becomes a folder name in the store, so it must be a single path piece.
    // Letters outside ASCII and empty pieces between dots are allowed.
    for (std::string good : {"2026.12-rc_1", "v1", "카탈로그-1", "v.1..2"}) {
        auto value = manifest();
        value.version = good;
        EXPECT_EQ(failure(value), std::nullopt) << good;
    }
    // The last four would overwrite, or hide among, the store's own entries.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a b", "a/b", std::string("a\0b", 3), "a\\b", "current",
                                  "etag", ".lock", "..."}) {
        // The manifest is otherwise valid and properly signed, so the name alone causes the error.
        auto value = manifest();
        value.version = bad;
        EXPECT_EQ(failure(value), CatalogError::badManifest("version")) << bad;
    }
}

TEST_F(Verification, FileRules) {
    const int64_t max = CatalogStore::maxFileBytes;
    struct Case {
        std::vector<CatalogManifest::File> files;
        std::optional<CatalogError> error;
    };
    // Eight files of the largest size make exactly the largest total, which is still accepted. One
    // more byte in a ninth file goes over it, although that file is small.
    std::vector<CatalogManifest::File> eightFull;
    for (int i = 0; i < 8; ++i)
        eightFull.push_back({"f" + std::to_string(i), kDigest, max});
    auto oneMore = eightFull;
    oneMore.push_back({"g", kDigest, 1});
    std::string upper = kDigest;
    // One capital letter is enough to spoil a digest, even though it means the same hex digit.
    upper[10] = 'A';

    // A file of exactly max bytes passes; max + 1 and -1 do not. The entry "../a" also has a bad
    // digest, and the path is what gets reported, so paths are judged before digests. A repeated
    // path is refused as a path error even when the two digests differ.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"a", kDigest, max}}, std::nullopt},
        {{{"a", kDigest, max + 1}}, CatalogError::badManifest("크기 a")},
        {{{"a", kDigest, -1}}, CatalogError::badManifest("크기 a")},
        {eightFull, std::nullopt},
        {oneMore, CatalogError::badManifest("전체 크기")},
        {{{"a", kDigest, 1}, {"b", kDigest, 1}}, std::nullopt},
        {{{"a", kDigest, 1}, {"a", std::string(64, 'b'), 1}}, CatalogError::badManifest("경로 a")},
        {{{"a", upper, 1}}, CatalogError::badManifest("해시 a")},
        {{{"a", kDigest.substr(1), 1}}, CatalogError::badManifest("해시 a")},
        {{{"../a", upper, 1}}, CatalogError::badManifest("경로 ../a")},
        {{{"a//b", kDigest, 1}}, CatalogError::badManifest("경로 a//b")},
        {{{"a\\b", kDigest, 1}}, CatalogError::badManifest("경로 a\\b")},
        {{{std::string("a\0b", 3), kDigest, 1}}, CatalogError::badManifest("경로 " + std::string("a\0b", 3))},
        // A later bad path is reported even when the total is already too large.
        {[&] {
             // The total is over the limit by the ninth file and the bad path is the tenth, so the
             // total has to be judged after the whole list has been walked.
             auto files = oneMore;
             files.push_back({"/abs", kDigest, 1});
             return files;
         }(),
         CatalogError::badManifest("경로 /abs")},
    };
    // The position in the list names a failing case, since the cases carry no label of their own.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(failure(manifest(cases[i].files)), cases[i].error) << "case " << i;
}

} // namespace
