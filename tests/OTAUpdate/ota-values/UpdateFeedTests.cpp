/*
 * Checks how an update feed in JSON becomes a value with a build, addresses, a size, a date and a
 * minimum system version, and how two builds are compared to tell whether an offer is newer.
 * Decoding judges the build first and then holds the addresses to the feed's base folder. A
 * failure is thrown as a DecodeError with its kind and the offending text, which the tests turn
 * into an optional and compare by value. An unusable date or minimum version is dropped, while
 * other bad fields fail the whole document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OTAUpdate/UpdateFeed.h"
#include "common/TempDir.h"

using ota::OSVersion;
using ota::UpdateFeed;
using DecodeError = ota::UpdateFeed::DecodeError;

namespace {

// The cases append names straight to this text, so it must end in a slash.
const std::string kBase = "https://u.test/dravik/beta/";
// Everything in an install link before the manifest's own address. The address that follows is
// what gets held to the base folder.
const std::string kInstallPrefix = "itms-services://?action=download-manifest&url=";

// Decodes against kBase. A manifest name narrows the accepted install link to that one file;
// without it, another file in the base folder will do as well.
UpdateFeed decodeFeed(const std::string& json, const std::optional<std::string>& manifest = std::nullopt) {
    return UpdateFeed::decode(json, kBase, manifest);
}

// Gives the DecodeError by value, or nullopt when decoding succeeds. An exception of another type
// is not caught and fails the test, so an error of the JSON library itself cannot pass for the
// expected one.
std::optional<DecodeError> decodeFailure(const std::string& json,
                                         const std::optional<std::string>& manifest = std::nullopt) {
    try {
        decodeFeed(json, manifest);
    } catch (const DecodeError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(UpdateFeed, SmallestFeedHoldsOnlyABuild) {
    auto feed = decodeFeed(R"({"build": "12"})");
    // The feed is compared whole with a default one, so a field that decoding filled without a
    // source would show up here.
    UpdateFeed expected;
    expected.version = "?";
    expected.build = "12";
    EXPECT_EQ(feed, expected);
    // An empty version is kept as it is; only an absent or null one becomes "?". The unknown key
    // in the next line is ignored.
    EXPECT_EQ(decodeFeed(R"({"build": "12", "version": ""})").version, "");
    EXPECT_EQ(decodeFeed(R"({"build": "12", "version": null, "extra": [1]})").version, "?");
    EXPECT_EQ(feed.displayVersion(), "? (12)");
}

TEST(UpdateFeed, BuildRules) {
    struct Case {
        std::string build;
        std::optional<std::string> decoded;
        std::optional<DecodeError> error;
    };
    // Spaces and tabs around the build are trimmed, and so are Unicode spaces, but a line break is
    // not: "12\n" fails with the break kept in the error. The error holds the text after trimming,
    // so " 12a " reports 12a. A build that is blank, null or a JSON number counts as a malformed
    // document instead, as does one that is absent.
    const Case cases[] = {
        {R"(" 12\t")", "12", std::nullopt},
        {"\"\u00a012\u3000\"", "12", std::nullopt},
        {R"("12\n")", std::nullopt, DecodeError::buildNotNumeric("12\n")},
        {R"("12\r\n")", std::nullopt, DecodeError::buildNotNumeric("12\r\n")},
        {R"(" 12a ")", std::nullopt, DecodeError::buildNotNumeric("12a")},
        {R"("١٢")", std::nullopt, DecodeError::buildNotNumeric("١٢")},
        {R"("-12")", std::nullopt, DecodeError::buildNotNumeric("-12")},
        // Past the 64-bit range no installed build can be compared with it.
        {R"("9223372036854775807")", "9223372036854775807", std::nullopt},
        {R"("9223372036854775808")", std::nullopt, DecodeError::buildNotNumeric("9223372036854775808")},
        {R"("99999999999999999999999")", std::nullopt,
         DecodeError::buildNotNumeric("99999999999999999999999")},
        {R"("  ")", std::nullopt, DecodeError::invalidJSON()},
        {R"("")", std::nullopt, DecodeError::invalidJSON()},
        {"12", std::nullopt, DecodeError::invalidJSON()},
        {"null", std::nullopt, DecodeError::invalidJSON()},
    };
    for (const auto& c : cases) {
        // The case's text is raw JSON with its own quotes, which lets a case also be a bare number
        // or null.
        std::string json = R"({"build": )" + c.build + "}";
        if (c.decoded) {
            EXPECT_EQ(decodeFeed(json).build, *c.decoded) << json;
        } else {
            EXPECT_EQ(decodeFailure(json), c.error) << json;
        }
    }
    EXPECT_EQ(decodeFailure(R"({"version": "1.0"})"), DecodeError::invalidJSON());
}

TEST(UpdateFeed, DocumentsThatDoNotDecode) {
    // Optional fields still have to be of the right type when present: one bad value fails the
    // document, although the build alone would be enough. bytes must be a whole number from 0 to
    // the int64 maximum, so 18446744073709551615, the largest unsigned 64-bit number, is refused.
    for (std::string json :
         {R"([])", R"("12")", "", "{", R"({"build": "12"} x)", R"({"build": "12", "bytes": "5"})",
          R"({"build": "12", "bytes": -1})", R"({"build": "12", "bytes": 1.5})",
          R"({"build": "12", "bytes": 18446744073709551615})", R"({"build": "12", "version": 1})",
          R"({"build": "12", "date": 5})", R"({"build": "12", "url": ["x"]})",
          R"({"build": "12", "page": {}})"}) {
        EXPECT_EQ(decodeFailure(json), DecodeError::invalidJSON()) << json;
    }
    // The NUL is added to a std::string and counts in its length, so it is content after the
    // closing brace and not the end of the text.
    EXPECT_EQ(decodeFailure(std::string(R"({"build": "12"})") + '\0'), DecodeError::invalidJSON());
    // The byte 0xff never occurs in UTF-8, so the string it stands in cannot be valid JSON.
    EXPECT_EQ(decodeFailure("{\"build\": \"1\xff\"}"), DecodeError::invalidJSON());
    // Ten thousand arrays, all properly closed, under a key that is otherwise ignored. The
    // document is well formed but must be refused for its depth, since walking it recursively
    // could use up the stack.
    std::string deep = R"({"build": "12", "x": )" + std::string(10000, '[') + std::string(10000, ']') + "}";
    EXPECT_EQ(decodeFailure(deep), DecodeError::invalidJSON());
    EXPECT_EQ(decodeFeed(R"({"build": "12", "bytes": 0})").bytes, 0);
    EXPECT_EQ(decodeFeed(R"({"build": "12", "bytes": 9223372036854775807})").bytes, INT64_MAX);
}

TEST(UpdateFeed, MinimumSystemVersionAndDate) {
    // A number here is dropped and the feed still decodes, unlike a number in version. Blank text
    // counts as no minimum, and other text is trimmed.
    EXPECT_EQ(decodeFeed(R"({"build": "1", "minimumSystemVersion": 14})").minimumSystemVersion, std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "minimumSystemVersion": "  "})").minimumSystemVersion,
              std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "minimumSystemVersion": " 14.6\n"})").minimumSystemVersion,
              "14.6");
    // A date that does not fit the format costs only the date, not the feed. It needs a time and
    // an offset; a fraction of a second, a day the month does not have, or a leading space loses
    // it.
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": "2025-01-01"})").date, std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": ".5Z"})").date, std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": "2025-01-01T00:00:00.5Z"})").date, std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": "2025-02-30T00:00:00Z"})").date, std::nullopt);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": " 2025-01-01T00:00:00Z"})").date, std::nullopt);
    using namespace std::chrono;
    auto newYear = sys_days(year(2025) / January / 1);
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": "2025-01-01T00:00:00Z"})").date, newYear);
    // 09:30 at an offset of +09:00 is 00:30 UTC, hence half an hour after the start of the year.
    // Ignoring the offset would give 09:30.
    EXPECT_EQ(decodeFeed(R"({"build": "1", "date": "2025-01-01T09:30:00+09:00"})").date, newYear + 30min);
}

TEST(UpdateFeed, RequiredSystemVersion) {
    auto feed = decodeFeed(R"({"build": "1", "minimumSystemVersion": "14"})");
    // The minimum "14" reads as 14.0.0, so a system at exactly that version meets it. For an older
    // system the result is the feed's own text, "14" and not "14.0".
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{14, 0, 0}), std::nullopt);
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{15, 1, 0}), std::nullopt);
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{13, 6, 1}), "14");
    // A minimum that cannot be parsed asks for nothing, so even an older system gets no
    // requirement.
    feed.minimumSystemVersion = "14a";
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{13, 0, 0}), std::nullopt);
    feed.minimumSystemVersion = std::nullopt;
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{1, 0, 0}), std::nullopt);
}

TEST(UpdateFeed, AddressesMustStayInTheFeedsFolder) {
    // The expectation holds twice: for the address judged alone, and for the same address as the
    // url of a feed.
    struct Case {
        std::string url;
        bool allowed;
    };
    // An address must begin with the base and may not hold a dot segment in any spelling: plain,
    // percent-encoded, encoded twice, followed by a semicolon, or set off by backslashes. Two dots
    // that only begin a name, as in ..hidden.zip, are fine. Escapes must form valid UTF-8, so
    // %ED%95%9C passes while the overlong %C0%AE does not. Control characters, spaces, raw
    // non-ASCII letters, a lone percent sign and a fragment are refused. A query is allowed, but
    // not one that holds two dots.
    const Case cases[] = {
        {kBase + "Dravik-1.5.zip", true},
        {kBase + "sub/Dravik.zip?sig=a%2Bb", true},
        {kBase + "..hidden.zip", true},
        {"x.zip", false},
        {"https://other.test/dravik/beta/x.zip", false},
        {"https://u.test/dravik/x.zip", false},
        {kBase + "../x", false},
        {kBase + "../../other/x.zip", false},
        {kBase + "./x.zip", false},
        {kBase + "%2E%2E/x", false},
        {kBase + "%2e./x", false},
        {kBase + ".%2E", false},
        {kBase + "a/..;/x", false},
        {kBase + "a%2F..%2Fx", false},
        {kBase + "%252E%252E/x", false},
        {kBase + "a\\..\\x", false},
        {kBase + "a%5C..%5Cx", false},
        {kBase + "%C0%AE%C0%AE/x", false},
        {kBase + "%ED%95%9C.zip", true},
        {kBase + "x.zip#frag", false},
        {kBase + "x.zip\n", false},
        {kBase + "x%0A.zip", false},
        {kBase + "x%00.zip", false},
        {kBase + "x .zip", false},
        {kBase + "x%.zip", false},
        {kBase + "é.zip", false},
        {"https://user@u.test/dravik/beta/x.zip", false},
        {kBase + "x.zip?next=..", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateFeed::isAllowed(c.url, kBase, std::nullopt), c.allowed) << c.url;
        // dump() escapes backslashes and line breaks, so the address reaches decoding unchanged
        // and the error can be compared with the exact text.
        auto failure = decodeFailure(R"({"build": "1", "url": )" + nlohmann::json(c.url).dump() + "}");
        if (c.allowed) {
            EXPECT_EQ(failure, std::nullopt) << c.url;
        } else {
            EXPECT_EQ(failure, DecodeError::disallowedURL(c.url)) << c.url;
        }
    }
}

TEST(UpdateFeed, EmptyAddressIsAbsentAndTheFirstBadOneIsReported) {
    // Empty text becomes an absent address and is not judged as one that lies outside the base.
    auto feed = decodeFeed(R"({"build": "1", "url": "", "install": "", "page": ""})");
    EXPECT_EQ(feed.url, std::nullopt);
    EXPECT_EQ(feed.install, std::nullopt);
    EXPECT_EQ(feed.page, std::nullopt);
    // The addresses are judged as url, install, page, whatever their order in the JSON, which is
    // reversed here. Leaving out the first one each time brings up the next.
    EXPECT_EQ(decodeFailure(R"({"build": "1", "page": "p.html", "install": "i", "url": "u.zip"})"),
              DecodeError::disallowedURL("u.zip"));
    EXPECT_EQ(decodeFailure(R"({"build": "1", "page": "p.html", "install": "i"})"),
              DecodeError::disallowedURL("i"));
    EXPECT_EQ(decodeFailure(R"({"build": "1", "page": "p.html"})"), DecodeError::disallowedURL("p.html"));
    // The build is judged before any address.
    EXPECT_EQ(decodeFailure(R"({"build": "1a", "url": "u.zip"})"), DecodeError::buildNotNumeric("1a"));
}

TEST(UpdateFeed, InstallLinks) {
    const std::string manifest = "manifest.plist";
    std::string good = kInstallPrefix + kBase + manifest;
    EXPECT_TRUE(UpdateFeed::isAllowed(good, kBase, manifest));
    // With a manifest name given, another file is refused although it lies in the same folder.
    EXPECT_FALSE(UpdateFeed::isAllowed(kInstallPrefix + kBase + "other.plist", kBase, manifest));
    // This is the right manifest with its address percent-encoded. It is refused because the
    // address is expected literally after the prefix.
    EXPECT_FALSE(UpdateFeed::isAllowed(
        kInstallPrefix + "https%3A%2F%2Fu.test%2Fdravik%2Fbeta%2Fmanifest.plist", kBase, manifest));
    // Without a manifest name the address must still stay inside the base: it may not climb out or
    // lead to another host.
    EXPECT_FALSE(UpdateFeed::isAllowed(kInstallPrefix + kBase + "../manifest.plist", kBase, std::nullopt));
    EXPECT_TRUE(UpdateFeed::isAllowed(kInstallPrefix + kBase + "other.plist", kBase, std::nullopt));
    EXPECT_FALSE(
        UpdateFeed::isAllowed(kInstallPrefix + "https://evil.test/manifest.plist", kBase, std::nullopt));
    auto feed = decodeFeed(R"({"build": "1", "install": ")" + good + R"("})", manifest);
    EXPECT_EQ(feed.install, good);
    EXPECT_EQ(
        decodeFailure(R"({"build": "1", "install": ")" + kInstallPrefix + kBase + R"(x.plist"})", manifest),
        DecodeError::disallowedURL(kInstallPrefix + kBase + "x.plist"));

    // Without a base: the update server, or any install link.
    EXPECT_TRUE(
        UpdateFeed::isAllowed(UpdateFeed::defaultBase() + "dravik/x.zip", std::nullopt, std::nullopt));
    EXPECT_TRUE(UpdateFeed::isAllowed("itms-services://?action=download-manifest&url=https://x.test/m.plist",
                                      std::nullopt, std::nullopt));
    // The same address that passes with kBase is refused once no base is given, since it does not
    // lie under the default one.
    EXPECT_FALSE(UpdateFeed::isAllowed(kBase + "x.zip", std::nullopt, std::nullopt));
    // The default base is held to the same rule on dot segments as a base passed in.
    EXPECT_FALSE(
        UpdateFeed::isAllowed(UpdateFeed::defaultBase() + "dravik/../x.zip", std::nullopt, std::nullopt));
    // kInstallPrefix is a separate copy of this text and also has 46 characters, so a change in
    // one without the other may show here.
    EXPECT_EQ(UpdateFeed::manifestInstallPrefix.size(), 46u);
}

TEST(UpdateFeed, DecodeErrorsDescribeThemselves) {
    EXPECT_EQ(DecodeError::buildNotNumeric("12a").description(), "buildNotNumeric(\"12a\")");
    EXPECT_EQ(DecodeError::disallowedURL("x.zip").description(), "disallowedURL(\"x.zip\")");
    EXPECT_EQ(DecodeError::invalidJSON().description(), "invalidJSON");
    // what() returns a character pointer, and EXPECT_EQ would compare the two addresses instead of
    // the texts.
    EXPECT_STREQ(DecodeError::invalidJSON().what(), "invalidJSON");
    EXPECT_NE(DecodeError::disallowedURL("a"), DecodeError::disallowedURL("b"));
}

TEST(UpdateFeed, LandingAddress) {
    auto config = ota::UpdateConfiguration::dravik();
    UpdateFeed feed;
    feed.build = "1";
    // Fields are set one by one in rising precedence: the iOS base serves when nothing else is
    // there, a page replaces it, and an install link wins although the page is still set.
    EXPECT_EQ(feed.landingURL(config), config.iosBaseURL());
    feed.page = kBase + "notes.html";
    EXPECT_EQ(feed.landingURL(config), kBase + "notes.html");
    feed.install = kInstallPrefix + kBase + "manifest.plist";
    EXPECT_EQ(feed.landingURL(config), *feed.install);
}

TEST(UpdateFeed, TheSampleFeedDecodes) {
    // The path starts from the source tree, so the sample is found whatever folder the tests run
    // in.
    auto text =
        quarntest::readFile(std::filesystem::path(QUARN_SOURCE_DIR) / "tests/fixtures/update/feed.json");
    auto feed = UpdateFeed::decode(text, kBase, std::nullopt);
    EXPECT_EQ(feed.displayVersion(), "1.5 (121)");
    // The size is 100 MiB: 100 × 1024 × 1024 = 104857600.
    EXPECT_EQ(feed.bytes, 104857600);
    // The sample asks for "12". 12.11.0 is above 12.0.0 and needs nothing, while 11.9.0 is below
    // it because the first number decides before the second.
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{12, 11, 0}), std::nullopt);
    EXPECT_EQ(feed.requiredSystemVersion(OSVersion{11, 9, 0}), "12");
}

TEST(UpdateVerdict, ComparesBuildsAsNumbers) {
    using ota::UpdateVerdict;
    struct Case {
        std::string installed;
        std::string offered;
        UpdateVerdict expected;
    };
    // Both texts must be whole int64 numbers, or the verdict is unknown. The rule is looser than
    // the feed's own build rule: a sign is accepted, so "+101" equals "101" and "-5" lies below 3.
    // Spaces are not trimmed, and a lone plus is no number. The last case takes the two ends of
    // the int64 range, whose difference does not fit in int64, so the verdict must come from a
    // comparison and not from a subtraction.
    const Case cases[] = {
        {"100", "101", UpdateVerdict::newer},
        {"101", "101", UpdateVerdict::current},
        {"101", "100", UpdateVerdict::regressed},
        {"", "1", UpdateVerdict::unknown},
        {"1.0", "1", UpdateVerdict::unknown},
        {"1", "99999999999999999999", UpdateVerdict::unknown},
        {"+101", "101", UpdateVerdict::current},
        {"-5", "3", UpdateVerdict::newer},
        {"1", "", UpdateVerdict::unknown},
        {" 1", "2", UpdateVerdict::unknown},
        {"+", "2", UpdateVerdict::unknown},
        {"-9223372036854775808", "9223372036854775807", UpdateVerdict::newer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ota::updateVerdict(c.installed, c.offered), c.expected)
            << c.installed << " → " << c.offered;
    }
    EXPECT_EQ(ota::verdictName(UpdateVerdict::regressed), "regressed");
}

} // namespace
