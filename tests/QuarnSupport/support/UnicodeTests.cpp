#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/Unicode.h"

using namespace quarn;

TEST(Unicode, GraphemeCounts) {
    EXPECT_EQ(Unicode::graphemeCount("안녕하세요"), 5u);
    // 한 as three conjoining jamo is one user-perceived character.
    EXPECT_EQ(Unicode::graphemeCount("\u1112\u1161\u11AB"), 1u);
    EXPECT_EQ(Unicode::graphemeCount(""), 0u);
    EXPECT_EQ(Unicode::graphemeCount("e\u0301"), 1u);
    EXPECT_EQ(Unicode::graphemeCount("👨‍👩‍👧"), 1u);
    EXPECT_EQ(Unicode::graphemeCount("\r\n"), 1u);
    EXPECT_EQ(Unicode::graphemeCount("a\xFF"
                                     "b"),
              3u);
}

TEST(Unicode, NormalisationAndEquivalence) {
    EXPECT_EQ(Unicode::nfc("\u1112\u1161\u11AB"), "한");
    EXPECT_TRUE(Unicode::canonicallyEqual("\u1112\u1161\u11AB", "한"));
    EXPECT_TRUE(Unicode::canonicallyEqual("e\u0301", "\u00e9"));
    EXPECT_FALSE(Unicode::canonicallyEqual("a", "b"));
    EXPECT_FALSE(Unicode::canonicallyEqual("한", "한 "));
}

TEST(Unicode, LowerCasing) {
    EXPECT_EQ(Unicode::lowercased("YES"), "yes");
    EXPECT_EQ(Unicode::lowercased("ÀÉÎ"), "àéî");
    EXPECT_EQ(Unicode::lowercased("예"), "예");
    EXPECT_EQ(Unicode::lowercased("ΣΑΣ"), "σας");
}

TEST(Unicode, RepairsInvalidUTF8) {
    EXPECT_EQ(Unicode::repairUTF8("ok"), "ok");
    EXPECT_EQ(Unicode::repairUTF8("a\xFF"
                                  "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(Unicode::repairUTF8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // lone surrogate
    EXPECT_EQ(Unicode::repairUTF8("\xE3\x85"), "\uFFFD");                 // cut sequence
    EXPECT_TRUE(Unicode::isValidUTF8("안녕"));
    EXPECT_FALSE(Unicode::isValidUTF8("\xC0\xAF"));
}

TEST(Unicode, LastCharactersNeverCutACharacter) {
    struct Row {
        std::string bytes;
        size_t count;
        std::string expected;
    };
    for (const auto& row : std::vector<Row>{
             {"설치가 실패했다", 4, "실패했다"},
             {"abc", 10, "abc"},
             {"abc", 0, ""},
             {"", 3, ""},
             {"xe\xCC\x81", 1, "e\xCC\x81"}, // a letter and its combining accent are one character
             {"x\xff"
              "y",
              2, "\xEF\xBF\xBDy"}, // repaired first: U+FFFD counts as one character
         }) {
        EXPECT_EQ(Unicode::lastCharacters(row.bytes, row.count), row.expected) << row.bytes;
    }
}

// Hidden characters are found by their Unicode properties: controls, format characters, line and
// paragraph separators, default-ignorable code points, the braille cell with no dot raised.
TEST(Unicode, HiddenCharactersAreFoundByTheirProperties) {
    for (const char* text : {"a\nb", "\x7F", "\u0085", "s2\u200B", "\uFEFF", "\u202E", "\u00AD", "\u2028",
                             "\u2029", "\u3164", "\u115F", "\uFE0F", "\U000E0041", "\u180E", "s2\u2800",
                             // Joiners and selectors outside an emoji they make are hidden.
                             "가\u200D나", "\U0001F468\u200D가", "a\uFE0F", "\u200D\U0001F600"})
        EXPECT_TRUE(Unicode::hasHiddenCharacters(text)) << text;
    // An emoji is seen as its picture, joiners, selectors and tags included.
    for (const char* text :
         {"", "최유진", "s 2", "\u3000", "\u00A0", "Café", "e\u0301", "\U0001F600", "\xFF", "\u2801",
          "\u28FF", "山田太郎", "สมชาย", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\u2764\uFE0F",
          "1\uFE0F\u20E3", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"})
        EXPECT_FALSE(Unicode::hasHiddenCharacters(text)) << text;
}

TEST(Unicode, TrimmedLeavesNoWhiteSpaceAtEitherEnd) {
    EXPECT_EQ(Unicode::trimmed(" s2\t\r\n"), "s2");
    EXPECT_EQ(Unicode::trimmed("\u3000임대료\u00A0\u2003"), "임대료");
    EXPECT_EQ(Unicode::trimmed("중1 A반"), "중1 A반");
    EXPECT_EQ(Unicode::trimmed("\u200Bs2"), "\u200Bs2") << "a format character is no white space";
    EXPECT_EQ(Unicode::trimmed(" \u3000 "), "");
    EXPECT_EQ(Unicode::trimmed(" a\xFF "), "a\xFF");
}

TEST(Unicode, SingleSpacedMakesEachRunOfWhiteSpaceOneSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"중1 A반", "중1 A반"},
        {"중1\u00A0A반", "중1 A반"},
        {"중1\u3000A반", "중1 A반"},
        {"중1 \t\u2003 A반", "중1 A반"},
        {" s2\r\n", "s2"},
        {"\u3000 \u00A0", ""},
        {"s2", "s2"},
        {"s2\u200B", "s2\u200B"},
        {"s2\u2800", "s2\u2800"},
        {"a \xFF b", "a \xFF b"},
        {"Kim  Min-jun", "Kim Min-jun"},
    };
    for (const auto& [text, spaced] : cases)
        EXPECT_EQ(Unicode::singleSpaced(text), spaced) << text;
}

// A value quoted in a message stays on its one line, whatever it holds.
TEST(Unicode, ShownValuesEscapeControlCharactersAndAreCut) {
    struct Row {
        std::string value;
        size_t limit;
        std::string shown;
    };
    for (const auto& row : std::vector<Row>{
             {"18:07\n", 80, "18:07\\n"},
             {"64\r\n", 80, "64\\r\\n"},
             {"a\tb", 80, "a\\tb"},
             {std::string("x\0y", 3), 80, "x\\u0000y"},
             {"\x1B[31m", 80, "\\u001B[31m"},
             {"del\x7F", 80, "del\\u007F"},
             {"c1\xC2\x85", 80, "c1\\u0085"},            // NEL, a C1 control
             {"a\u2028b\u2029", 80, "a\\u2028b\\u2029"}, // the line and paragraph separators
             {"a\xFF", 80, "a\uFFFD"},
             // Format and default-ignorable characters and line separators are shown too: a value is
             // shown as it is, never reversed or joined out of sight.
             {"안녕\u200B", 80, "안녕\\u200B"},
             {"\u202Etxt.exe", 80, "\\u202Etxt.exe"},
             {"\uFEFFs2", 80, "\\uFEFFs2"},
             {"한\u3164지수", 80, "한\\u3164지수"},
             {"줄\u2028바꿈", 80, "줄\\u2028바꿈"},
             {"중1 A반\u3000", 80, "중1 A반\u3000"}, // white space is seen
             {"가족 \U0001F468\u200D\U0001F469\u200D\U0001F467", 80,
              "가족 \U0001F468\u200D\U0001F469\u200D\U0001F467"}, // an emoji is shown as its picture
             {"\U0001F468\u200D가", 80, "\U0001F468\\u200D가"},
             {"abcdef", 4, "abcd…"},
             {"안녕하세요", 7, "안녕…"},
             {std::string(1000, '\n'), 10, "\\n\\n\\n\\n\\n…"},
         }) {
        EXPECT_EQ(Unicode::shownValue(row.value, row.limit), row.shown) << row.value;
    }
}

TEST(Unicode, WholeCharactersWithinABudgetNeverCutACharacter) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 18 bytes, one character
    struct Row {
        std::string text;
        size_t limit;
        size_t expected;
    };
    for (const auto& row : std::vector<Row>{
             {"abc", 10, 3},
             {"abc", 2, 2},
             {"안녕", 4, 3},         // a syllable is three bytes
             {"ab" + family, 10, 2}, // the family is kept whole or left out
             {"ab" + family, 20, 20},
             {"xe\xCC\x81y", 2, 1}, // a letter and its combining accent stay together
             {"", 5, 0},
         }) {
        EXPECT_EQ(Unicode::wholeCharactersWithin(row.text, row.limit), row.expected) << row.text;
    }
}

// Bytes of another character set to UTF-8, all or nothing: an invalid or unmapped sequence gives none.
TEST(Unicode, DecodesACharacterSetOrNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        bool complete;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {"little-endian UTF-16", std::string("\x48\xC5\x55\xB1\x0A\x00", 6), "UTF-16LE", true, "안녕\n"},
        {"big-endian UTF-16", std::string("\xC5\x48\xB1\x55", 4), "UTF-16BE", true, "안녕"},
        {"a half surrogate", std::string("\x3D\xD8\x41\x00", 4), "UTF-16LE", true, std::nullopt},
        {"CP949 with a syllable EUC-KR lacks", "\xBE\xC8\x8C\x63", "windows-949", true, "안똠"},
        {"a lead byte with no second", "\xBE\xC8\xB3", "windows-949", true, std::nullopt},
        {"the same cut off at the end of a start", "\xBE\xC8\xB3", "windows-949", false, "안"},
        {"a byte pair no character has", "\xBE\xC8\xC9\x41", "windows-949", true, std::nullopt},
        {"an unknown converter", "abc", "no-such-charset", true, std::nullopt},
        {"nothing", "", "windows-949", true, ""},
    };
    for (const auto& each : cases)
        EXPECT_EQ(Unicode::decoded(each.bytes, each.charset, each.complete), each.text) << each.name;
    // Longer than one piece of the conversion.
    std::string many;
    for (int index = 0; index < 100'000; ++index)
        many += "\xB0\xA1";
    const auto decoded = Unicode::decoded(many, "windows-949");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Unicode::graphemeCount(*decoded), 100'000U);
}
