/*
 * Pins the text forms of sample JSON and the short digest made from them. Digests are compared
 * with fixed values, so a change in key order, slash escaping or salting shows up here. Values
 * that JSON cannot express must get a digest that differs on each call, so they never look
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Samples/ContentDigest.h"
#include "VelCore/Samples/SampleJSON.h"

namespace {

using nlohmann::json;

// Eight digest bytes written as two lowercase hex digits each give the 16 characters.
bool isVersionText(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ContentDigest, HashesSortedOneLineJSONWithEscapedSlashesAndTheSalt) {
    struct Case {
        json value;
        const char* salt;
        const char* digest;
    };
    // The first 8 bytes of sha256 of `{"a":"x\/y","b":1}g3` and of `["abc","def"]솔트`.
    const Case cases[] = {
        {json{{"b", 1}, {"a", "x/y"}}, "g3", "1440e2b9ed8a4921"},
        {json::array({"abc", "def"}), "솔트", "6be74c66af504619"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(vel::contentDigest(test.value, test.salt), test.digest) << test.value.dump();
    EXPECT_EQ(vel::SampleJSON::canonicalText(json{{"b", 1}, {"a", "x/y"}}), R"({"a":"x\/y","b":1})");
}

TEST(ContentDigest, ValuesWithoutAJSONFormNeverMatchAgain) {
    // Three ways to have no JSON form: bytes that are not UTF-8, NaN, and an infinity nested two
    // levels down.
    const json unencodable[] = {json{{"id", std::string("\xFF\xFE")}}, json::array({1.0, NAN}),
                                json{{"deep", json::array({json{{"x", INFINITY}}})}}};
    for (const auto& value : unencodable) {
        const std::string first = vel::contentDigest(value, "g3");
        const std::string second = vel::contentDigest(value, "g3");
        EXPECT_TRUE(isVersionText(first)) << first;
        EXPECT_NE(first, second);
        // Not the digest of the salt alone, which every such value used to share.
        EXPECT_NE(first, "3921871aa0881e3e");
    }
}

TEST(SampleJSON, DataFilesKeepSlashesAndManifestsEscapeThem) {
    const json value{{"note", "10/21(화) 14시"}, {"a/b", 1}};
    const std::string data = vel::SampleJSON::dataText(value);
    EXPECT_NE(data.find("\"10/21(화) 14시\""), std::string::npos);
    // Keys are sorted, so "a/b" comes before "note" although it was given second. If "a/b" were
    // not found, npos would fail the comparison.
    EXPECT_LT(data.find("\"a/b\""), data.find("\"note\""));
    const std::string manifest = vel::SampleJSON::manifestText(value);
    EXPECT_NE(manifest.find(R"("10\/21(화) 14시")"), std::string::npos);
    // The escape is only a matter of spelling: "\/" and "/" parse to the same string, so both
    // texts give back the value.
    EXPECT_EQ(json::parse(manifest), value);
    EXPECT_EQ(json::parse(data), value);
}

} // namespace
