// The report scenarios played end to end on the stand-ins' data folder with their sample file edited as a
// hostile user would: a record twice, a negative amount, an empty list. Each run fails its first step
// naming the file and the record, computes no figure, ends "verify failed" with exit 1, and writes no
// report. The sample file is written back as it was after each row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
};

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
    };
    return table;
}

// A sample file edited while the object lives; its bytes are written back when the scope ends.
class EditedSample {
  public:
    EditedSample(fs::path file, const std::function<void(json&)>& edit)
        : file_(std::move(file)), pristine_(quarntest::readFile(file_)) {
        auto data = json::parse(pristine_);
        edit(data);
        quarntest::writeFile(file_, data.dump(2));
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
        EditedSample edited(file, row.edit);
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

std::string failedInputName(const testing::TestParamInfo<FailedInput>& info) {
    return quarntest::scenarioTestName(info.param.scenario) + "_" + info.param.kind;
}

INSTANTIATE_TEST_SUITE_P(Reports, ScenarioFailedInputs, testing::ValuesIn(failedInputs()), failedInputName);

} // namespace
