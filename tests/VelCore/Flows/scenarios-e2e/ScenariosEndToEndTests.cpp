// Every scenario of catalog/ played end to end, headless, against the stand-in engines: `dravikctl run
// --pace fast --all` on the data folder that scripts/stand-ins prepares (common/ScenarioFixture).
//
// One row a scenario: scenario id | files its run folder must hold | self-check passes. A flow that is
// not built yet plays as a pending run, whose every step ends in "아직 만들지 않은 flow: <kind>"; its rows
// say so with pending(id, kind). When a flow lands, each of its rows becomes one line, e.g.
//     pending("cafe-writing", "writing"),
// becomes
//     {"cafe-writing", {"writing.md"}, passes},
// naming the files (paths inside the run folder) the run must write; `fails` states a self-check that is
// meant to fail on the demo data. A built row passes when every step ends done, the files are there and
// `dravikctl run` prints "verify\tpassed" and exits 0 (or "failed" and exits 1 for `fails`); a row may
// also check what a file says. A scenario with a step only people take on (a consent's mark and signatures)
// names that step's failure instead: nobody is there headless, and nothing is saved unsigned. Every row
// also checks that nothing the run started is left running from inside the data folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/Eventually.h"
#include "common/ScenarioFixture.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    std::string scenario;
    // Paths inside the run folder that the run must have written.
    std::vector<std::string> files;
    bool selfCheckPasses = true;
    // The flow kind of a flow not built yet; empty for built ones.
    std::string pendingFlow{};
    // What the run folder's files must say, beyond being there.
    std::function<void(const fs::path& folder)> check{};
    // The failure of a step that only people take on (a mark, signatures), whom a headless run never has:
    // the run fails there, no later step is done and nothing is saved after it.
    std::string peopleOnly{};
};

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every caption of 자막.txt ("<Korean>\n  → <translation>" a line pair) has its English translation.
void captionsTranslated(const fs::path& folder) {
    std::istringstream lines(fileText(folder / "자막.txt"));
    size_t captions = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  → ")) continue;
        ++captions;
        const std::string translation = line.substr(std::string("  → ").size());
        EXPECT_NE(translation.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << "caption " << captions << " untranslated: " << translation;
        EXPECT_EQ(translation.find("스탠드인"), std::string::npos) << translation;
    }
    EXPECT_EQ(captions, 4u);
}

constexpr bool passes = true;
constexpr bool fails = false;

[[maybe_unused]] Row pending(const std::string& scenario, const std::string& flow) {
    return Row{scenario, {}, fails, flow};
}

// scenario id | files the run folder must hold | self-check passes
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"dental-call", {"통화-받아쓰기.txt", "통화-정리.md"}, passes},
        {"dental-consult", {"상담 기록.md", "상담 기록.pdf"}, passes},
        {"dental-insurance", {"대조-결과.md"}, passes},
        {"dental-tax-invoices", {"대조-결과.md"}, passes},
        {"dental-broadcast", {"방송.m4a"}, passes},
        {"dental-messenger", {"호출-3.m4a", "메신저-기록.txt"}, passes},
        {"dental-report", {"리포트.md", "리포트.pdf"}, passes},
        {"dental-attendance", {"리포트.md", "리포트.pdf"}, passes},
        {"dental-consent",
         {},
         fails,
         "",
         {},
         "시술 부위는 사람이 치아 그림에 직접 표시해야 해요 — 데모 창에서 표시하세요"},
        {"dental-redact", {"진료 확인서 (보험사 제출용)-가림.txt", "찾은-개인정보.md"}, passes},
        {"dental-agent", {"회계-대화.md"}, passes},
        {"dental-agent-cli", {"병원-CLI-기록.md"}, passes},
        {"dental-judge", {"판정-결과.md"}, passes},
        {"dental-crew", {"방송-설정.json", "방송-미리듣기.m4a", "협업-기록.txt"}, passes},
        {"cafe-report", {"리포트.md", "리포트.pdf"}, passes},
        {"dental-briefing", {"브리핑-한국어.txt", "브리핑-한국어.m4a"}, passes},
        {"cafe-menu", {"번역.md", "카페 온도 메뉴.pdf"}, passes},
        {"cafe-poster", {"그림-1.png", "그림-2.png", "포스터.png"}, passes},
        {"cafe-product", {"홍보-글.md"}, passes},
        {"cafe-space", {"사진-설명.md"}, passes},
        {"cafe-reviews", {"이번 주 리뷰 요약.md", "리뷰별 답글.md"}, passes},
        {"cafe-voice", {"답.m4a", "대화.txt"}, passes},
        {"cafe-writing", {"글쓰기-결과.md"}, passes},
        {"academy-feedback",
         {"반 전체 총평.md", "학생별 피드백.md", "반 전체 총평-en.md", "반 전체 총평-vi.md"},
         passes},
        {"academy-rag", {"검색-시험.md"}, passes},
        {"academy-mydocs", {}, passes},
        {"academy-report", {"리포트.md", "리포트.pdf"}, passes},
        {"academy-live", {"자막.txt"}, passes, "", captionsTranslated},
        {"academy-compare", {"모델-답.md"}, passes},
        {"sales-weekly", {"주간 업무 보고.md", "다음 주 할 일.json", "주간 업무 보고-en.md"}, passes},
        {"sales-receipts", {"대조-결과.md"}, passes},
        {"sales-review", {"계약서-검토.md"}, passes},
        {"sales-ocr", {"문서-인식.md", "표-1.csv"}, passes},
        {"sales-ppe", {"보호구-점검.md"}, passes},
        {"sales-tbm",
         {"브리핑-한국어.txt", "브리핑-vi.txt", "브리핑-en.txt", "브리핑-한국어.m4a", "브리핑-vi.m4a",
          "브리핑-en.m4a"},
         passes},
        {"sales-translate", {"번역.md"}, passes},
    };
    return table;
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.scenario;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

class ScenariosEndToEnd : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override { ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder"; }

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_P(ScenariosEndToEnd, PlaysThrough) {
    const Row& row = GetParam();
    auto before = fixture.lastRunFolder(row.scenario);
    auto result = fixture.run(row.scenario);
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);

    if (!row.pendingFlow.empty()) {
        EXPECT_EQ(result.exitCode, 1);
        const std::string failure = "\tfailed: 아직 만들지 않은 flow: " + row.pendingFlow + "\n";
        EXPECT_GE(count(out, failure), 1u);
        EXPECT_EQ(count(out, failure), count(out, "\nstep ") + (out.starts_with("step ") ? 1 : 0));
        EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    } else if (!row.peopleOnly.empty()) {
        EXPECT_EQ(result.exitCode, 1);
        const size_t failed = out.find("\tfailed: ");
        ASSERT_NE(failed, std::string::npos);
        EXPECT_EQ(out.substr(failed, out.find('\n', failed) - failed), "\tfailed: " + row.peopleOnly);
        EXPECT_EQ(out.find("\tdone\n", failed), std::string::npos) << "no later step is done";
        EXPECT_EQ(out.find("\noutput "), std::string::npos) << "nothing is saved";
        EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    } else {
        // A self-check that fails is a failed run too.
        EXPECT_EQ(result.exitCode, row.selfCheckPasses ? 0 : 1);
        // A failed step reads "\tfailed: <why>"; "verify\tfailed" is the self-check's line.
        EXPECT_EQ(out.find("\tfailed:"), std::string::npos);
        EXPECT_NE(out.find(row.selfCheckPasses ? "verify\tpassed\n" : "verify\tfailed\n"), std::string::npos);
        // A run that saves no file (a question answered on screen only) has no run folder to check.
        auto folder = fixture.lastRunFolder(row.scenario);
        if (!row.files.empty()) {
            ASSERT_TRUE(folder && folder != before) << "no new run folder under outputs/" << row.scenario;
        }
        for (const auto& file : row.files)
            EXPECT_TRUE(fs::is_regular_file(*folder / file)) << (*folder / file);
        if (row.check && folder) row.check(*folder);
    }
    // A fast run waits for nobody, so it never says it does (nor what to do about it).
    EXPECT_EQ(result.standardError.find("기다린다"), std::string::npos);
    // The session stopped the server it started and every worker; nothing runs from the data folder.
    EXPECT_EQ(fixture.strays(), "");
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
    return quarntest::scenarioTestName(info.param.scenario);
}

INSTANTIATE_TEST_SUITE_P(Catalog, ScenariosEndToEnd, testing::ValuesIn(rows()), rowName);

// A live call on the first guide: the AI speaks for the clinic and the caller is the patient, in the
// transcript and in the note's transcript; the self-check passes (the guide's purpose is a note option).
TEST(ScenariosLiveCall, TheAIsLinesAreTheClinicsAndTheCallersThePatients) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    auto result = fixture.dravikctl({"run", "--data", fixture.data().string(), "--scenario", "dental-call",
                                     "--pace", "fast", "--all", "--call-mode", "live", "--call-guide", "0"});
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("verify\tpassed\n"), std::string::npos);
    auto folder = fixture.lastRunFolder("dental-call");
    ASSERT_TRUE(folder);
    const std::string heard = fileText(*folder / "통화-받아쓰기.txt");
    EXPECT_TRUE(heard.starts_with("[rarir 치과] 네, rarir 치과입니다")) << heard;
    EXPECT_NE(heard.find("\n[환자] 안녕하세요"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("[환자] 네, rarir 치과입니다"), std::string::npos) << heard;
    EXPECT_NE(fileText(*folder / "통화-정리.md").find("[rarir 치과] 네, rarir 치과입니다"),
              std::string::npos);
    EXPECT_EQ(fixture.strays(), "");
}

// At live pace a step that goes on only with a person's own input (the crew's approval, the consent's mark,
// the presenter's judgement) cannot go on headless: the tool says what it waits for, and an interrupt ends it
// with 128 + SIGINT.
struct WaitRow {
    std::string scenario;
    std::string said;
};

void PrintTo(const WaitRow& row, std::ostream* os) {
    *os << row.scenario;
}

class ScenariosWaitingForAPerson : public testing::TestWithParam<WaitRow> {};

TEST_P(ScenariosWaitingForAPerson, ALivePaceRunSaysWhatItWaitsForAndEndsOnAnInterrupt) {
    const WaitRow& row = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarn::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : fixture.environment())
        environment[name] = value;
    quarn::ChildProcess::Options options;
    options.environment = environment;
    quarn::ChildProcess tool(
        "dravikctl", fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
        {"run", "--data", fixture.data().string(), "--scenario", row.scenario, "--trust", fixture.trust()},
        options);
    std::mutex lock;
    std::string lines;
    tool.start([&](const std::string& line) {
        std::lock_guard guard(lock);
        lines += line + "\n";
    });
    auto said = [&] {
        std::lock_guard guard(lock);
        return lines;
    };
    bool waiting = false;
    for (int round = 0; round < 6000 && !waiting && tool.isRunning(); ++round) {
        waiting = said().find(row.said) != std::string::npos;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting) << said();
    ::kill(tool.pid(), SIGINT);
    EXPECT_EQ(tool.waitForExit(quarn::CancelToken()), 130) << said();
    EXPECT_EQ(fixture.strays(), "");
}

const WaitRow waitRows[] = {
    {"dental-crew", "윤재혁 원장님 승인을 기다린다"},
    {"dental-consent",
     "dravikctl: 시술 부위 표시를 기다립니다 — 데모 창에서만 할 수 있으니 Ctrl-C로 끝내세요\n"},
    {"dental-judge", "dravikctl: 판정을 기다립니다 — 숫자 키나 버튼으로 고르세요 — 데모 창에서만 할 수 "
                     "있으니 Ctrl-C로 끝내세요\n"},
};

INSTANTIATE_TEST_SUITE_P(Catalog, ScenariosWaitingForAPerson, testing::ValuesIn(waitRows),
                         [](const testing::TestParamInfo<WaitRow>& info) {
                             return quarntest::scenarioTestName(info.param.scenario);
                         });

// Ctrl+C while an answer streams: the tool ends the server first, so the request breaks; that is the
// signal's doing, not the engine's. The tool says so and exits with 128 + SIGINT.
TEST(ScenariosInterrupt, AnInterruptWhileAnAnswerStreamsIsReportedAsTheSignal) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarn::Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : fixture.environment())
        environment[name] = value;
    quarn::ChildProcess::Options options;
    options.environment = environment;
    quarn::ChildProcess tool("dravikctl", fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                             {"run", "--data", fixture.data().string(), "--scenario", "cafe-writing",
                              "--pace", "fast", "--all", "--trust", fixture.trust()},
                             options);
    std::mutex lock;
    std::string lines;
    tool.start([&](const std::string& line) {
        std::lock_guard guard(lock);
        lines += line + "\n";
    });
    // The stand-in server records each request: the first chat request means an answer is on its way.
    httplib::Client server("127.0.0.1", quarn::OllamaClient::port);
    server.set_connection_timeout(1);
    auto asked = [&] {
        auto reply = server.Get("/fake/requests");
        if (!reply || reply->status != 200) return false;
        auto requests = nlohmann::json::parse(reply->body, nullptr, false);
        if (!requests.is_array()) return false;
        for (const auto& request : requests)
            if (request.value("path", "") == "/api/chat") return true;
        return false;
    };
    bool streaming = false;
    for (int round = 0; round < 6000 && !streaming && tool.isRunning(); ++round) {
        streaming = asked();
        if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(streaming);
    ::kill(tool.pid(), SIGINT);
    const int status = tool.waitForExit(quarn::CancelToken());
    std::lock_guard guard(lock);
    EXPECT_EQ(status, 130) << lines;
    EXPECT_NE(lines.find("dravikctl: stopped by signal 2"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("응답하지 않"), std::string::npos) << lines;
    EXPECT_EQ(fixture.strays(), "");
}

// A scenario added to the catalog gets its row here.
// The stand-in voice and image runtimes are on disk, but nothing declares the engines built on MLX present,
// as in a release program: the scenarios that need them cannot run here, so none of their steps starts and
// the run names the reason alone.
TEST(ScenariosPlatform, EnginesOnDiskDoNotRunWhereThePlatformCannot) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "");
    for (const char* scenario :
         {"dental-call", "dental-consult", "cafe-voice", "academy-live", "cafe-poster", "dental-broadcast",
          "dental-messenger", "dental-briefing", "dental-crew", "sales-tbm"}) {
        const auto result = fixture.run(scenario, {{"QUARN_STAND_IN_MLX", ""}});
        const std::string said = result.standardOutput + result.standardError;
        EXPECT_EQ(result.exitCode, 1) << scenario << "\n" << said;
        EXPECT_EQ(result.standardOutput, "") << scenario;
        EXPECT_TRUE(result.standardError.starts_with("dravikctl: " + std::string(scenario) +
                                                     ": 이 컴퓨터에서 불가 — 이 컴퓨터에서는 "))
            << said;
        EXPECT_NE(
            result.standardError.find("(Apple silicon 전용) — 이 컴퓨터에서 되는 다른 시나리오를 실행하세요"),
            std::string::npos)
            << said;
    }
}

// Runs of one core folder share its model server: the later runs start while the first one's server is up,
// every run ends with its self-check passed (none finds the server stopped under it by another's end), and
// nothing is left running after the last.
class ScenariosConcurrent : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ScenariosConcurrent, ShareOneServerAndLeaveNothingRunning) {
    const auto& scenarios = GetParam();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path servers = fixture.core() / "state" / "ollama-servers.json";
    auto serverRecorded = [&] {
        std::ifstream in(servers);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"pid\"") != std::string::npos;
    };
    std::vector<std::future<quarntest::ProgramResult>> runs;
    runs.push_back(std::async(std::launch::async, [&] { return fixture.run(scenarios.front()); }));
    // The others start once the first run's server is up, and end at their own pace around its end.
    ASSERT_TRUE(quarntest::eventually(serverRecorded)) << "the first run never started a server";
    for (size_t index = 1; index < scenarios.size(); ++index)
        runs.push_back(std::async(std::launch::async, [&, index] { return fixture.run(scenarios[index]); }));
    for (size_t index = 0; index < runs.size(); ++index) {
        const auto result = runs[index].get();
        SCOPED_TRACE(scenarios[index] + "\n" + result.standardOutput + result.standardError);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput.find("\tfailed:"), std::string::npos);
        EXPECT_NE(result.standardOutput.find("verify\tpassed\n"), std::string::npos);
    }
    EXPECT_EQ(fixture.strays(), "") << "the last run stopped the shared server";
}

INSTANTIATE_TEST_SUITE_P(Runs, ScenariosConcurrent,
                         testing::Values(std::vector<std::string>{"cafe-writing", "dental-report"},
                                         std::vector<std::string>{"cafe-writing", "dental-report",
                                                                  "sales-weekly"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return std::to_string(info.param.size()) + "_runs";
                         });

TEST(ScenariosTable, HasOneRowForEveryScenarioOfTheCatalog) {
    std::set<std::string> listed;
    for (const auto& row : rows())
        EXPECT_TRUE(listed.insert(row.scenario).second) << "two rows for " << row.scenario;
    EXPECT_EQ(listed, quarntest::catalogScenarioIDs());
}

// The stand-ins' data folder holds everything each scenario needs: `prepare status` ends with one line a
// scenario, "ID<TAB>준비됨" (with " · 대체 사용" where a stand-in engine serves a platform one).
TEST(ScenariosTable, PrepareStatusShowsEveryScenarioReady) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    auto result = fixture.dravikctl({"prepare", "status", "--catalog", fixture.catalogRoot().string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    std::map<std::string, std::string> readiness;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) readiness[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const auto& row : rows()) {
        auto found = readiness.find(row.scenario);
        ASSERT_NE(found, readiness.end()) << row.scenario << "\n" << result.standardOutput;
        EXPECT_TRUE(found->second.starts_with("준비됨")) << row.scenario << ": " << found->second;
    }
}

} // namespace
