#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Checks/MoneyCheck.h"
#include "VelCore/Flows/ConversationFlow.h"
#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "VelCore/Voice/voice-listening/ListeningTestSupport.h"
#include "common/RunProgram.h"

namespace {

using vel::ConversationRun;
using vel::NotePane;
using vel::StepStatus;
using FieldType = quarn::FieldSpec::FieldType;

// A recognizer that hears the lines given for its channel, all at its finish.
class ScriptedRecognizer : public vel::ChannelRecognizer {
  public:
    ScriptedRecognizer(int channel, UpdateHandler onUpdate, std::vector<std::string> lines)
        : channel_(channel), onUpdate_(std::move(onUpdate)), lines_(std::move(lines)) {}
    int channel() const override { return channel_; }
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    void finish(const quarn::CancelToken&) override {
        double at = 0;
        for (const auto& line : lines_) {
            onUpdate_(quarn::TranscriptUpdate{channel_, line, at, at + 1, true});
            at += 1;
        }
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::vector<std::string> lines_;
};

quarn::FieldSpec field(std::string name, std::string title, FieldType type,
                       std::optional<std::vector<quarn::FieldSpec>> columns = std::nullopt) {
    quarn::FieldSpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    spec.type = type;
    spec.columns = std::move(columns);
    return spec;
}

std::vector<quarn::FieldSpec> consultTemplate() {
    return {field("complaint", "주 증상", FieldType::text),
            field("cost", "예상 비용", FieldType::text),
            field("items", "항목", FieldType::table,
                  std::vector<quarn::FieldSpec>{field("what", "내용", FieldType::text),
                                                field("won", "금액", FieldType::text)}),
            field("cautions", "주의 사항", FieldType::list),
            field("insured", "보험", FieldType::boolean),
            field("visits", "내원 횟수", FieldType::number)};
}

class ConversationRunTest : public flowtest::FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        ::setenv("VEL_MUTE", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("VEL_MUTE");
        FlowTest::TearDown();
    }

    // A stereo recording `id` of the sample set "consults", with its known text when `truth` is given.
    void addRecording(const std::string& id, const std::string& title,
                      std::optional<vel::RecordingTruth> truth = std::nullopt) {
        vel::AudioScript script;
        script.id = id;
        script.title = title;
        script.layout = vel::AudioScript::Layout::stereo;
        script.leftLabel = "원장";
        script.rightLabel = "환자";
        catalog->scripts[id] = script;
        const auto folder = vel::AppPaths::samples() / "consults";
        std::filesystem::create_directories(folder);
        listeningtest::writeWav(folder / (id + ".m4a"),
                                {listeningtest::square(1600, 0.25f), listeningtest::square(1600, 0.5f)},
                                16000);
        if (truth) quarntest::writeFile(folder / (id + ".json"), nlohmann::json(*truth).dump());
    }

    std::shared_ptr<ConversationRun> makeRun(std::vector<std::string> recordings = {"consult-a"},
                                             vel::Pace pace = vel::Pace::fast,
                                             std::optional<double> maxErrorRate = std::nullopt) {
        vel::Scenario scenario;
        scenario.id = "t-consult";
        scenario.flow = vel::FlowKind::conversation;
        for (const char* title : {"준비", "받아쓰기", "상담 정리", "기록 저장"})
            scenario.steps.push_back({title, {}});
        vel::ConversationConfig config;
        config.sampleSet = "consults";
        config.recordings = std::move(recordings);
        config.noteTemplate = consultTemplate();
        config.instructions = "너는 치과 진료 기록을 돕는다.";
        config.liveMic = true;
        config.saveTitle = saveTitle;
        config.maxErrorRate = maxErrorRate;
        scenario.config = vel::FlowConfig(config);
        auto context = this->context();
        context.pace = pace;
        vel::ListeningOptions options;
        options.engine = [] {
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(
                quarn::AudioKit::makeBuffer({std::vector<float>(4096, 0.0f)}, 16000), 200));
        };
        options.recognizers = [this](int channel, bool, vel::ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(heardLock);
            return std::shared_ptr<vel::ChannelRecognizer>(
                std::make_shared<ScriptedRecognizer>(channel, std::move(onUpdate), heard[channel]));
        };
        return std::make_shared<ConversationRun>(scenario, config, context, options);
    }

    static void expectFailed(const ConversationRun& run, int step, const std::string& message) {
        const auto status = run.state().statusOf(step);
        EXPECT_EQ(status, StepStatus::failed(message)) << step;
    }

    static nlohmann::json answer(const nlohmann::json& note) { return {{"content", {note.dump()}}}; }

    std::mutex heardLock;
    std::map<int, std::vector<std::string>> heard{{0, {"어디가 불편하세요?"}}, {1, {"어금니가 시려요."}}};
    std::string saveTitle = "상담 기록";
};

TEST_F(ConversationRunTest, RecordingToSavedNote) {
    vel::RecordingTruth truth;
    truth.script = "consult-a";
    truth.seconds = 2;
    truth.turns = {{"원장", 0, 0, 1, "어디가 불편하세요?"}, {"환자", 1, 1, 2, "어금니가 시려요."}};
    addRecording("consult-a", "임플란트 상담", truth);
    serve(nlohmann::json::array({answer({{"complaint", "어금니 시림"},
                                         {"cost", "80만원"},
                                         {"items", {{{"what", "검사"}, {"won", "2만원"}}}},
                                         {"cautions", {"찬물 피하기"}},
                                         {"insured", true},
                                         {"visits", 3.0}})}));
    auto run = makeRun();
    ASSERT_EQ(run->recordings().get().size(), 1u);
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(0).error << "|" << run->state().statusOf(1).error
                               << "|" << run->state().statusOf(2).error << "|"
                               << run->state().statusOf(3).error;
    EXPECT_EQ(run->transcriptText(), "[원장] 어디가 불편하세요?\n[환자] 어금니가 시려요.");
    EXPECT_EQ(run->pane(), NotePane::pdf);

    const auto body = chatBodies().at(0);
    EXPECT_EQ(body.at("options").at("temperature").get<double>(), 0.2);
    EXPECT_EQ(lastUserText(body), ConversationRun::notePrompt(consultTemplate(), run->transcriptText()));

    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].filename(), "상담 기록.md");
    EXPECT_EQ(outputs[1].filename(), "상담 기록.pdf");
    EXPECT_EQ(run->pdf().get(), outputs[1]);
    const std::string markdown = readText(outputs[0]);
    EXPECT_EQ(markdown.rfind("# 상담 기록 — 임플란트 상담\n\n", 0), 0u);
    EXPECT_NE(markdown.find("\n\n---\n\n## 받아쓴 글\n\n[원장] 어디가 불편하세요?"), std::string::npos);

    const auto text =
        quarntest::runProgram("/usr/bin/pdftotext", {"-layout", outputs[1].string(), "-"}).standardOutput;
    size_t at = text.find("상담 기록 — 임플란트 상담");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char* expected : {"주 증상", "어금니 시림", "예상 비용", "항목", "내용", "검사", "주의 사항",
                                 "찬물 피하기", "보험", "예", "내원 횟수", "3", "받아쓴 글", "[환자]"}) {
        at = text.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(text.find("3.0"), std::string::npos);
    EXPECT_NE(text.find("Dravik · 이 Mac 안에서 만든 문서"), std::string::npos);

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines.front(), "받아쓰기 오류율 원장: 0.0%");
    EXPECT_EQ(verdict.lines.back(), "저장: 상담 기록.md, 상담 기록.pdf");

    // Saving again rewrites both files and lists each once.
    run->run(3);
    EXPECT_EQ(run->state().outputs().get().size(), 2u);
}

TEST_F(ConversationRunTest, NoRecordingFailsInRecordingModeOnly) {
    auto run = makeRun({"missing"});
    EXPECT_TRUE(run->recordings().get().empty());
    run->run(0);
    expectFailed(*run, 0, "녹음이 없다 — 먼저 준비하세요");
    run->setUseMic(true);
    run->run(0);
    EXPECT_EQ(run->state().statusOf(0), StepStatus::done());
}

TEST_F(ConversationRunTest, SelectionOutsideTheListIsNone) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun();
    for (int index : {-1, 1, 5}) {
        run->setSelected(index);
        EXPECT_FALSE(run->selectedRecording()) << index;
    }
    run->setSelected(0);
    EXPECT_TRUE(run->selectedRecording());
}

TEST_F(ConversationRunTest, LivePaceWithoutReadiedRecordingFails) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun({"consult-a"}, vel::Pace::live);
    run->run(1);
    expectFailed(*run, 1, "녹음 재생을 준비하지 않았다");
}

TEST_F(ConversationRunTest, MicDictationHearingNothingRecordsThenFails) {
    heard = {};
    auto run = makeRun({});
    run->setUseMic(true);
    run->run(0);
    auto stopper = std::thread([run] {
        while (!run->listening().isActive().get())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run->stop();
    });
    run->run(1);
    stopper.join();
    expectFailed(*run, 1, "들린 말이 없어요");
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "마이크 받아쓰기");
}

TEST_F(ConversationRunTest, ErrorRateLimit) {
    struct Case {
        std::optional<double> limit;
        std::string truth;
        std::string heard;
        std::string line;
        bool passes;
    };
    const std::vector<Case> cases{
        {std::nullopt, "가나다라마바사아자차", "가나다라마바사아자카", "10.0%", true},
        {std::nullopt, "가나다라마바사아자차", "가나다라마바사아카카", "20.0%", false},
        {0.2, "가나다라마바사아자차가나다라마바사아자차", "가나다라마바사아자차가나다라마바사카카카", "15.0%",
         true},
    };
    const nlohmann::json full = {{"complaint", "시림"},
                                 {"cost", "2만원"},
                                 {"items", {{{"what", "검사"}}}},
                                 {"cautions", {"찬물"}},
                                 {"visits", 1}};
    for (const Case& c : cases) {
        vel::RecordingTruth truth;
        truth.script = "consult-a";
        truth.seconds = 2;
        truth.turns = {{"원장", 0, 0, 1, c.truth}, {"환자", 1, 1, 2, "네"}};
        addRecording("consult-a", "임플란트 상담", truth);
        heard = {{0, {c.heard}}, {1, {"네"}}};
        serve(nlohmann::json::array({answer(full)}));
        auto run = makeRun({"consult-a"}, vel::Pace::fast, c.limit);
        for (int step = 0; step < 3; ++step)
            run->run(step);
        const auto verdict = run->verify();
        EXPECT_EQ(verdict.lines.at(0), "받아쓰기 오류율 원장: " + c.line) << c.heard;
        EXPECT_EQ(verdict.passed, c.passes) << c.heard << " " << testing::PrintToString(verdict.lines);
    }
}

TEST_F(ConversationRunTest, MarksSmallAmountsBesideAStatedTotalOnce) {
    const std::set<double> suspects =
        vel::MoneyCheck::sumSentences("검사 2만원, 치료 3만원, 모두 300만원입니다.");
    ASSERT_FALSE(suspects.empty());
    const auto note = quarn::JSONValue::object({{"cost", "검사 2만원 (확인 필요), 치료 3만원"},
                                                {"n", 3},
                                                {"list", quarn::JSONValue::array({"2만원"})}});
    const auto marked = ConversationRun::markAmounts(note, suspects);
    EXPECT_EQ(marked.get("cost")->text(), "검사 2만원 (확인 필요), 치료 3만원 (확인 필요)");
    EXPECT_EQ(marked.get("list")->at(0)->text(), "2만원 (확인 필요)");
    EXPECT_EQ(*marked.get("n"), quarn::JSONValue(3));
    EXPECT_TRUE(vel::MoneyCheck::sumSentences("검사 2만원, 치료 3만원입니다.").empty());
}

TEST_F(ConversationRunTest, SaveWithoutNoteWritesNothing) {
    addRecording("consult-a", "임플란트 상담");
    auto run = makeRun();
    run->run(3);
    expectFailed(*run, 3, "정리한 내용이 없다");
    EXPECT_TRUE(run->state().outputs().get().empty());
}

TEST_F(ConversationRunTest, TitleCannotLeaveTheRunFolder) {
    saveTitle = "../../x";
    addRecording("consult-a", "임플란트 상담");
    serve(nlohmann::json::array({answer({{"complaint", "시림"}})}));
    auto run = makeRun();
    run->setUseMic(false);
    for (int step = 0; step < 4; ++step)
        run->run(step);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 2u);
    const auto folder = run->state().outputFolder();
    for (const auto& output : outputs) {
        EXPECT_EQ(output.parent_path(), (folder / "x").parent_path());
        EXPECT_TRUE(std::filesystem::exists(output));
    }
}

TEST_F(ConversationRunTest, MissingAndMisshapenValuesDrawHeadingsOnly) {
    const auto bytes = ConversationRun::pdfDocument(
        "제목",
        quarn::JSONValue::object(
            {{"items", quarn::JSONValue::object({{"what", "하나"}})}, {"cautions", "문자열"}}),
        consultTemplate(), "");
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "a.pdf", bytes);
    const auto text =
        quarntest::runProgram("/usr/bin/pdftotext", {(dir / "a.pdf").string(), "-"}).standardOutput;
    for (const char* expected : {"제목", "주 증상", "항목", "내용", "금액", "주의 사항", "받아쓴 글"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("하나"), std::string::npos);
    EXPECT_EQ(text.find("문자열"), std::string::npos);
    const auto empty = ConversationRun::pdfDocument("빈 양식", quarn::JSONValue::object({}), {}, "말");
    EXPECT_FALSE(empty.empty());
}

} // namespace
