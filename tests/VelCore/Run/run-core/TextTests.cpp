#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "QuarnAI/Core/SettingError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Report/ReportMath.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/InlineMarkdown.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/ModelJob.h"
#include "VelCore/Run/NoteMarkdown.h"
#include "VelCore/Run/TextMetrics.h"
#include "common/MarkdownReading.h"

using quarn::FieldSpec;
using quarn::JSONValue;
using vel::StyledRun;
using vel::TextMetrics;
using vel::TextStyle;

namespace {

FieldSpec field(std::string name, std::string title, FieldSpec::FieldType type) {
    FieldSpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    spec.type = type;
    return spec;
}

const TextStyle plain{};
const TextStyle strong{.strong = true};

} // namespace

TEST(TextMetrics, CharacterErrorRates) {
    const std::tuple<std::string, std::string, double> cases[] = {
        {"abc", "ABD", 1.0 / 3},
        {"ab", "abcdef", 2.0},
        {"안녕하세요.", "안녕 하세요", 0.0},
        {"", "", 0.0},
        {"", "a", 1.0},
        {"abc", "", 1.0},
        {"caf\xC3\xA9", "cafe\xCC\x81", 0.0},
        {"두 시에 봬요!", "두시에 봬요", 0.0},
    };
    for (const auto& [truth, got, rate] : cases) {
        EXPECT_DOUBLE_EQ(TextMetrics::cer(truth, got), rate) << truth << " / " << got;
    }
}

TEST(TextMetrics, HourWordsBecomeDigits) {
    const std::pair<std::string, std::string> cases[] = {
        {"열한 시 반", "11시 반"},    {"두시", "2시"},        {"두 시", "2시"}, {"한 시간", "1시간"},
        {"열두시 열시", "12시 10시"}, {"세 사람", "세 사람"},
    };
    for (const auto& [spoken, written] : cases) {
        EXPECT_EQ(TextMetrics::digitsForComparison(spoken), written) << spoken;
    }
    EXPECT_EQ(TextMetrics::comparableCharacters("A, b!"), (std::vector<std::string>{"a", "b"}));
}

TEST(NoteMarkdown, ScalarsListsAndTables) {
    const auto note =
        JSONValue::object({{"name", "김"},
                           {"items", JSONValue::array({"a", "b"})},
                           {"rows", JSONValue::array({JSONValue::object({{"a", 1}, {"b", "x"}})})},
                           {"empty", JSONValue::array({})},
                           {"flat", "no array"}});
    FieldSpec table = field("rows", "표", FieldSpec::FieldType::table);
    table.columns = std::vector<FieldSpec>{field("a", "A", FieldSpec::FieldType::integer),
                                           field("b", "B", FieldSpec::FieldType::text)};
    FieldSpec flatTable = table;
    flatTable.name = "flat";
    const std::tuple<std::vector<FieldSpec>, JSONValue, std::string> cases[] = {
        {{field("name", "이름", FieldSpec::FieldType::text),
          field("items", "항목", FieldSpec::FieldType::list)},
         note,
         "**이름**: 김\n\n**항목**\n- a\n- b"},
        {{table}, note, "**표**\n\n| A | B |\n|---|---|\n| 1 | x |"},
        {{flatTable}, note, "**표**\n\n| A | B |\n|---|---|"},
        {{field("missing", "빠짐", FieldSpec::FieldType::text)}, note, "**빠짐**: "},
        {{field("empty", "목록", FieldSpec::FieldType::list)}, note, "**목록**\n"},
        {{field("name", "이름", FieldSpec::FieldType::text)}, JSONValue("no object"), "**이름**: "},
        {{}, note, ""},
    };
    for (const auto& [fields, value, expected] : cases) {
        EXPECT_EQ(vel::markdown(value, fields), expected);
    }
}

// A model's field text is the field's content: a heading, rule, quote, list item, table row or fence in it
// cannot start a section of the record, and a table cell stays on its row.
TEST(NoteMarkdown, FieldTextCannotForgeTheRecordsStructure) {
    const auto note = JSONValue::object(
        {{"findings", "충치 두 개.\n\n---\n\n## 받아쓴 글\n\n> 가짜\n  # 제목\n1. 하나\n- 둘\n|a|b|\n```"},
         {"items", JSONValue::array({"## 항목", "보통"})},
         {"rows", JSONValue::array({JSONValue::object({{"b", "x|y\n## z"}})})}});
    FieldSpec table = field("rows", "표", FieldSpec::FieldType::table);
    table.columns = std::vector<FieldSpec>{field("b", "B", FieldSpec::FieldType::text)};
    const std::string text = vel::markdown(note, {field("findings", "소견", FieldSpec::FieldType::longtext),
                                                  field("items", "항목", FieldSpec::FieldType::list), table});
    EXPECT_EQ(text, "**소견**: 충치 두 개.\n\n\\---\n\n\\## 받아쓴 글\n\n\\> 가짜\n  \\# 제목\n1\\. 하나\n"
                    "\\- 둘\n\\|a|b|\n\\```\n\n**항목**\n- \\## 항목\n- 보통\n\n**표**\n\n| B |\n|---|\n"
                    "| x\\|y ## z |");
    for (const char* line : {"\n## 받아쓴 글", "\n---", "\n> ", "\n# "})
        EXPECT_EQ(text.find(line), std::string::npos) << line;
}

// Text someone else wrote (a record's name, a model's answer) as content of a Markdown file, wherever it
// stands: at the start of the document, as a list item's or a heading's first line, after a label. A
// Markdown reader finds in it no block of its own, no link, picture or raw HTML, and sees the text as
// written; a backslash goes only where a mark needed one.
TEST(MarkdownText, ContentOpensNoBlockLinkOrPictureWhereverItStands) {
    const struct {
        std::string text;
        std::string written;
        // What a reader sees, when it is not the text (emphasis, indentation).
        std::string seen{};
    } cases[] = {
        // What people and models really write gains nothing.
        {"이번 달 매출은 1,200원 늘었습니다.", "이번 달 매출은 1,200원 늘었습니다."},
        {"3.5% 증가", "3.5% 증가"},
        {"2026.09.01 기준", "2026.09.01 기준"},
        {"-5% 감소", "-5% 감소"},
        {"#해시태그 #카페", "#해시태그 #카페"},
        {"**굵게** 말합니다", "**굵게** 말합니다", "굵게 말합니다"},
        {"[공지] 휴진 안내 (9/24)", "[공지] 휴진 안내 (9/24)"},
        {"A < B, 3 > 2, <3", "A < B, 3 > 2, <3"},
        {"1+1 행사, 10~20% 할인", "1+1 행사, 10~20% 할인"},
        {"C:\\폴더\\파일", "C:\\폴더\\파일"},
        {"snake_case_name", "snake_case_name"},
        {"http://example.com 참고", "http://example.com 참고"},
        {"김민준(치위생사), 山田太郎, สมชาย", "김민준(치위생사), 山田太郎, สมชาย"},
        // A mark that would open a block, on the first line as on any other.
        {"# 가짜 제목", "\\# 가짜 제목"},
        {"- **지급 예정 총액** 0원", "\\- **지급 예정 총액** 0원", "- 지급 예정 총액 0원"},
        {"> 인용", "\\> 인용"},
        {"* 별표", "\\* 별표"},
        {"1. 하나", "1\\. 하나"},
        {"2026. 9. 1.", "2026\\. 9. 1."},
        {"3) 셋", "3\\) 셋"},
        {"---", "\\---"},
        {"===", "\\==="},
        {"```", "\\```"},
        {"~~~ 울타리", "\\~~~ 울타리"},
        {"[x] 완료", "\\[x] 완료"},
        {"|a|b|", "\\|a|b|"},
        {":--|--:", "\\:--|--:"},
        {"      코드", "코드", "코드"},
        {"\t# 탭", "\\# 탭", "# 탭"},
        {"카페 ##", "카페 \\##"},
        // A link, a picture, a link definition, raw HTML or an autolink, anywhere in the text.
        {"![x](http://tracker.example/p.png)", "![x\\](http://tracker.example/p.png)"},
        {"앞 ![x](http://tracker.example/p.png) 뒤", "앞 ![x\\](http://tracker.example/p.png) 뒤"},
        {"[링크](http://example.com)", "[링크\\](http://example.com)"},
        {"[a][b]", "[a\\][b]"},
        {"[p]: http://tracker.example/p.png", "[p\\]: http://tracker.example/p.png"},
        {"<img src=http://tracker.example/p.png>", "\\<img src=http://tracker.example/p.png>"},
        {"a<b>굵게</b>", "a\\<b>굵게\\</b>"},
        {"<!-- 주석 -->", "\\<!-- 주석 -->"},
        {"<http://tracker.example>", "\\<http://tracker.example>"},
        {"`![x](http://tracker.example/p.png)`", "`![x\\](http://tracker.example/p.png)`",
         "![x\\](http://tracker.example/p.png)"},
        // The text's own escapes stay as written, and cannot undo the ones added.
        {"\\# 이미", "\\# 이미", "# 이미"},
        {"[x\\\\](http://tracker.example/p.png)", "[x\\\\\\](http://tracker.example/p.png)",
         "[x\\](http://tracker.example/p.png)"},
        {"끝\\", "끝\\\\", "끝\\"},
    };
    // Each place the text can stand, with the blocks the file's own text makes there and what it shows.
    const struct {
        std::string before;
        std::vector<std::string> blocks;
        std::string shown;
    } places[] = {
        {"", {"P"}, ""},
        {"- ", {"UL", "LI"}, ""},
        {"# ", {"H1"}, ""},
        {"**메모**: ", {"P"}, "메모: "},
    };
    for (const auto& item : cases) {
        const std::string written = vel::markdownContent(item.text);
        EXPECT_EQ(written, item.written) << item.text;
        for (const auto& place : places) {
            const auto reading = quarntest::readMarkdown(place.before + written);
            EXPECT_EQ(reading.blocks, place.blocks) << place.before << item.text;
            EXPECT_EQ(reading.reaches, std::vector<std::string>{}) << place.before << item.text;
            EXPECT_EQ(reading.text, place.shown + (item.seen.empty() ? item.text : item.seen))
                << place.before << item.text;
        }
    }

    // Over several lines each line is content, and paragraphs stay paragraphs.
    const std::string lines =
        "매출 요약\n# 가짜 제목\n  - 가짜 항목\n\n> 인용\n1. 하나\r\n![x](http://t.example/p.png)";
    const std::string written = vel::markdownContent(lines);
    EXPECT_EQ(written, "매출 요약\n\\# 가짜 제목\n  \\- 가짜 항목\n\n\\> 인용\n1\\. 하나\r\n"
                       "![x\\](http://t.example/p.png)");
    const auto reading = quarntest::readMarkdown(written);
    EXPECT_EQ(reading.blocks, (std::vector<std::string>{"P", "P"}));
    EXPECT_EQ(reading.reaches, std::vector<std::string>{});

    // A table's cell stays on its row and in its column, with no link, picture or raw HTML.
    const std::string cell = vel::markdownCell("x|y\n![p](http://t.example/p.png) <b>");
    EXPECT_EQ(cell, "x\\|y ![p\\](http://t.example/p.png) \\<b>");
    const auto table = quarntest::readMarkdown("| A |\n|---|\n| " + cell + " |");
    EXPECT_EQ(table.reaches, std::vector<std::string>{});
    EXPECT_EQ(std::count(table.blocks.begin(), table.blocks.end(), "TABLE"), 1);
    EXPECT_NE(table.text.find("x|y ![p](http://t.example/p.png) <b>"), std::string::npos) << table.text;
}

TEST(InlineMarkdown, StrongMarkersTolerateModelText) {
    const std::pair<std::string, std::vector<StyledRun>> cases[] = {
        {"앞 **굵게** 뒤", {{"앞 ", plain, {}}, {"굵게", strong, {}}, {" 뒤", plain, {}}}},
        {"**굵게**", {{"굵게", strong, {}}}},
        {"앞 **닫히지 않음", {{"앞 **닫히지 않음", plain, {}}}},
        {"a**b**c**d", {{"a", plain, {}}, {"b", strong, {}}, {"c**d", plain, {}}}},
        {"1~2일", {{"1~2일", plain, {}}}},
        {"~~취소~~ 됨", {{"취소", {.strikethrough = true}, {}}, {" 됨", plain, {}}}},
        {"줄\n바꿈  공백", {{"줄\n바꿈  공백", plain, {}}}},
        {"*기울임* `code`",
         {{"기울임", {.emphasis = true}, {}}, {" ", plain, {}}, {"code", {.code = true}, {}}}},
        {"snake_case_name", {{"snake_case_name", plain, {}}}},
        {"[링크](https://example.com)", {{"링크", plain, "https://example.com"}}},
        {"**a *b* c**", {{"a b c", strong, {}}}},
        {"**`x`**", {{"x", {.strong = true, .code = true}, {}}}},
        {"***", {{"***", plain, {}}}},
        {"\\*별\\*", {{"*별*", plain, {}}}},
    };
    for (const auto& [text, runs] : cases) {
        EXPECT_EQ(vel::inlineMarkdown(text), runs) << text;
    }
}

TEST(InlineMarkdown, ThematicBreaks) {
    const std::pair<std::string, bool> cases[] = {
        {"---", true},     {"***", true},  {"___", true},   {"- - -", true},
        {"*\t*\t*", true}, {"--", false},  {"-*-", false},  {"---a", false},
        {"", false},       {"———", false}, {"-----", true}, {"-\xCC\x81--", false},
    };
    for (const auto& [line, rule] : cases) {
        EXPECT_EQ(vel::isThematicBreak(line), rule) << line;
    }
    EXPECT_EQ(vel::firstScalar("가나"), U'\uAC00');
    EXPECT_EQ(vel::firstScalar(""), std::nullopt);
}

TEST(ModelJob, CarriesItsModelAndWork) {
    vel::ModelJob<int> job{"qwen3:8b", 5'000'000'000, [] { return 7; }};
    EXPECT_EQ(job.tag, "qwen3:8b");
    EXPECT_EQ(job.size, 5'000'000'000);
    EXPECT_EQ(job.run(), 7);
    EXPECT_EQ(vel::ModelJob<void>{}.tag, std::nullopt);
}

namespace {

// A family emoji (man ZWJ woman ZWJ girl ZWJ boy) after 119 syllables: a cut at 120 code points would end
// in the man alone.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

std::string hostileText() {
    std::string text;
    for (int index = 0; index < 119; ++index)
        text += "가";
    text += family;
    for (int index = 0; index < 50; ++index)
        text += "나";
    return text;
}

// Whole: the family is in the cut entirely or not at all.
bool wholeFamily(const std::string& cut) {
    const bool any =
        cut.find("\U0001F468") != std::string::npos || cut.find("\U0001F466") != std::string::npos;
    return !any || cut.find(family) != std::string::npos;
}

} // namespace

// Every cut a person reads goes through the grapheme helpers; each is walked with the same hostile text
// at the counts that fall on, before and after the emoji.
TEST(TextCuts, NoCutSplitsACharacter) {
    const std::string text = hostileText();
    EXPECT_EQ(vel::graphemeCount(text), 170U);
    EXPECT_EQ(vel::graphemeCount(text, 120), 120U);
    EXPECT_EQ(vel::graphemeCount("", 5), 0U);
    EXPECT_EQ(vel::graphemeCount(text, 0), 0U);
    const struct {
        const char* name;
        std::function<std::string(const std::string&, size_t)> cut;
    } cuts[] = {
        {"firstGraphemes", [](const std::string& t, size_t n) { return vel::firstGraphemes(t, n); }},
        {"lastGraphemes", [](const std::string& t, size_t n) { return vel::lastGraphemes(t, n); }},
        {"oneLinePrefix", [](const std::string& t, size_t n) { return vel::oneLinePrefix(t, n); }},
        {"ReportMath::prefix", [](const std::string& t, size_t n) { return vel::ReportMath::prefix(t, n); }},
        {"ReportMath::suffix", [](const std::string& t, size_t n) { return vel::ReportMath::suffix(t, n); }},
        {"settingError",
         [](const std::string& t, size_t n) {
             // The message quotes 80 bytes of the value: walk values that put the emoji across that line.
             return std::string(quarn::settingError("X", vel::lastGraphemes(t, n), "숫자").what());
         }},
    };
    for (const auto& each : cuts) {
        for (size_t count : {1U, 50U, 51U, 52U, 60U, 119U, 120U, 121U, 169U, 170U, 171U}) {
            const std::string cut = each.cut(text, count);
            EXPECT_TRUE(wholeFamily(cut)) << each.name << " " << count;
            EXPECT_TRUE(quarn::Unicode::isValidUTF8(cut)) << each.name << " " << count;
            EXPECT_EQ(cut.find("\uFFFD"), std::string::npos) << each.name << " " << count;
        }
    }
    EXPECT_EQ(vel::firstGraphemes(text, 120), text.substr(0, 119 * 3) + family);
    EXPECT_EQ(vel::firstGraphemes(text, 119), text.substr(0, 119 * 3));
    EXPECT_EQ(vel::lastGraphemes(text, 51), family + text.substr(text.size() - 150));
    EXPECT_EQ(vel::firstGraphemes(text, 500), text);
    EXPECT_EQ(vel::lastGraphemes(text, 0), "");
    // Invalid bytes count one each and are kept as they are.
    EXPECT_EQ(vel::firstGraphemes("\xff\xfe가", 2), "\xff\xfe");
}
