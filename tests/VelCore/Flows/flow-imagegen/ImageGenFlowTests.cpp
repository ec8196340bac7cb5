// The picture run: prompt and copy writing with the refusal fallback, copy lines that invent no offers,
// pictures drawn by the stand-in generator, the poster and its staleness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Flows/ImageGenFlow.h"
#include "common/FakeEngine.h"
#include "common/RunProgram.h"

namespace {

namespace fs = std::filesystem;
using quarntest::FakeEngine;
using vel::ImageGenRun;

// An engine named `id` whose one turn ends in `error`, or answers `text`.
std::shared_ptr<FakeEngine> engineOf(const std::string& id, const std::string& title,
                                     std::exception_ptr error = nullptr, const std::string& text = "") {
    // An error replaces the whole turn, so `text` is then ignored and no piece of an answer comes
    // before the failure. The engine gets a single turn, yet the tests ask the refusing `first`
    // several times and count on the same refusal again.
    FakeEngine::Turn turn = FakeEngine::answer({text});
    if (error) turn = FakeEngine::Turn{{}, error};
    auto engine = std::make_shared<FakeEngine>(std::vector<FakeEngine::Turn>{turn});
    engine->engineLabel = {id, title, "test", quarn::EngineLabel::Kind::ollama};
    return engine;
}

std::exception_ptr refusal(const std::string& text) {
    // The second argument `true` is what makes this a refusal: the tests build ordinary failures
    // from the same type without it, and those are not handed to the second engine.
    return std::make_exception_ptr(quarn::QuarnError(text, true));
}

std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return quarn::QuarnError::describe(error);
    }
    // A marker text instead of an empty one, so an action that wrongly succeeds shows up as a
    // readable mismatch in the comparison.
    return "(no failure)";
}

const quarn::TextRequest someRequest =
    quarn::TextRequest::fromPrompt(std::string("sys"), "요청", {}, 0.4, std::nullopt);

TEST(ImageGenPrompt, ARefusalHandsTheRequestToADistinctSecondEngine) {
    auto first = engineOf("apple.fm", "Apple", refusal("안전 기준에 걸렸다"));
    auto second = engineOf("ollama.main", "Qwen", nullptr, "\"  A latte on a table  ”\n");
    const auto written = ImageGenRun::writePrompt(someRequest, *first, *second);
    EXPECT_EQ(written.engine.id, "ollama.main");
    ASSERT_TRUE(written.refused);
    EXPECT_EQ(written.refused->title, "Apple");
    // The answer opens with a straight quote and ends with a curly one and a line break. The
    // quotes and the break go, while the two spaces inside them on either side stay.
    EXPECT_EQ(ImageGenRun::promptText(written.text), "  A latte on a table  ");
    EXPECT_EQ(ImageGenRun::promptNoteOf(written), "Apple가 안전 기준으로 거절해 Qwen가 대신 썼어요");
    EXPECT_EQ(ImageGenRun::promptCallText(written), "영어 그림 프롬프트 (Apple 거절 → 대신)");

    // The same engine behind both roles: the refusal stands and nothing more is asked.
    auto same = engineOf("apple.fm", "Apple", nullptr, "unused");
    // `same` is a separate object carrying the same id and title as `first`, so the two are
    // matched by their label, not by address.
    EXPECT_EQ(failureText([&] { ImageGenRun::writePrompt(someRequest, *first, *same); }),
              "안전 기준에 걸렸다");
    EXPECT_TRUE(same->requests().empty());

    // A failure that is no refusal is never handed on.
    auto broken = engineOf("apple.fm", "Apple", std::make_exception_ptr(quarn::QuarnError("연결이 끊겼다")));
    auto spare = engineOf("ollama.main", "Qwen", nullptr, "unused");
    EXPECT_EQ(failureText([&] { ImageGenRun::writePrompt(someRequest, *broken, *spare); }), "연결이 끊겼다");
    EXPECT_TRUE(spare->requests().empty());

    // Both fail: one sentence naming both.
    auto failing =
        engineOf("ollama.main", "Qwen", std::make_exception_ptr(quarn::QuarnError("서버가 답하지 않았다")));
    // The two texts are joined grammatically: the first failure's ending "걸렸다" turns into "걸렸고"
    // before the second engine's title and its own failure follow.
    EXPECT_EQ(failureText([&] { ImageGenRun::writePrompt(someRequest, *first, *failing); }),
              "영어 그림 프롬프트: 안전 기준에 걸렸고, 대신 맡은 Qwen도 실패했다 — 서버가 답하지 않았다");
}

TEST(ImageGenCopy, TheCopyWritingFallsBackOnARefusalOnly) {
    auto first = engineOf("apple.fm", "Apple", refusal("거절했다"));
    auto second =
        engineOf("ollama.main", "Qwen", nullptr, R"({"headline":"봄 딸기","subline":"새로 나왔어요"})");
    const auto written = ImageGenRun::writeCopy(someRequest, *first, *second);
    EXPECT_EQ(written.engine.id, "ollama.main");
    EXPECT_EQ(written.value["headline"]->text(), "봄 딸기");
    EXPECT_EQ(ImageGenRun::copyNoteOf(written), "Apple가 거절해 Qwen가 쓴 문구");
    auto failing =
        engineOf("ollama.main", "Qwen", std::make_exception_ptr(quarn::QuarnError("형식이 틀렸다")));
    // With both engines failing, the copy passes on the second failure's text alone, where the
    // prompt joined the two into one sentence.
    EXPECT_EQ(failureText([&] { ImageGenRun::writeCopy(someRequest, *first, *failing); }), "형식이 틀렸다");
}

TEST(ImageGenCopy, LinesThatInventNumbersOrOffersAreDropped) {
    const std::string spring = "봄 딸기 라떼 출시, 5월 31일까지 10% 할인";
    // Numbers are matched whole and with their unit: against "5월 31일까지 10%", "3%" and "1일" count
    // as invented although their digits occur inside 31. "1+1" is an offer even when the request
    // says 1잔, and 5,000원 is not covered by 5,000잔. A word like 무료 passes once the request has it.
    struct Case {
        std::string line;
        std::string request;
        bool invents;
    } cases[] = {
        {"지금 20% 할인", spring, true},
        {"5월 한정 10% 할인", spring, false},
        {"3% 할인", spring, true},
        {"1일 한정", spring, true},
        {"딸기 라떼 4,500원", "딸기 라떼 4,500원", false},
        {"딸기 라떼 4,500원", "봄 딸기 라떼", true},
        {"1+1 이벤트", "라떼 1잔", true},
        {"쿠폰 드려요", "라떼", true},
        {"무료 시음", "무료 시음회", false},
        {"Ⅻ월의 라떼", "라떼", true},
        {"따뜻한 한 잔", "라떼", false},
        // Only an amount is a price: "원" inside a word is not.
        {"원두 향이 좋아요", "봄 딸기 라떼", false},
        {"공원 앞 카페", "봄 딸기 라떼", false},
        {"오늘만 5천 원", "봄 딸기 라떼", true},
        {"라떼 5,000원", "라떼 5,000잔 판매 기념", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.line + " / " + each.request);
        EXPECT_EQ(ImageGenRun::inventsFacts(each.line, each.request), each.invents);
    }
}

TEST(ImageGenCopy, CopyLinesSplitTrimAndDrop) {
    const auto answer = *quarn::JSONValue::parse(
        R"({"headline":"봄\\n딸기","subline":" “5월 한정” \n\"\"\n'지금 20% 할인'","footer":"x","empty":"\"”'"})");
    const std::string request = "봄 딸기 라떼 출시, 5월 31일까지 10% 할인";
    // In the raw string `\\n` decodes to a backslash and an n, which copyLines turns into a real
    // line break.
    EXPECT_EQ(ImageGenRun::copyLines(answer, "headline", request), "봄\n딸기");
    // Three lines go in. The first loses its spaces and curly quotes, the second is only quotes
    // and drops out as empty, and the third goes because its 20 is not in the request.
    EXPECT_EQ(ImageGenRun::copyLines(answer, "subline", request), "5월 한정");
    // Only quote marks are given, so nothing remains after trimming; that reads the same as a
    // missing key.
    EXPECT_EQ(ImageGenRun::copyLines(answer, "empty", request), std::nullopt);
    EXPECT_EQ(ImageGenRun::copyLines(answer, "missing", request), std::nullopt);
}

vel::Scenario posterScenario(const vel::ImageGenConfig& config) {
    vel::Scenario scenario;
    scenario.id = "t.poster";
    scenario.title = "포스터";
    scenario.flow = vel::FlowKind::imagegen;
    // Tests call steps by index into this list: 0 request, 1 pictures and copy, 2 poster.
    scenario.steps = {{"요청", ""}, {"그림", ""}, {"포스터", ""}};
    scenario.config = config;
    return scenario;
}

vel::ImageGenConfig posterConfig() {
    vel::ImageGenConfig config;
    // The preset's second text becomes the run's starting request. Its 5, 31 and 10 are the
    // numbers that model copy may repeat without being dropped.
    config.presets = {{"봄", "봄 딸기 라떼 출시, 5월 31일까지 10% 할인"}};
    config.poster = vel::ImageGenConfig::Poster{"기본 제목", "기본 한 줄", "카페 온도"};
    return config;
}

// A core folder whose image tool is the stand-in generator, and the stand-in model server.
class ImageGenRunTest : public flowtest::FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        ::setenv("QUARNCORE_HOME", (folder.path() / "core").c_str(), 1);
        // Paths are asked for after QUARNCORE_HOME points into the test's folder; asked earlier,
        // they would not lead there.
        const fs::path bin = quarn::ImageRuntime::executableURL().parent_path();
        fs::create_directories(bin);
        fs::copy_file("/bin/true", bin / "python", fs::copy_options::overwrite_existing);
        std::ofstream(quarn::PythonRuntime::readyMarker(quarn::PythonEnvironment::mflux))
            << quarn::PythonRuntime::stamp(quarn::PythonEnvironment::mflux);
        fs::copy_file(quarntest::builtTool("fake-mflux"), quarn::ImageRuntime::executableURL(),
                      fs::copy_options::overwrite_existing);
        fs::create_directories(quarn::ImageRuntime::modelFolder());
        std::ofstream(quarn::ImageRuntime::modelFolder() / ".complete") << "{}";
        // A fatal failure here keeps the test body from running, so a marker or tool that is not
        // accepted shows up at once and not as a failed drawing.
        ASSERT_TRUE(quarn::ImageRuntime::isReady());
    }
    void TearDown() override {
        ::unsetenv("QUARNCORE_HOME");
        FlowTest::TearDown();
    }

    std::shared_ptr<ImageGenRun> makeRun(vel::ImageGenConfig config = posterConfig()) {
        auto made = context();
        // The hook captures the fixture, so a run must not outlive its test.
        made.beforeDrawing = [this] { ++roomMade; };
        return std::make_shared<ImageGenRun>(posterScenario(config), config, made);
    }
    // The answers of the prompt and the copy, in turn.
    void serveWriting(const std::string& prompt, const nlohmann::json& copy) {
        // The order matters: the first reply goes to the prompt, the second to the copy, which
        // travels as JSON text.
        serve(nlohmann::json::array({{{"content", {prompt}}}, {{"content", {copy.dump()}}}}));
    }
    std::vector<std::string> generatorArguments() const {
        // The generator leaves its arguments beside itself. After two pictures this holds the
        // second call's, which is why the tests expect seed 29 and not 11.
        std::ifstream in(quarn::ImageRuntime::executableURL().parent_path() / "argv.json");
        return nlohmann::json::parse(in).get<std::vector<std::string>>();
    }
    static std::string argumentAfter(const std::vector<std::string>& arguments, const std::string& name) {
        // Stopping one short keeps a name in last place from reading past the end, and an empty
        // list skips the loop. The first match wins.
        for (size_t index = 0; index + 1 < arguments.size(); ++index) {
            if (arguments[index] == name) return arguments[index + 1];
        }
        return "";
    }
    static void settle() {
        // An empty task run with sync returns after the tasks queued before it, so posted updates
        // have been applied. The cast throws if the main queue is of another type.
        dynamic_cast<quarn::ThreadMainQueue&>(flowtest::mainQueue()).sync([] {});
    }

    int roomMade = 0;
};

TEST_F(ImageGenRunTest, DrawsTwoPicturesAndLaysThePoster) {
    serveWriting("\"A strawberry latte, soft light\"",
                 {{"headline", "봄 딸기 라떼"}, {"subline", "지금 20% 할인"}});
    auto run = makeRun();
    ASSERT_TRUE(run->runAll()) << run->state().status().get()[1].error;

    EXPECT_EQ(run->prompt().get(), "A strawberry latte, soft light");
    EXPECT_EQ(run->promptNote().get(), "m:1가 쓴 영어 프롬프트");
    const auto copy = run->copy().get();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->headline, "봄 딸기 라떼");
    // The model's "20% 할인" is not in the request, so the line is dropped and the default takes its
    // place; the headline, with no number, stays.
    EXPECT_EQ(copy->subline, "기본 한 줄");
    EXPECT_EQ(copy->footer, "카페 온도");
    EXPECT_EQ(run->copyNote().get(), "m:1가 요청을 보고 쓴 문구");
    // The hook runs once for the pair of pictures, not once per picture.
    EXPECT_EQ(roomMade, 1);
    EXPECT_EQ(run->engineName().get(), "FLUX.2 Klein 4B · MLX");
    EXPECT_FALSE(run->drawing().get());
    EXPECT_FALSE(run->progress().get());

    const auto images = run->images().get();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].filename(), "그림-1.png");
    EXPECT_EQ(images[1].filename(), "그림-2.png");
    const auto arguments = generatorArguments();
    EXPECT_EQ(argumentAfter(arguments, "--seed"), "29");
    EXPECT_EQ(argumentAfter(arguments, "--steps"), "4");
    EXPECT_EQ(argumentAfter(arguments, "--width"), "1024");
    EXPECT_EQ(argumentAfter(arguments, "--height"), "768");
    EXPECT_EQ(argumentAfter(arguments, "--prompt"), "A strawberry latte, soft light");

    std::vector<std::string> logged;
    for (const auto& call : run->state().calls().get())
        logged.push_back(call.label.id + " " + call.what);
    EXPECT_EQ(logged, (std::vector<std::string>{"ollama.m:1 영어 그림 프롬프트", "ollama.m:1 포스터 문구",
                                                "image.FLUX.2 Klein 4B · MLX 그림 1",
                                                "image.FLUX.2 Klein 4B · MLX 그림 2"}))
        << testing::PrintToString(logged);

    const auto poster = run->poster().get();
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->filename(), "포스터.png");
    const auto picture = quarn::OCREngine::loadImage(*poster);
    EXPECT_EQ(picture.width, 1080);
    EXPECT_EQ(picture.height, 1350);
    EXPECT_EQ(run->posterVersion().get(), 1);
    EXPECT_EQ(run->statusLine(), "그림 2장 · 포스터 완성");
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines.back(), "문구: 봄 딸기 라떼 / 기본 한 줄 / 카페 온도");

    // Edited copy and another picture make the poster stale; laying it again clears that.
    EXPECT_FALSE(run->posterIsStale());
    auto edited = *copy;
    edited.headline += "!";
    run->setCopy(edited);
    EXPECT_TRUE(run->posterIsStale());
    run->setCopy(*copy);
    // Staleness compares content with what was posted: putting the old copy back clears it without
    // a new poster.
    EXPECT_FALSE(run->posterIsStale());
    run->setChosen(1);
    EXPECT_TRUE(run->posterIsStale());
    run->renderPosterIfNeeded();
    EXPECT_FALSE(run->posterIsStale());
    EXPECT_EQ(run->posterVersion().get(), 2);
    EXPECT_EQ(run->postedPicture().get(), 1);

    // Step 0 clears the results but keeps the choice.
    run->run(0);
    EXPECT_TRUE(run->images().get().empty());
    EXPECT_FALSE(run->poster().get());
    EXPECT_FALSE(run->copy().get());
    EXPECT_EQ(run->chosen().get(), 1);
}

TEST_F(ImageGenRunTest, AChosenPictureOutOfRangeMakesNoPosterAndFailsTheCheck) {
    serveWriting("A latte", {{"headline", "봄"}, {"subline", "라떼"}});
    auto run = makeRun();
    run->run(0);
    run->run(1);
    run->setChosen(5);
    // Index 5 is accepted when set although two pictures exist; the range is checked when the
    // poster is laid.
    run->run(2);
    EXPECT_EQ(run->state().status().get()[2].error, "포스터에 쓸 그림이 없다 — 먼저 그림을 그리세요");
    EXPECT_FALSE(run->poster().get());
    EXPECT_FALSE(run->verify().passed);
    EXPECT_EQ(run->verify().lines.size(), 2u);
}

TEST_F(ImageGenRunTest, AFailedSecondPictureKeepsTheFirst) {
    serveWriting("A latte", {{"headline", "봄"}, {"subline", "라떼"}});
    auto run = makeRun();
    // The second picture's file cannot be written: a folder stands in its place.
    fs::create_directories(run->state().outputFolder() / "그림-2.png");
    run->run(1);
    const auto status = run->state().status().get()[1];
    EXPECT_EQ(status.kind, vel::StepStatus::Kind::failed);
    EXPECT_EQ(run->images().get().size(), 1u);
    EXPECT_FALSE(run->drawing().get());
    EXPECT_FALSE(run->progress().get());
    // One picture is held, yet that does not count as drawn.
    EXPECT_FALSE(run->hasDrawn());
}

TEST_F(ImageGenRunTest, APictureThatDoesNotDecodeFailsThePoster) {
    serveWriting("A latte", {{"headline", "봄"}, {"subline", "라떼"}});
    auto run = makeRun();
    run->run(1);
    ASSERT_EQ(run->images().get().size(), 2u);
    // The temporary stream closes at the end of the statement, so the broken content is on disk
    // before the poster step reads it. Picture 0 is the choice by default, hence the file name in
    // the error.
    std::ofstream(run->images().get()[0], std::ios::trunc) << "그림이 아니다";
    run->run(2);
    EXPECT_EQ(run->state().status().get()[2].error, "이미지를 열지 못했다: 그림-1.png");
    EXPECT_FALSE(run->poster().get());
    EXPECT_EQ(run->posterVersion().get(), 0);
}

TEST_F(ImageGenRunTest, ARequestWithControlCharactersReachesTheGeneratorAsOneArgument) {
    // Without a script the stand-in server echoes the request, so the prompt carries it unchanged.
    const std::string request = "라떼\x01 --seed 1; rm -rf / `x`\tand $(y)";
    serve(nlohmann::json::array());
    // No poster in this config: no copy is written, and the status line below ends at the
    // pictures.
    vel::ImageGenConfig config;
    auto run = makeRun(config);
    run->setRequest(request);
    run->run(1);
    ASSERT_TRUE(run->state().status().get()[1].isDone()) << run->state().status().get()[1].error;
    const auto arguments = generatorArguments();
    // What the model wrote back loses its control characters before it is used; the rest is one argument.
    EXPECT_EQ(argumentAfter(arguments, "--prompt"),
              quarn::AnswerText::cleaned(std::string(ImageGenRun::promptLead) + request));
    // The request's own "--seed 1" stays inside the prompt argument; the real option still holds
    // the second picture's seed.
    EXPECT_EQ(argumentAfter(arguments, "--seed"), "29");
    EXPECT_FALSE(run->copy().get());
    EXPECT_EQ(run->statusLine(), "그림 2장 완성");
}

TEST_F(ImageGenRunTest, TheCopyFallsBackToTheDefaultWhenTheModelFails) {
    serve(nlohmann::json::array({{{"content", {"A latte"}}}, {{"error", "모델이 멈췄다"}}}));
    auto run = makeRun();
    run->run(1);
    EXPECT_EQ(run->copy().get(), posterConfig().poster);
    EXPECT_TRUE(run->copyNote().get().starts_with("문구를 쓰지 못해 기본 문구를 얹어요 — "))
        << run->copyNote().get();
    // This is filled when a poster is laid, and step 2 has not run.
    EXPECT_FALSE(run->postedCopy().get());
}

TEST_F(ImageGenRunTest, ALateProgressReportOfAnEarlierPictureIsDropped) {
    auto run = makeRun();
    run->startDrawing(1);
    run->reportProgress(3, 4, 0);
    // Needed for the negative check too: without it the progress could be empty just because the
    // update had not run yet.
    settle();
    EXPECT_FALSE(run->progress().get());
    run->reportProgress(2, 4, 1);
    settle();
    EXPECT_EQ(run->progress().get(), std::make_pair(2, 4));
    EXPECT_EQ(run->statusLine(), "그림 2/2 그리는 중 · 4단계 중 2단계");
    run->finishDrawing();
    // The picture number still matches, but drawing has ended, so this report is dropped as well.
    run->reportProgress(4, 4, 1);
    settle();
    EXPECT_FALSE(run->progress().get());
}

TEST_F(ImageGenRunTest, RenderPosterIfNeededWaitsWhileAStepRuns) {
    serveWriting("A latte", {{"headline", "봄"}, {"subline", "라떼"}});
    auto run = makeRun();
    ASSERT_TRUE(run->runAll());
    ASSERT_EQ(run->posterVersion().get(), 1);
    run->setChosen(1);
    // Step 1 running: the poster is left alone.
    run->state().begin(1);
    run->renderPosterIfNeeded();
    EXPECT_EQ(run->posterVersion().get(), 1);
    EXPECT_TRUE(run->hasDrawn());
    run->state().markDone(1);
    run->renderPosterIfNeeded();
    EXPECT_EQ(run->posterVersion().get(), 2);
}

TEST_F(ImageGenRunTest, TextsForTheScreen) {
    auto run = makeRun();
    EXPECT_EQ(run->request().get(), "봄 딸기 라떼 출시, 5월 31일까지 10% 할인");
    EXPECT_EQ(run->drawingNote(),
              "같은 요청으로 그림 2장을 그립니다. 두 장은 그리기를 시작하는 무작위 값(시드 "
              "11·29)만 달라 구도와 색이 조금씩 다릅니다. 마음에 드는 쪽을 눌러 포스터에 씁니다.");
    EXPECT_EQ(run->seedLabel(0), "시드 11");
    EXPECT_EQ(run->seedLabel(1), "시드 29");
    EXPECT_EQ(run->seedLabel(2), std::nullopt);
    // Both ends are guarded: two seeds give labels for 0 and 1 and nothing outside.
    EXPECT_EQ(run->seedLabel(-1), std::nullopt);
    EXPECT_EQ(run->statusLine(), std::nullopt);
    EXPECT_FALSE(run->hasDrawn());
}

} // namespace
