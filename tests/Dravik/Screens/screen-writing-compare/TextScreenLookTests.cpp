/*
 * Checks the plain functions that turn model sizes, usage measurements, step states and writing
 * results into the Korean text and flags behind the writing and comparison screens. Each test
 * passes values straight in and compares what comes back, so no widget, event loop or engine takes
 * part. The tests keep no state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dravik/Model/Screens/TextScreenLook.h"

namespace {

using dravik::AnswerPill;

// Units are powers of ten, so 4'700'000'000 bytes read 4.7 GB. A whole number drops its decimal
// (19 GB), and 900'000'000 falls to MB. With no size the name stands alone, without the separator.
TEST(TextScreenLook, DetailLineShowsTheSizeInDecimalUnits) {
    EXPECT_EQ(dravik::brainDetail("Ollama", 4'700'000'000), "Ollama · 4.7 GB");
    EXPECT_EQ(dravik::brainDetail("Ollama", 19'000'000'000), "Ollama · 19 GB");
    EXPECT_EQ(dravik::brainDetail("Ollama", 900'000'000), "Ollama · 900 MB");
    EXPECT_EQ(dravik::brainDetail("기기 안", std::nullopt), "기기 안");
}

// A missing measurement leaves its pill out, and characters count only when tokens are absent.
// Speeds round (41.6 gives 42), but from a minute up the seconds are cut: 75.9 is 1 minute and
// 15.9, shown as 15. At 120.2 the zero seconds vanish.
TEST(TextScreenLook, PillsRoundTheEnginesOwnMeasurements) {
    struct Case {
        std::string name;
        quarn::Usage usage;
        std::vector<AnswerPill> pills;
    };
    const std::vector<Case> cases{
        {"tokens win",
         {.firstTokenSeconds = 0.84, .totalSeconds = 75.9, .tokensPerSecond = 41.6, .charsPerSecond = 88.2},
         {{AnswerPill::Kind::firstResponse, "첫 응답 0.8초"},
          {AnswerPill::Kind::speed, "42 토큰/초"},
          {AnswerPill::Kind::total, "1분 15초"}}},
        {"characters only",
         {.totalSeconds = 120.2, .charsPerSecond = 88.2},
         {{AnswerPill::Kind::speed, "88 글자/초"}, {AnswerPill::Kind::total, "2분"}}},
        {"no speed", {.totalSeconds = 3.3}, {{AnswerPill::Kind::total, "3.3초"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(dravik::answerPills(test.usage), test.pills);
    }
}

// No status counts as waiting. Running, done and failed all drop the "[시작] →" part, since the
// first step has then been pressed. The button text arrives with its particle already attached.
TEST(TextScreenLook, StepHintFollowsTheFirstStepAndTheModelsOnThePlan) {
    const std::string press = "[다음: 모델별 답 비교]를";
    const std::string before = "[시작] → [다음: 모델별 답 비교]를 누르면 아래 모델들이 같은 질문에 답합니다";
    const std::string after = "[다음: 모델별 답 비교]를 누르면 아래 모델들이 같은 질문에 답합니다";
    EXPECT_EQ(dravik::compareStepHint(vel::StepStatus::waiting(), press, 3), before);
    EXPECT_EQ(dravik::compareStepHint(std::nullopt, press, 2), before);
    EXPECT_EQ(dravik::compareStepHint(vel::StepStatus::running(), press, 3), after);
    EXPECT_EQ(dravik::compareStepHint(vel::StepStatus::done(), press, 3), after);
    EXPECT_EQ(dravik::compareStepHint(vel::StepStatus::failed("x"), press, 3), after);
    // One model on the plan answers alone: no "모델들", no "같은 질문".
    EXPECT_EQ(dravik::compareStepHint(std::nullopt, press, 1),
              "[시작] → [다음: 모델별 답 비교]를 누르면 아래 모델이 이 질문에 답합니다");
}

TEST(TextScreenLook, WritingCaptionShownKeyAndApply) {
    EXPECT_EQ(dravik::writingCaption({}), "로컬 모델이 이 컴퓨터 안에서 다듬습니다");
    // With several calls the last one names the caption.
    vel::EngineCall first, last;
    first.label = {"a", "첫 엔진", "처음", quarn::EngineLabel::Kind::apple};
    last.label = {"b", "Qwen 3.5", "Ollama · 로컬", quarn::EngineLabel::Kind::ollama};
    EXPECT_EQ(dravik::writingCaption({first, last}), "Qwen 3.5 · Ollama · 로컬");

    std::vector<vel::WritingConfig::Action> actions{{"정중하게", "x", "i"}, {"짧게", "y", "j"}};
    EXPECT_EQ(dravik::writingShownKey(std::nullopt, actions), "정중하게");
    EXPECT_EQ(dravik::writingShownKey(std::string("짧게"), actions), "짧게");
    EXPECT_EQ(dravik::writingShownKey(std::nullopt, {}), std::nullopt);

    std::map<std::string, std::string> results{{"정중하게", "안녕하세요"}, {"짧게", ""}};
    EXPECT_EQ(dravik::writingPaneText(std::string("정중하게"), results), "안녕하세요");
    EXPECT_EQ(dravik::writingPaneText(std::string("맞춤법"), results), "");
    // Before any press the first action's result shows, but it cannot be applied.
    EXPECT_FALSE(dravik::writingCanApply(std::nullopt, results));
    EXPECT_TRUE(dravik::writingCanApply(std::string("정중하게"), results));
    EXPECT_FALSE(dravik::writingCanApply(std::string("짧게"), results));
}

} // namespace
