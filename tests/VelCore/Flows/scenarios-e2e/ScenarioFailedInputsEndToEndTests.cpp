// The report scenarios played end to end on the stand-ins' data folder with their sample file edited as a
// hostile user or an office would: a record twice (also under an id that only looks the same), a member
// written twice, a negative amount, an empty list, a count above its whole, a name forging a heading, a
// file saved as UTF-16. Each run fails its first step naming the file and the record, computes no figure,
// ends "verify failed" with exit 1, and writes no report. Days out of order, or without the month before,
// play to the end and say so. The sample file is written back as it was after each row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "common/ScenarioFixture.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FailedInput {
    std::string scenario;
    // The sample set and file the scenario's calculator reads.
    std::string set;
    std::string file;
    std::string kind;
    std::function<void(json&)> edit;
    // What the first step's failure says after the file's path.
    std::string problem;
    // The edited document's text as saved; pretty JSON when absent.
    std::function<std::string(const json&)> saved = [](const json& data) { return data.dump(2); };
};

// The document with the value at `where` written as `written`, which JSON values cannot hold (a member
// twice).
std::function<std::string(const json&)> writtenAt(std::string where, std::string written) {
    return [where, written](const json& data) {
        json marked = data;
        marked[json::json_pointer(where)] = "@";
        std::string text = marked.dump(2);
        return text.replace(text.find("\"@\""), 3, written);
    };
}

// The document as an office editor saves "유니코드": UTF-16 little-endian after its byte order mark.
std::string savedAsUTF16(const json& data) {
    const auto units = icu::UnicodeString::fromUTF8(data.dump(2));
    std::string bytes = "\xFF\xFE";
    for (int32_t index = 0; index < units.length(); ++index) {
        bytes += static_cast<char>(units.charAt(index) & 0xFF);
        bytes += static_cast<char>(units.charAt(index) >> 8);
    }
    return bytes;
}

void PrintTo(const FailedInput& row, std::ostream* os) {
    *os << row.scenario << " " << row.kind;
}

// scenario | sample set | file | kind | edit | the refusal after "<file>: "
const std::vector<FailedInput>& failedInputs() {
    static const std::vector<FailedInput> table{
        {"dental-report", "dental-clinic-data", "clinic.json", "duplicate",
         [](json& data) { data["days"].push_back(data["days"][394]); },
         "days[395].date '2026-09-30': 이미 days[394]에 있는 날짜다"},
        {"dental-report", "dental-clinic-data", "clinic.json", "negative",
         [](json& data) { data["days"][394]["insurance"] = -798'600; },
         "days[394].insurance -798600: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"dental-report", "dental-clinic-data", "clinic.json", "empty",
         [](json& data) { data["days"] = json::array(); }, "days: 기록이 없다"},
        {"cafe-report", "cafe-sales", "shop.json", "duplicate",
         [](json& data) { data["items"].push_back(data["items"][0]); },
         "items[12].id 'ame': 이미 items[0]에 있는 메뉴다 (아메리카노)"},
        {"cafe-report", "cafe-sales", "shop.json", "negative",
         [](json& data) { data["days"][91]["revenue"] = -1'175'800; },
         "days[91].revenue -1175800: 0원 이상 1,000억원 미만이어야 한다 (2026-09-30)"},
        {"cafe-report", "cafe-sales", "shop.json", "empty", [](json& data) { data["days"] = json::array(); },
         "days: 기록이 없다"},
        {"academy-report", "academy-data", "academy.json", "duplicate",
         [](json& data) { data["students"].push_back(data["students"][0]); },
         "students[120].id 'st1': 이미 students[0]에 있는 원생이다 (홍예린)"},
        {"academy-report", "academy-data", "academy.json", "negative",
         [](json& data) { data["students"][0]["fee"] = -280'000; },
         "students[0].fee -280000: 0원 이상 1,000억원 미만이어야 한다 (홍예린)"},
        {"academy-report", "academy-data", "academy.json", "empty",
         [](json& data) { data["months"] = json::array(); }, "months: 기록이 없다"},
        {"dental-attendance", "dental-attendance", "attendance.json", "duplicate",
         [](json& data) { data["punches"].push_back(data["punches"][0]); },
         "punches[183]: 이미 punches[0]에 있는 직원·날짜다 (박미경 2026-09-01)"},
        {"dental-attendance", "dental-attendance", "attendance.json", "negative",
         [](json& data) { data["staff"][1]["hourlyWage"] = -14'200; },
         "staff[1].hourlyWage -14200: 1원 이상 1,000억원 미만이어야 한다 (최유진)"},
        {"dental-attendance", "dental-attendance", "attendance.json", "empty",
         [](json& data) { data["punches"] = json::array(); }, "punches: 기록이 없다"},
        {"dental-attendance", "dental-attendance", "attendance.json", "written_twice", [](json&) {},
         "staff[1].hourlyWage: 두 번 적혀 있다",
         writtenAt("/staff/1/hourlyWage", "-5, \"hourlyWage\": 10000")},
        {"dental-attendance", "dental-attendance", "attendance.json", "invisible_id",
         [](json& data) {
             data["staff"].push_back(data["staff"][1]);
             data["staff"].back()["id"] = "s2\u200B";
         },
         "staff[8].id 's2\\u200B': 보이지 않는 문자나 줄바꿈이 들어 있다 (최유진)"},
        {"dental-attendance", "dental-attendance", "attendance.json", "forged_heading",
         [](json& data) { data["staff"][1]["name"] = "최유진\n\n# 가짜 제목"; },
         "staff[1].name '최유진\\n\\n# 가짜 제목': 보이지 않는 문자나 줄바꿈이 들어 있다"},
        {"dental-report", "dental-clinic-data", "clinic.json", "part_above_whole",
         [](json& data) {
             data["days"][394]["visits"] = 33;
             data["days"][394]["newPatients"] = 999;
         },
         "days[394]: 신환 999명이 내원 33명보다 많다 (2026-09-30)"},
        {"cafe-report", "cafe-sales", "shop.json", "utf16", [](json&) {},
         "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요", savedAsUTF16},
        {"cafe-report", "cafe-sales", "shop.json", "unknown_member",
         [](json& data) {
             data["days"][3]["x"] = json::array({json::object(), json::object()});
         },
         "days[3].x: 알 수 없는 항목이다"},
        {"academy-report", "academy-data", "academy.json", "decomposed_class",
         [](json& data) { data["classes"].push_back("\u110C\u116E\u11BC1 A반"); },
         "classes[6] '\u110C\u116E\u11BC1 A반': 이미 classes[0]에 있는 반이다"},
    };
    return table;
}

// A sample file edited while the object lives; its bytes are written back when the scope ends.
class EditedSample {
  public:
    EditedSample(
        fs::path file, const std::function<void(json&)>& edit,
        const std::function<std::string(const json&)>& saved = [](const json& data) { return data.dump(2); })
        : file_(std::move(file)), pristine_(quarntest::readFile(file_)) {
        auto data = json::parse(pristine_);
        edit(data);
        quarntest::writeFile(file_, saved(data));
    }
    ~EditedSample() { quarntest::writeFile(file_, pristine_); }
    EditedSample(const EditedSample&) = delete;
    EditedSample& operator=(const EditedSample&) = delete;

  private:
    fs::path file_;
    std::string pristine_;
};

std::vector<std::string> failedInputStatuses(const std::string& out) {
    std::vector<std::string> statuses;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("step ")) continue;
        const size_t status = line.find('\t', line.find('\t') + 1);
        if (status != std::string::npos) statuses.push_back(line.substr(status + 1));
    }
    return statuses;
}

class ScenarioFailedInputs : public testing::TestWithParam<FailedInput> {
  protected:
    void SetUp() override { ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder"; }

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_P(ScenarioFailedInputs, FailTheFirstStepNamingTheFileAndTheRecord) {
    const FailedInput& row = GetParam();
    const fs::path file = fixture.data() / "samples" / row.set / row.file;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const auto before = fixture.lastRunFolder(row.scenario);
    quarntest::ProgramResult result;
    {
        EditedSample edited(file, row.edit, row.saved);
        result = fixture.run(row.scenario);
    }
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    EXPECT_EQ(out.find("verify\tpassed"), std::string::npos);
    const auto statuses = failedInputStatuses(out);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "failed: " + file.string() + ": " + row.problem);
    for (size_t index = 1; index < statuses.size(); ++index)
        EXPECT_NE(statuses[index], "done") << "step " << index + 1;
    const auto folder = fixture.lastRunFolder(row.scenario);
    if (folder && folder != before) {
        EXPECT_FALSE(fs::exists(*folder / "리포트.md"));
        EXPECT_FALSE(fs::exists(*folder / "리포트.pdf"));
    }
    EXPECT_EQ(fixture.strays(), "");
}

// The clinic's days reversed and without August: the windows are taken by date and the month before is
// September's calendar month before, which the file lacks; the run plays to the end and says so.
TEST(ScenarioDatedInputs, DaysOutOfOrderWithoutTheMonthBeforePlayToTheEnd) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path file = fixture.data() / "samples" / "dental-clinic-data" / "clinic.json";
    const auto before = fixture.lastRunFolder("dental-report");
    quarntest::ProgramResult result;
    {
        EditedSample edited(file, [](json& data) {
            json days = json::array();
            for (auto day = data["days"].rbegin(); day != data["days"].rend(); ++day) {
                if (!day->at("date").get<std::string>().starts_with("2026-08")) days.push_back(*day);
            }
            data["days"] = days;
        });
        result = fixture.run("dental-report");
    }
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("verify\tpassed"), std::string::npos);
    const auto folder = fixture.lastRunFolder("dental-report");
    ASSERT_TRUE(folder && folder != before);
    const std::string markdown = quarntest::readFile(*folder / "리포트.md");
    EXPECT_TRUE(markdown.starts_with("# 2026년 9월 경영 리포트\n")) << markdown;
    EXPECT_NE(markdown.find("- 총매출: 4,611만원 (전월 자료 없음)\n"), std::string::npos) << markdown;
    EXPECT_EQ(fixture.strays(), "");
}

std::string failedInputName(const testing::TestParamInfo<FailedInput>& info) {
    return quarntest::scenarioTestName(info.param.scenario) + "_" + info.param.kind;
}

INSTANTIATE_TEST_SUITE_P(Reports, ScenarioFailedInputs, testing::ValuesIn(failedInputs()), failedInputName);

} // namespace
