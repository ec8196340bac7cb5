/*
 * Pins the behaviour of a JSON value type: its display, compact and indented texts, lenient
 * readers, strict parser, equality and hashing, and conversion to and from nlohmann::json. Most
 * tests are tables that parse or build a value and compare one result per row. Later tests build
 * values nested far beyond the parser's limit, to show that copying, comparing and printing do not
 * depend on stack depth. The last one sends generated values through each text and conversion path
 * and expects them back unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnSupport/InstallProgress.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"

using quarn::JSONValue;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Records a failure for bad text but returns a null value, so the remaining rows of a table still
// run.
JSONValue parsed(std::string_view text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

// MARK: - Text forms

TEST(JSONValueText, TableOfCases) {
    struct Case {
        const char* json;
        const char* text;
        const char* compact;
    };
    // The display text drops brackets and quotes, joins items with ", " and turns null into
    // nothing, so [1,"a",true,null] ends in ", ". Both forms sort keys by their UTF-8 bytes, which
    // puts "B" before "a" and "é" before "가". Whole numbers below 9e15 in magnitude print as plain
    // digits, from 9e15 on with an exponent; -0.0 prints as "0". In JSON, control characters below
    // 0x20 are escaped, but 0x7f and "/" are not.
    const Case cases[] = {
        {R"([1, "a", true, null])", "1, a, 예, ", R"([1,"a",true,null])"},
        {R"({"b": 1, "a": [2, 3.5]})", "a: 2, 3.5, b: 1", R"({"a":[2,3.5],"b":1})"},
        {R"({"b": 1, "a": "api/tags", "c": 2.5})", "a: api/tags, b: 1, c: 2.5",
         R"({"a":"api/tags","b":1,"c":2.5})"},
        {"1e15", "1000000000000000", "1000000000000000"},
        {"8999999999999999", "8999999999999999", "8999999999999999"},
        {"9e15", "9e+15", "9e+15"},
        {"-9e15", "-9e+15", "-9e+15"},
        {"3.0", "3", "3"},
        {"-0.0", "0", "0"},
        {"2.5", "2.5", "2.5"},
        {"0.1", "0.1", "0.1"},
        {"-7", "-7", "-7"},
        {"1e-7", "1e-07", "1e-07"},
        {"123456789012345678901234567890", "1.2345678901234568e+29", "1.2345678901234568e+29"},
        {"false", "아니오", "false"},
        {"null", "", "null"},
        {R"("  plain  ")", "  plain  ", R"("  plain  ")"},
        {R"("안녕 / \"q\" \\ \n\t\r\b\f\u0001\u001f\u007f")", "안녕 / \"q\" \\ \n\t\r\b\f\x01\x1f\x7f",
         R"("안녕 / \"q\" \\ \n\t\r\b\f\u0001\u001f)"
         "\x7f\""},
        {"[]", "", "[]"},
        {"{}", "", "{}"},
        {R"([[], {}, [1, [2, {"x": [3]}]], 4])", ", , 1, 2, x: 3, 4", R"([[],{},[1,[2,{"x":[3]}]],4])"},
        {R"({"k": {"z": 1, "a": null}})", "k: a: , z: 1", R"({"k":{"a":null,"z":1}})"},
        {R"({"b": 1, "B": 2, "가": 3, "a": 4, "é": 5})", "B: 2, a: 4, b: 1, é: 5, 가: 3",
         R"({"B":2,"a":4,"b":1,"é":5,"가":3})"},
    };
    for (const auto& c : cases) {
        // Both texts come from the same parsed value, so a row also shows that the two forms agree
        // on order and numbers.
        JSONValue value = parsed(c.json);
        EXPECT_EQ(value.text(), c.text) << c.json;
        EXPECT_EQ(value.compactText(), c.compact) << c.json;
    }
}

TEST(JSONValueText, PrettyLayout) {
    struct Case {
        const char* json;
        const char* pretty;
    };
    // Each level indents by two spaces, and a colon has a space on both sides. Empty containers
    // stay on one line, even inside another: [[]] gives "[", an indented "[]" and "]".
    const Case cases[] = {
        {R"({"b": 1, "a": [2, 3.5], "c": {}, "d": [], "e": {"x": "/"}})",
         "{\n  \"a\" : [\n    2,\n    3.5\n  ],\n  \"b\" : 1,\n  \"c\" : {},\n  \"d\" : [],\n"
         "  \"e\" : {\n    \"x\" : \"/\"\n  }\n}"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[[]]", "[\n  []\n]"},
        {R"("텍스트")", "\"텍스트\""},
        {"7", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.json).prettyText(), c.pretty) << c.json;
}

// JSON has no form for NaN or infinity, so each becomes null in its own place and its neighbours
// are kept. The display text still names them, and drops the sign of a NaN.
TEST(JSONValueText, NonFiniteNumbersBecomeNullAlone) {
    JSONValue value = JSONValue::array({1, nan, JSONValue::object({{"x", inf}, {"y", "ok"}}), -inf});
    EXPECT_EQ(value.compactText(), R"([1,null,{"x":null,"y":"ok"},null])");
    EXPECT_EQ(value.prettyText(),
              "[\n  1,\n  null,\n  {\n    \"x\" : null,\n    \"y\" : \"ok\"\n  },\n  null\n]");
    EXPECT_EQ(value.text(), "1, nan, x: inf, y: ok, -inf");
    EXPECT_EQ(JSONValue(-nan).text(), "nan");
    EXPECT_EQ(JSONValue(nan).compactText(), "null");
}

TEST(JSONValueText, InvalidUTF8IsRepairedInJSONForms) {
    // 0xff can never occur in UTF-8, and 0xc3 needs a following byte that is not there. Each is
    // replaced by U+FFFD, in keys as well as strings. Without the repair the output would be
    // refused by this type's own parser.
    JSONValue value = JSONValue::object({{"k\xff", "a\xc3"}});
    EXPECT_EQ(value.compactText(), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
    EXPECT_TRUE(JSONValue::parse(value.compactText()).has_value());
}

// MARK: - Lenient readers

TEST(JSONValueReaders, DoubleValue) {
    struct Case {
        JSONValue value;
        std::optional<double> expected;
    };
    // Commas are removed wherever they stand, so "12,5" reads as 125 and "," leaves nothing to
    // read. Spaces, tabs, U+00A0 and U+3000 are trimmed at the ends, but a newline is not.
    // Hexadecimal is accepted: 0x1A is 26, and 0x1p-2 is 1 * 2^-2 = 0.25. Too large a number
    // becomes infinity instead of failing. The row with a NUL passes its length, because a plain
    // literal would end at that byte.
    const Case cases[] = {
        {" 1,234.5 ", 1234.5},
        {"12,5", 125},
        {"12원", std::nullopt},
        {"1.5\n", std::nullopt},
        {"\n1.5", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {",", std::nullopt},
        {"\t-3e2\t", -300},
        {"\u00a03\u3000", 3},
        {"+.5", 0.5},
        {"0x1A", 26},
        {"0x1p-2", 0.25},
        {"0x", std::nullopt},
        {"1e400", inf},
        {"-1e400", -inf},
        {"INF", inf},
        {"-Infinity", -inf},
        {"3 kg", std::nullopt},
        {"1.5.2", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
        {7.25, 7.25},
        {true, std::nullopt},
        {"true", std::nullopt},
        {JSONValue(), std::nullopt},
        {JSONValue::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.doubleValue(), c.expected) << c.value.compactText();
    }
    // NaN is unequal to itself, so these texts cannot go in the table above and are checked with
    // isnan.
    for (const char* text : {"nan", "NaN", " nan(123) ", "-nan"}) {
        auto value = JSONValue(text).doubleValue();
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

TEST(JSONValueReaders, IntValue) {
    struct Case {
        JSONValue value;
        std::optional<int64_t> expected;
    };
    // The text or number is read as a double and then rounded with halves away from zero: 2.5
    // gives 3, -2.5 gives -3. The result must fit int64_t. The lower limit -2^63 is an exact
    // double and passes; the largest double below 2^63 is 2^63 - 1024 = 9223372036854774784, and
    // it passes too. NaN and infinities give nothing.
    const Case cases[] = {
        {"2.5", 3},
        {"-2.5", -3},
        {7.49, 7},
        {"1,000", 1000},
        {"0x10", 16},
        {"1e19", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"9223372036854775807", std::nullopt}, // reads as 2^63
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784},
        {"seven", std::nullopt},
        {false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.intValue(), c.expected) << c.value.compactText();
}

TEST(JSONValueReaders, BoolValue) {
    struct Case {
        JSONValue value;
        std::optional<bool> expected;
    };
    // The whole text must match a known word. Latin case is ignored, but nothing is trimmed, so "
    // yes" has no answer. Numbers are not taken as booleans, not even 0 and 1.
    const Case cases[] = {
        {"YES", true},
        {"예", true},
        {"네", true},
        {"있음", true},
        {"True", true},
        {"no", false},
        {"FALSE", false},
        {"아니오", false},
        {"없음", false},
        {" yes", std::nullopt},
        {"아니요", false},
        {"y", std::nullopt},
        {1, std::nullopt},
        {0, std::nullopt},
        {true, true},
        {false, false},
        {JSONValue(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.compactText();
}

// MARK: - Lenient object extraction

TEST(JSONValueExtract, TableOfCases) {
    struct Case {
        const char* reply;
        std::optional<JSONValue> expected;
    };
    // A reply that is JSON as a whole is returned whatever its kind, so a bare string or array
    // counts. Inside prose only objects are looked for, which is why "prose [1,2] prose" gives
    // nothing. Braces within strings do not count: in {"a": "{"} the inner one is text. A lone
    // quote in the prose must not hide the object after it. With a stray closing brace, the outer
    // "final" object is returned, not the one nested in it.
    const Case cases[] = {
        {"Sure! Here it is:\n```json\n{\"a\":1}\n```\nAnything else?", JSONValue::object({{"a", 1}})},
        // The wide span does not parse: the last whole object that does is the answer.
        {"{\"a\":1} and then {\"b\":2}", JSONValue::object({{"b", 2}})},
        {"<think>{\"draft\":1}\n</think> {\"final\":2}", JSONValue::object({{"final", 2}})},
        {"{\"final\": {\"x\": \"}\"}} and a stray }",
         JSONValue::object({{"final", JSONValue::object({{"x", "}"}})}})},
        {"a stray { before {\"a\": \"{\"}", JSONValue::object({{"a", "{"}})},
        {"He said \"hi. {\"a\":1} {\"b\":", JSONValue::object({{"a", 1}})},
        {"{\"a\":1,} then {\"b\":} end", std::nullopt},
        {"\"just a string\"", JSONValue("just a string")},
        {"[1,2]", JSONValue::array({1, 2})},
        {"  {\"nested\": {\"x\": [true]}} ",
         JSONValue::object({{"nested", JSONValue::object({{"x", JSONValue::array({true})}})}})},
        {"no json here", std::nullopt},
        {"} backwards {", std::nullopt},
        {"prose [1,2] prose", std::nullopt},
        {"answer: {\"a\": 1,} done", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSONValue::extractObject(c.reply), c.expected) << c.reply;
}

// MARK: - Parsing

TEST(JSONValueParse, StrictnessAndBadInput) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Trailing commas, comments, single quotes, leading zeros and raw control characters are
    // refused. Surrogate escapes must come as a high and low pair; one alone is refused, as are
    // raw bytes that are not valid UTF-8. A number beyond the range of a double is an error here,
    // although the lenient reader turns the text "1e400" into infinity.
    const Case cases[] = {
        {" \n{\"a\": 1}\t ", true},
        {"\"top-level string\"", true},
        {"true", true},
        {"null", true},
        {"-0", true},
        {"123456789012345678901234567890", true},
        {"\"\\ud83d\\ude00\"", true},
        {"{\"a\": 1,}", false},
        {"[1,]", false},
        {"{'a': 1}", false},
        {"// c\n1", false},
        {"[1] [2]", false},
        {"", false},
        {"   ", false},
        {"nul", false},
        {"NaN", false},
        {"01", false},
        {"\"\xff\"", false},
        {"\"\xc3\x28\"", false},
        {"\"\xed\xa0\x80\"", false}, // encoded surrogate
        {"\"\\ud800\"", false},
        {"\"\\udc00\"", false},
        {"\"\\ud800x\"", false},
        {"1e400", false},
        {"-1e400", false},
        {"[1e400]", false},
        {"\"tab\there\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue::parse(c.text).has_value(), c.accepted) << c.text;
    }
    EXPECT_EQ(parsed("\"\\ud83d\\ude00\""), JSONValue("😀"));
    // A repeated key is no error; the last value wins.
    EXPECT_EQ(parsed("{\"a\": 1, \"a\": 2}"), JSONValue::object({{"a", 2}}));
    // Too small a number is accepted and becomes zero, unlike one that is too large.
    EXPECT_EQ(parsed("1e-400"), JSONValue(0.0));
}

TEST(JSONValueParse, NothingButWhiteSpaceMayFollowTheValue) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded NUL; as a plain literal, "123\0" would shrink
    // to the valid text "123" and test nothing. A NUL is neither white space nor an end mark to
    // the parser.
    const std::string rejected[] = {
        "123\0"s,      "[1]\0[2]"s,     "{\"version\":\"0.1\"}\0{\"x\""s,
        "\0"s,         "true\0 "s,      "\"a\"\0"s,
        "\"a\0b\""s,   "{\"a\": 1} x"s, "1 2"s,
        "null,"s,      "[1]]"s,         "{}}"s,
        "\"a\"\"b\""s, "1\x01"s,
    };
    for (const auto& text : rejected) {
        // PrintToString escapes NUL and other control bytes, so the failing row stays readable.
        EXPECT_FALSE(JSONValue::parse(text).has_value()) << testing::PrintToString(text);
    }
    EXPECT_EQ(parsed(" 123 \n\t\r"), JSONValue(123));
}

TEST(JSONValueParse, NestingIsCappedAt512) {
    // Builds balanced arrays: a depth of 2 gives "[[]]".
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(JSONValue::parse(nested(512)).has_value());
    EXPECT_FALSE(JSONValue::parse(nested(513)).has_value());
    // Far beyond the limit, closed and then unclosed. A parser that recursed before checking the
    // depth could exhaust the stack here.
    EXPECT_FALSE(JSONValue::parse(nested(100'000)).has_value());
    EXPECT_FALSE(JSONValue::parse(std::string(100'000, '[')).has_value());
    std::string objects;
    for (int i = 0; i < 100'000; ++i)
        objects += "{\"a\":";
    // Nothing is returned, although the innermost {"a":1} would parse by itself. An over-deep
    // reply must not be answered with a fragment of it.
    EXPECT_FALSE(JSONValue::extractObject(objects + "1" + std::string(100'000, '}')).has_value());
}

// MARK: - Access

TEST(JSONValueAccess, SubscriptsAndPayloads) {
    JSONValue value = parsed(R"({"list": [10, "20", null], "text": " 5 ", "n": 5})");
    EXPECT_EQ(value["n"], JSONValue(5));
    // An absent key gives an empty optional, while a member that is present but null gives a null
    // value, as list[2] shows below.
    EXPECT_EQ(value["missing"], std::nullopt);
    // Using an index on an object, or a key on an array, gives nothing instead of converting; the
    // text "0" is not an index either.
    EXPECT_EQ(value[0], std::nullopt);
    // The reference points into value, which must stay alive and unchanged while it is used.
    const JSONValue& list = *value.get("list");
    EXPECT_EQ(list[0], JSONValue(10));
    EXPECT_EQ(list[2], JSONValue());
    EXPECT_EQ(list[-1], std::nullopt);
    EXPECT_EQ(list[3], std::nullopt);
    EXPECT_EQ(list["0"], std::nullopt);
    // The strict accessors return the payload as it is, spaces included, and do not convert: " 5 "
    // is no number here.
    EXPECT_EQ(value["text"]->stringValue(), " 5 ");
    EXPECT_EQ(value["text"]->numberValue(), std::nullopt);
    EXPECT_EQ(value["n"]->stringValue(), std::nullopt);
    EXPECT_EQ(list.arrayValue()->size(), 3u);
    EXPECT_EQ(value.objectValue()->size(), 3u);
    EXPECT_EQ(list.kind(), JSONValue::Kind::array);
    EXPECT_TRUE(list[2]->isNull());
    EXPECT_FALSE(JSONValue(false).isNull());
}

// "e" followed by U+0301 and the single character U+00E9 are the same key. The second pair
// therefore replaces the first, both spellings find it, and printing gives the composed form.
TEST(JSONValueAccess, CanonicallyEquivalentKeysNameOneMember) {
    JSONValue value = JSONValue::object({{"cafe\u0301", 1}, {"caf\u00e9", 2}});
    EXPECT_EQ(value.objectPtr()->size(), 1u);
    EXPECT_EQ(value["cafe\u0301"], JSONValue(2));
    EXPECT_EQ(value["caf\u00e9"], JSONValue(2));
    EXPECT_EQ(parsed("{\"cafe\\u0301\": 1}").compactText(), "{\"caf\u00e9\":1}");
}

TEST(JSONValueAccess, IsBlank) {
    struct Case {
        JSONValue value;
        bool blank;
    };
    // Blank means null, an empty container, or text with nothing but white space, newlines
    // included. 0 and false are real answers and not blank. An array that holds one null is not
    // blank, because its items are not looked into.
    const Case cases[] = {
        {JSONValue(), true},
        {JSONValue::array({}), true},
        {JSONValue::Object(), true},
        {"", true},
        {"  \n\t\r\u3000\u2028", true},
        {" x ", false},
        {0, false},
        {false, false},
        {JSONValue::array({JSONValue()}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.isBlank(), c.blank) << c.value.compactText();
}

// MARK: - Equality and hashing

TEST(JSONValueEquality, StructuralWithMatchingHashes) {
    struct Case {
        JSONValue a;
        JSONValue b;
        bool equal;
    };
    // Numbers compare by value, so 3 equals 3.0 and 0.0 equals -0.0, while NaN differs from
    // itself. Kinds do not mix: 1 equals neither true nor "1". Strings and keys compare by
    // canonical equivalence, so one Hangul syllable equals its three combining letters. Member
    // order does not matter, array order does.
    const Case cases[] = {
        {parsed("3"), parsed("3.0"), true},
        {0.0, -0.0, true},
        {nan, nan, false},
        {"caf\u00e9", "cafe\u0301", true},
        {"한", "\u1112\u1161\u11ab", true},
        {"a", "A", false},
        {1, true, false},
        {1, "1", false},
        {JSONValue(), false, false},
        {JSONValue(), JSONValue(), true},
        {parsed(R"({"a": 1, "b": [1, 2]})"), parsed(R"({"b": [1, 2.0], "a": 1})"), true},
        {parsed(R"({"a": 1})"), parsed(R"({"a": 1, "b": 2})"), false},
        {parsed(R"({"a": 1})"), parsed(R"({"b": 1})"), false},
        {parsed("[1, 2]"), parsed("[2, 1]"), false},
        {parsed("[1]"), parsed("[1, 1]"), false},
        {JSONValue::object({{"cafe\u0301", "x"}}), parsed(R"({"caf\u00e9": "x"})"), true},
        {JSONValue::array({}), JSONValue::Object(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.compactText() << " vs " << c.b.compactText();
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Equal values must hash alike or unordered containers would miss them. Unequal ones may
        // collide, so the reverse is not required here.
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.compactText();
        }
    }
    // Different values usually hash differently; a few fixed pairs guard against a constant hash.
    EXPECT_NE(JSONValue(1).hash(), JSONValue(2).hash());
    // Both objects hold the same keys and the same values, paired differently. A hash that mixed
    // keys and values separately would not tell them apart.
    EXPECT_NE(parsed(R"({"a": 1, "b": 2})").hash(), parsed(R"({"a": 2, "b": 1})").hash());
    EXPECT_NE(parsed("[1, 2]").hash(), parsed("[2, 1]").hash());
    // Four values in two equal pairs: 3 with 3.0, and the two spellings of one word. This uses
    // hash and equality together.
    std::unordered_set<JSONValue> set{parsed("3"), parsed("3.0"), JSONValue("cafe\u0301"),
                                      JSONValue("caf\u00e9")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(JSONValueEquality, ObjectKeepsLastOfRepeatedKeys) {
    // The later "k" replaces the earlier one, so the object has two members and not three.
    JSONValue value = JSONValue::object({{"k", 1}, {"j", 2}, {"k", 3}});
    EXPECT_EQ(value.compactText(), R"({"j":2,"k":3})");
}

// MARK: - Values nested far deeper than parsing admits

// Built by moving, never copying, so building stays linear.
JSONValue deepArrays(size_t depth) {
    JSONValue value = 1;
    for (size_t i = 0; i < depth; ++i) {
        JSONValue::Array array;
        // The moved-from value is given a new one at the end of the same pass, before it is used
        // again.
        array.push_back(std::move(value));
        // The second item makes each level hold more than a bare chain: a string on passes 0, 7,
        // 14 and so on, null otherwise.
        array.push_back(i % 7 == 0 ? JSONValue("s") : JSONValue());
        value = JSONValue(std::move(array));
    }
    return value;
}

// The object counterpart: a null wrapped in depth objects, each with the single key "k". It moves
// the value as well, since copying at each level would make building quadratic.
JSONValue deepObjects(size_t depth) {
    JSONValue value;
    for (size_t i = 0; i < depth; ++i) {
        JSONValue::Object object;
        object.emplace("k", std::move(value));
        value = JSONValue(std::move(object));
    }
    return value;
}

TEST(JSONValueDeep, WalksDoNotRecurse) {
    // At this depth a function that called itself once per level could overflow the stack.
    // Copying, comparing, hashing, printing, converting and the destruction at the end of the
    // scope all have to cope.
    constexpr size_t depth = 200'000;
    JSONValue deep = deepArrays(depth);
    JSONValue copy = deep;
    EXPECT_TRUE(copy == deep);
    EXPECT_EQ(copy.hash(), deep.hash());
    // One level less, so the difference shows only after a long walk down both values.
    EXPECT_FALSE(deep == deepArrays(depth - 1));
    EXPECT_EQ(deep.compactText().size(), copy.compactText().size());
    EXPECT_FALSE(deep.text().empty());
    // Printing has no depth limit but parsing does, so this value's own text cannot be read back.
    // The round trip below goes through toJSON instead.
    EXPECT_FALSE(JSONValue::parse(deep.compactText()).has_value());
    JSONValue round = JSONValue::fromJSON(deep.toJSON());
    EXPECT_TRUE(round == deep);
    JSONValue objects = deepObjects(depth);
    JSONValue objectCopy = objects;
    EXPECT_TRUE(objectCopy == objects);
    EXPECT_EQ(objectCopy.hash(), objects.hash());
    // Assigning a value its own descendant keeps the descendant and frees the rest.
    objects = *objects.get("k")->get("k");
    // objectCopy still has all its levels, so it supplies the expected value: two levels further
    // down, and no longer equal to the top.
    EXPECT_TRUE(objects == *objectCopy.get("k")->get("k"));
    EXPECT_FALSE(objects == objectCopy);
}

TEST(JSONValueDeep, PrettyIndentationStopsGrowing) {
    // If indentation kept growing, the size of the output would rise with the square of the depth.
    constexpr size_t depth = 2000;
    std::string pretty = deepArrays(depth).prettyText();
    EXPECT_EQ(pretty.substr(0, 6), "[\n  [\n");
    size_t longestLine = 0;
    // Walks the text line by line. The last line has no newline, so find returns npos and the end
    // of the text is taken instead.
    for (size_t start = 0, end; start < pretty.size(); start = end + 1) {
        end = pretty.find('\n', start);
        if (end == std::string::npos) end = pretty.size();
        longestLine = std::max(longestLine, end - start);
    }
    EXPECT_EQ(longestLine, 2 * JSONValue::maxParseDepth + 4); // indentation, then "null"
    // 500 levels lie within the parser's limit of 512, so the indented text must read back as the
    // same value.
    EXPECT_TRUE(JSONValue::parse(deepArrays(500).prettyText()) == deepArrays(500));
}

// MARK: - Coding through nlohmann::json

struct Record {
    // A plain struct with a JSONValue member, used to show that such members can be coded as part
    // of other types. nlohmann::json finds the two functions below through argument-dependent
    // lookup, so they must stay in Record's namespace.
    std::string name;
    JSONValue extra;
};

void to_json(nlohmann::json& json, const Record& record) {
    json = {{"name", record.name}, {"extra", record.extra}};
}

void from_json(const nlohmann::json& json, Record& record) {
    // at throws when the key is absent or the value is not an object; the failing decode in the
    // round-trip test relies on that.
    json.at("name").get_to(record.name);
    json.at("extra").get_to(record.extra);
}

TEST(JSONValueCoding, NumbersAndShapes) {
    // Whole numbers of a magnitude below 9e15 are handed over as integers, so they print as "3"
    // and not "3.0". From 9e15 on they stay floating point, the same limit as in the text forms.
    EXPECT_TRUE(JSONValue(3.0).toJSON().is_number_integer());
    EXPECT_EQ(JSONValue(3.0).toJSON().dump(), "3");
    EXPECT_TRUE(JSONValue(2.5).toJSON().is_number_float());
    EXPECT_TRUE(JSONValue(9e15).toJSON().is_number_float());
    EXPECT_TRUE(JSONValue(-8e15).toJSON().is_number_integer());

    JSONValue fromAny =
        JSONValue::fromJSON(nlohmann::json::parse(R"({"n": 1, "f": true, "u": 18446744073709551615})"));
    EXPECT_EQ(fromAny["n"]->kind(), JSONValue::Kind::number);
    EXPECT_EQ(fromAny["n"], JSONValue(1));
    EXPECT_EQ(fromAny["f"], JSONValue(true));
    // 2^64 - 1 has no exact double; the literal here rounds to 2^64 just as the converted value
    // does.
    EXPECT_EQ(fromAny["u"]->numberValue(), 18446744073709551615.0);

    // Binary values exist in nlohmann::json but have no JSON form, so the conversion must throw
    // and not invent one.
    nlohmann::json binary = nlohmann::json::binary({1, 2});
    try {
        (void)JSONValue::fromJSON(binary);
        FAIL() << "binary accepted";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "not JSON");
    }
}

TEST(JSONValueCoding, ValueTypesRoundTrip) {
    Record record{"r", parsed(R"({"truth": [1, "둘", {"x": null}], "ok": false})")};
    JSONValue encoded = JSONValue::encoding(record);
    EXPECT_EQ(encoded.compactText(), R"({"extra":{"ok":false,"truth":[1,"둘",{"x":null}]},"name":"r"})");
    Record decoded = encoded.decode<Record>();
    EXPECT_EQ(decoded.name, "r");
    EXPECT_EQ(decoded.extra, record.extra);
    // 5 is not an object, so reading its "name" throws, and the library's exception reaches the
    // caller unwrapped.
    EXPECT_THROW(JSONValue(5).decode<Record>(), nlohmann::json::exception);

    quarn::InstallProgress progress{0, 4, "준비"};
    JSONValue progressValue = JSONValue::encoding(progress);
    // The keys come out sorted, not in the order of the struct's fields.
    EXPECT_EQ(progressValue.compactText(), R"({"step":0,"text":"준비","total":4})");
    EXPECT_EQ(progressValue.decode<quarn::InstallProgress>(), progress);
    EXPECT_NE(progress, (quarn::InstallProgress{1, 4, "준비"}));
}

// MARK: - Round trips of generated values

JSONValue randomValue(std::mt19937_64& random, int depth) {
    static const char* const strings[] = {"", "a/b", "안녕", "q\"uote", "back\\slash", "\n\t\x01", "😀", "é"};
    // Choices 4 and 5 are the containers. Below the fourth level only 0 to 3 can come up, so the
    // recursion ends.
    int choice = static_cast<int>(random() % (depth > 3 ? 4 : 6));
    switch (choice) {
    case 0:
        return JSONValue();
    case 1:
        return random() % 2 == 0;
    case 2: {
        switch (random() % 4) {
        case 0:
            // Whole numbers from -1,000,000 to 1,000,000.
            return static_cast<double>(static_cast<int64_t>(random() % 2'000'001) - 1'000'000);
        case 1:
            // The mask clears the sign bit and the lowest exponent bit. The exponent can then
            // never be all ones, so random bits give neither NaN nor infinity, which would not
            // survive a round trip. The sign is put back by the factor.
            return std::bit_cast<double>(random() & 0x7FEF'FFFF'FFFF'FFFFull) * (random() % 2 ? 1 : -1);
        case 2:
            // Eighths are exact in binary, for example 13 / 8 = 1.625.
            return static_cast<double>(random() % 100) / 8.0;
        default:
            // Up to about 1.8e22, mostly beyond the range printed as plain digits.
            return static_cast<double>(random()) * 1e3;
        }
    }
    case 3:
        return strings[random() % std::size(strings)];
    case 4: {
        JSONValue::Array array;
        for (size_t n = random() % 5; n > 0; --n)
            array.push_back(randomValue(random, depth + 1));
        return array;
    }
    default: {
        // With just eight strings to pick from, keys can repeat; object then keeps the last, so
        // the value may have fewer members than pairs.
        std::vector<std::pair<std::string, JSONValue>> pairs;
        for (size_t n = random() % 5; n > 0; --n)
            pairs.emplace_back(strings[random() % std::size(strings)], randomValue(random, depth + 1));
        return JSONValue::object(std::move(pairs));
    }
    }
}

TEST(JSONValueRoundTrip, GeneratedValues) {
    // The fixed seed gives the same engine output on each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 2000; ++i) {
        JSONValue value = randomValue(random, 0);
        std::string compact = value.compactText();
        auto back = JSONValue::parse(compact);
        // Must stop the test on failure, because back is dereferenced below.
        ASSERT_TRUE(back.has_value()) << compact;
        EXPECT_TRUE(*back == value) << compact;
        EXPECT_EQ(back->hash(), value.hash()) << compact;
        // Printing the parsed value again must give the same bytes, so the compact form is stable.
        EXPECT_EQ(back->compactText(), compact);
        EXPECT_EQ(JSONValue::parse(value.prettyText()), value) << value.prettyText();
        // Here nlohmann::json reads the text, so the output is checked by a separate parse path.
        // The next line skips text altogether.
        EXPECT_EQ(JSONValue::fromJSON(nlohmann::json::parse(compact)), value) << compact;
        EXPECT_EQ(JSONValue::fromJSON(value.toJSON()), value) << compact;
    }
}

} // namespace
