// The declared shape of the calculators' files: the generators and the shapes agree, and what a refusal
// says of a record.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <unicode/unistr.h>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ShopReport.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/TempDir.h"

namespace {

namespace Shape = vel::RecordShape;

// The generator of every data set of the catalog, and the labels of those sets.
std::map<std::string, std::vector<std::string>> catalogLabels() {
    std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "samples" / "samples.json");
    std::map<std::string, std::vector<std::string>> labels;
    for (const auto& set : nlohmann::json::parse(in)) {
        if (set.value("kind", "") == "dataset") labels[set.value("generator", "")].push_back(set.at("id"));
    }
    return labels;
}

// Each calculator's file read as the report run and `report calc` read it.
const std::map<std::string, std::function<void(const std::filesystem::path&)>>& readers() {
    static const std::map<std::string, std::function<void(const std::filesystem::path&)>> all{
        {"clinic", [](const auto& file) { (void)vel::ClinicReport::read(file); }},
        {"shop", [](const auto& file) { (void)vel::ShopReport::read(file); }},
        {"academy", [](const auto& file) { (void)vel::AcademyReport::read(file); }},
        {"attendance", [](const auto& file) { (void)vel::AttendanceReport::read(file); }},
    };
    return all;
}

// What reading the file says: empty when it is read.
std::string refusal(const std::string& generator, const std::filesystem::path& file) {
    try {
        readers().at(generator)(file);
        return "";
    } catch (const quarn::QuarnError& error) {
        return error.message;
    }
}

// Whatever the label that seeds it, a generated file keeps its calculator's shape: the shapes refuse nothing
// the generators make, and their members are all declared.
TEST(RecordShape, EverySampleTheGeneratorsMakeKeepsItsShape) {
    auto labels = catalogLabels();
    for (const auto& [generator, read] : readers()) {
        ASSERT_FALSE(labels[generator].empty()) << "no catalog set is made by " << generator;
        for (int seed = 0; seed < 20; ++seed)
            labels[generator].push_back("shape-" + std::to_string(seed));
        for (const auto& label : labels[generator]) {
            quarntest::TempDir folder;
            vel::SampleFactory::makeData(generator, label, folder.path());
            EXPECT_EQ(refusal(generator, folder / (generator + ".json")), "") << generator << " " << label;
        }
    }
}

// `text` (UTF-8) as UTF-16 little-endian bytes after their byte order mark, as an office editor saves
// "유니코드".
std::string utf16(const std::string& text) {
    const auto units = icu::UnicodeString::fromUTF8(text);
    std::string bytes = "\xFF\xFE";
    for (int32_t index = 0; index < units.length(); ++index) {
        const char16_t unit = units.charAt(index);
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The generated file's text with one value replaced by `written`, written as it stands: "@" in the JSON
// marks the value's place.
std::string writtenAt(nlohmann::json document, const nlohmann::json::json_pointer& where,
                      const std::string& written) {
    document[where] = "@";
    std::string text = document.dump(2);
    const auto at = text.find("\"@\"");
    return text.replace(at, 3, written);
}

// A file as an office or a hostile user saves it: every case is refused naming the file and the member
// before any figure is computed; a byte order mark before the document is no part of it.
TEST(RecordFile, FilesAreReadOnlyAsTheirShapeDeclares) {
    using Pointer = nlohmann::json::json_pointer;
    const struct {
        const char* name;
        const char* generator;
        std::function<std::string(const nlohmann::json&, const std::string& text)> edit;
        std::string refusal;
    } cases[] = {
        {"a member written twice", "attendance",
         [](const auto& document, const auto&) {
             return writtenAt(document, Pointer("/staff/1/hourlyWage"), "-5, \"hourlyWage\": 10000");
         },
         "staff[1].hourlyWage: 두 번 적혀 있다"},
        {"the month written twice", "attendance",
         [](const auto& document, const auto&) {
             return writtenAt(document, Pointer("/month"), "\"2026-08\", \"month\": \"2026-09\"");
         },
         "month: 두 번 적혀 있다"},
        {"an item's units written twice", "shop",
         [](const auto& document, const auto&) {
             return writtenAt(document, Pointer("/days/91/qty/ame"), "1, \"ame\": 27");
         },
         "days[91].qty.ame: 두 번 적혀 있다"},
        {"an unknown member of empty objects", "clinic",
         [](auto document, const auto&) {
             document["x"] = nlohmann::json::array({nlohmann::json::object(), nlohmann::json::object()});
             return document.dump();
         },
         "x: 알 수 없는 항목이다"},
        {"an unknown member of a day", "clinic",
         [](auto document, const auto&) {
             document["days"][3]["note"] = "휴진";
             return document.dump();
         },
         "days[3].note: 알 수 없는 항목이다"},
        {"unknown members of a student and of a month", "academy",
         [](auto document, const auto&) {
             document["students"][0]["nickname"] = "예린";
             document["months"][5]["memo\n"] = "";
             return document.dump();
         },
         "months[5].memo\\n: 알 수 없는 항목이다 (외 1건)"},
        {"saved as UTF-16", "attendance", [](const auto&, const auto& text) { return utf16(text); },
         "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {"saved as UTF-16 without its mark", "shop",
         [](const auto&, const auto& text) { return utf16(text).substr(2); },
         "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {"a byte order mark alone", "clinic",
         [](const auto&, const auto&) { return std::string("\xEF\xBB\xBF"); }, "비어 있다"},
        {"a byte order mark and white space", "academy",
         [](const auto&, const auto&) { return std::string("\xEF\xBB\xBF \r\n"); }, "비어 있다"},
        {"a byte order mark before the document", "attendance",
         [](const auto&, const auto& text) { return "\xEF\xBB\xBF" + text; }, ""},
    };
    for (const auto& item : cases) {
        quarntest::TempDir folder;
        vel::SampleFactory::makeData(item.generator, "record-file", folder.path());
        const auto file = folder / (std::string(item.generator) + ".json");
        const std::string text = quarntest::readFile(file);
        quarntest::writeFile(file, item.edit(nlohmann::json::parse(text), text));
        EXPECT_EQ(refusal(item.generator, file),
                  item.refusal.empty() ? "" : file.string() + ": " + item.refusal)
            << item.name;
    }
}

TEST(RecordShape, OnlyTheFirstProblemIsToldWithHowManyFollow) {
    Shape::Problems none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.lines(), std::vector<std::string>{});

    Shape::Problems found;
    found.integer("days[0].booked", 5, Shape::count, "2026-09-01");
    EXPECT_TRUE(found.empty()) << "a value in its range";
    found.integer("days[1].booked", Shape::countBound, Shape::count, "2026-09-02");
    found.integer("days[2].insurance", -1, Shape::amount, "2026-09-03");
    found.add("days[3]", "부도가 예약보다 많다");
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{
                  "days[1].booked 1000000: 0 이상 1,000,000 미만이어야 한다 (2026-09-02) (외 2건)"});
}

TEST(RecordShape, RangesOfAmountsCountsAndScores) {
    const struct {
        const Shape::Range* range;
        int64_t value;
        bool holds;
    } cases[] = {
        {&Shape::amount, 0, true},
        {&Shape::amount, Shape::amountBound - 1, true},
        {&Shape::amount, Shape::amountBound, false},
        {&Shape::amount, -1, false},
        {&Shape::wage, 0, false},
        {&Shape::wage, 1, true},
        {&Shape::count, Shape::countBound - 1, true},
        {&Shape::count, Shape::countBound, false},
        {&Shape::score, 100, true},
        {&Shape::score, 101, false},
        {&Shape::score, -1, false},
    };
    for (const auto& item : cases) {
        Shape::Problems found;
        found.integer("x", item.value, *item.range, {});
        EXPECT_EQ(found.empty(), item.holds) << item.value << " " << item.range->rule;
    }
}

// A key held twice names the record that held it first; the noun takes its copula.
TEST(RecordShape, KeysNameTheRecordThatHeldThemFirst) {
    Shape::Problems found;
    Shape::Keys staff("staff", "직원");
    EXPECT_TRUE(staff.claim(found, "staff[0].id 's1'", "s1", 0));
    EXPECT_TRUE(staff.claim(found, "staff[1].id 's2'", "s2", 1));
    EXPECT_FALSE(staff.claim(found, "staff[2].id 's1'", "s1", 2, "박미경"));
    EXPECT_TRUE(staff.contains("s2"));
    EXPECT_FALSE(staff.contains("s3"));
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"staff[2].id 's1': 이미 staff[0]에 있는 직원이다 (박미경)"});

    Shape::Problems months;
    Shape::Keys costs("costs", "달");
    costs.claim(months, "costs[0]", "2026-09", 0);
    costs.claim(months, "costs[1]", "2026-09", 1);
    EXPECT_EQ(months.lines(), std::vector<std::string>{"costs[1]: 이미 costs[0]에 있는 달이다"});
}

// Keys are compared as people read them: in one normal form, without the white space around them, each run
// of white space inside them one space.
TEST(RecordShape, KeysAreComparedAsPeopleReadThem) {
    const std::pair<std::string, std::string> keys[] = {
        {" s2\t", "s2"},
        {"\u3000임대료\u00A0", "임대료"},
        {"\u110B\u1175\u11B7\u1103\u1162\u1105\u116D", "임대료"},
        {"s 2", "s 2"},
        {"중1 A반", "중1 A반"},
        {"중1\u00A0A반", "중1 A반"},
        {"중1\u3000A반", "중1 A반"},
        {"중1  \u2003 A반", "중1 A반"},
        {"관리\u00A0비", "관리 비"},
        {"Kim Min-jun", "Kim Min-jun"},
        {"山田 太郎", "山田 太郎"},
        {"สมชาย\u00A0ใจดี", "สมชาย ใจดี"},
        {"s2\u200B", "s2\u200B"},
        {"s2\u2800", "s2\u2800"},
    };
    for (const auto& [written, key] : keys)
        EXPECT_EQ(Shape::keyOf(written), key) << written;
    Shape::Problems found;
    Shape::Keys costs("monthlyFixed", "고정비");
    EXPECT_TRUE(costs.claimMember(found, "임대료"));
    EXPECT_FALSE(costs.claimMember(found, "임대료 "));
    EXPECT_TRUE(costs.contains(" 임대료"));
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"monthlyFixed.임대료 : 이미 monthlyFixed.임대료에 있는 고정비다"});
}

// An id or a name is seen as written: line breaks, other controls, format and default-ignorable characters
// and blank braille cells, which draw nothing, are refused (by their Unicode properties) and shown escaped;
// names of any script, with the spaces people type, are kept.
TEST(RecordShape, IdsAndNamesAreSeenAsWritten) {
    const struct {
        std::string text;
        std::string shown;
    } refused[] = {
        {"한\n지수", "'한\\n지수'"},         {"s2\u200B", "'s2\\u200B'"},
        {"\uFEFFs2", "'\\uFEFFs2'"},         {"최\u202E유진", "'최\\u202E유진'"},
        {"a\u00ADb", "'a\\u00ADb'"},         {"한\u3164지수", "'한\\u3164지수'"},
        {"줄\u2028바꿈", "'줄\\u2028바꿈'"}, {"x\U000E0041", "'x\\uE0041'"},
        {"s2\u2800", "'s2\\u2800'"},         {"\u2800", "'\\u2800'"},
    };
    for (const auto& item : refused) {
        Shape::Problems found;
        EXPECT_FALSE(found.seen("staff[0].name", item.text));
        EXPECT_EQ(found.lines(), std::vector<std::string>{"staff[0].name " + item.shown +
                                                          ": 보이지 않는 문자나 줄바꿈이 들어 있다"});
    }
    Shape::Problems none;
    for (const char* text :
         {"최유진", "s 2", " s2 ", "Café", "\U0001F600", "중1 A반", "중1\u00A0A반", "중1\u3000A반",
          "Kim Min-jun", "s12", "山田太郎", "สมชาย", "Иван", "ㅋㅋ", "\u2801\u2803", ""})
        EXPECT_TRUE(none.seen("staff[0].name", text)) << text;
    EXPECT_TRUE(none.empty());
}

// A count that is part of another is not above it.
TEST(RecordShape, PartsAreNotAboveTheirWhole) {
    struct Day {
        int64_t visits;
        int64_t newPatients;
        int64_t implants;
    };
    constexpr Shape::Count<Day> visits{&Day::visits, "내원", "명"};
    constexpr Shape::Count<Day> parts[] = {{&Day::newPatients, "신환", "명"},
                                           {&Day::implants, "임플란트", "건"}};
    Shape::Problems found;
    found.parts<Day>("days[0]", Day{33, 33, 0}, visits, parts, "2026-09-01");
    EXPECT_TRUE(found.empty()) << "a part as large as its whole";
    found.parts<Day>("days[1]", Day{33, 999, 999'999}, visits, parts, "2026-09-02");
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"days[1]: 신환 999명이 내원 33명보다 많다 (2026-09-02) (외 1건)"});
}

// A value or name quoted in a refusal stays on the message's one line and within a screen.
TEST(RecordShape, QuotedValuesStayOnOneLine) {
    EXPECT_EQ(Shape::quotedValue("25:99"), "'25:99'");
    EXPECT_EQ(Shape::quotedValue("18:07\n"), "'18:07\\n'");
    EXPECT_EQ(Shape::member("monthlyFixed", "임대료\r\n"), "monthlyFixed.임대료\\r\\n");
    EXPECT_EQ(Shape::quotedValue(std::string(500, 'x')), "'" + std::string(60, 'x') + "…'");
    Shape::Problems found;
    found.add("staff[0].hourlyWage 0", "1원 이상이어야 한다", "한\n지수");
    EXPECT_EQ(found.lines(),
              std::vector<std::string>{"staff[0].hourlyWage 0: 1원 이상이어야 한다 (한\\n지수)"});
    EXPECT_EQ(Shape::element("punches", 12), "punches[12]");
}

} // namespace
