#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/ConsentFlow.h"
#include "VelCore/Flows/FlowFixture.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunState.h"
#include "common/Eventually.h"
#include "common/RunProgram.h"
#include "common/StepRuns.h"

namespace {

using vel::ConsentRun;
using vel::StepStatus;

// A translator that answers "[<language>] <text>" for every text, leaving out the last `missing` texts of
// calls with more than one text; it counts its calls.
struct ScriptedTranslator {
    std::atomic<int> calls{0};
    std::atomic<int> missing{0};
    quarn::TranslationRoute route = quarn::TranslationRoute::ai;

    ConsentRun::Translate function() {
        return [this](const std::vector<std::string>& texts, const std::string& language) {
            ++calls;
            quarn::TranslationResult result{language, route, {}, 0.5};
            for (size_t index = 0; index < texts.size(); ++index) {
                const bool dropped =
                    texts.size() > 1 && index + static_cast<size_t>(missing.load()) >= texts.size();
                result.texts.push_back(dropped ? std::string() : "[" + language + "] " + texts[index]);
            }
            return result;
        };
    }
};

vel::Scenario consentScenario(std::string document, std::optional<std::vector<std::string>> targets) {
    vel::Scenario scenario;
    scenario.id = "t-consent";
    scenario.flow = vel::FlowKind::consent;
    for (const char* title : {"쉬운 말 설명", "환자 언어로", "시술 부위 표시", "서명", "PDF 저장"})
        scenario.steps.push_back({title, {}});
    vel::ConsentConfig config;
    config.document = std::move(document);
    config.target = "zh";
    config.targets = std::move(targets);
    config.staff = "박미경 실장";
    config.patient = "Nguyen/Thi Lan";
    scenario.config = vel::FlowConfig(config);
    return scenario;
}

quarn::Image signature() {
    return *quarn::Image::filled(680, 240, 0xff0000ff);
}

class ConsentRunTest : public flowtest::FlowTest {
  protected:
    void addForm(int sections, const std::string& filler = {}) {
        vel::VelDocument form;
        form.id = "form";
        form.title = "임플란트 시술 동의서";
        form.intro = "시술 전에 읽어 주세요.";
        for (int index = 0; index < sections; ++index) {
            form.sections.push_back({"s" + std::to_string(index), std::to_string(index + 1) + ". 조항",
                                     "조항 본문 " + std::to_string(index) + filler, std::nullopt});
        }
        catalog->documents["form"] = form;
    }

    std::shared_ptr<ConsentRun>
    makeRun(std::optional<std::vector<std::string>> targets = std::vector<std::string>{"en", "vi"},
            std::string document = "form", vel::Pace pace = vel::Pace::fast) {
        const auto scenario = consentScenario(std::move(document), std::move(targets));
        auto made = context();
        made.pace = pace;
        auto run = std::make_shared<ConsentRun>(scenario, *scenario.config.get<vel::ConsentConfig>(), made);
        run->setTranslate(translator.function());
        return run;
    }

    // The mark and both signatures, as the screen's pads hand them over.
    static void markAndSign(ConsentRun& run) {
        run.setDrawing(signature());
        run.setStaffSignature(signature());
        run.setPatientSignature(signature());
    }

    static std::string pdfText(const std::filesystem::path& file) {
        return quarntest::runProgram("/usr/bin/pdftotext", {"-layout", file.string(), "-"}).standardOutput;
    }

    ScriptedTranslator translator;
};

TEST_F(ConsentRunTest, TheTargetIsTheFirstListedLanguageElseTheConfiguredOne) {
    addForm(1);
    EXPECT_EQ(makeRun(std::vector<std::string>{"vi", "en"})->target().get(), "vi");
    EXPECT_EQ(makeRun(std::vector<std::string>{})->target().get(), "zh");
    EXPECT_EQ(makeRun(std::nullopt)->target().get(), "zh");
    EXPECT_FALSE(makeRun(std::vector<std::string>{"en"})->hasMultipleTargets());
    EXPECT_TRUE(makeRun()->hasMultipleTargets());
}

TEST_F(ConsentRunTest, WithoutTheFormEveryStepFails) {
    auto run = makeRun(std::vector<std::string>{"en"}, "missing");
    for (int step = 0; step < 5; ++step) {
        quarntest::runAsIfAfter(*run, step);
        EXPECT_EQ(run->state().statusOf(step), StepStatus::failed("동의서가 없다"));
    }
    EXPECT_FALSE(run->verify().passed);
    EXPECT_EQ(run->verify().lines[2], "PDF: 없음");
}

TEST_F(ConsentRunTest, SummaryTranslationAndSignedPDF) {
    addForm(3);
    serve(nlohmann::json::array(
        {{{"content", {"요청하신 대로 쉽게 정리해 보았습니다.\n\n", "임플란트는 ", "인공 치아입니다."}}}}));
    auto run = makeRun();
    run->run(0);
    EXPECT_EQ(run->plain().get(), "임플란트는 인공 치아입니다.");
    const auto body = chatBodies().at(0);
    EXPECT_EQ(body.at("messages").front().at("content"),
              "너는 환자에게 설명하는 상냥한 치과 직원이다. 어려운 말을 쉬운 말로 바꾼다. 인사·자기소개·작성 "
              "설명 없이 본문만 쓴다.");
    EXPECT_EQ(lastUserText(body).rfind(
                  "다음 동의서를 70세 어르신도 이해하게 4문장으로 쉽게 요약하라.\n\n1. 조항\n", 0),
              0u);

    run->run(1);
    EXPECT_EQ(translator.calls.load(), 2);
    EXPECT_EQ(run->translated().get().size(), 3u);
    EXPECT_EQ(run->translated().get().at("s0").text, "[en] 조항 본문 0");
    EXPECT_EQ(run->translatedTitle().get(), "[en] 임플란트 시술 동의서");
    EXPECT_EQ(run->route().get(), quarn::TranslationRoute::ai);
    const auto calls = run->state().calls().get();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].what, "영어 병기 (AI 번역 · 검수 필요)");

    markAndSign(*run);
    run->run(2);
    run->run(3);
    EXPECT_EQ(run->state().statusOf(3), StepStatus::done());
    run->run(4);
    ASSERT_TRUE(run->pdf().get());
    // The patient's name cannot leave the run folder.
    EXPECT_EQ(run->pdf().get()->filename().string(), "임플란트 시술 동의서-Nguyen-Thi Lan.pdf");
    const std::string text = pdfText(*run->pdf().get());
    EXPECT_NE(text.find("[en] 임플란트 시술 동의서"), std::string::npos) << text;
    EXPECT_NE(text.find("쉬운 말 요약"), std::string::npos);
    EXPECT_NE(text.find("[en] 조항 본문 2"), std::string::npos);
    EXPECT_NE(text.find("설명 그림"), std::string::npos);
    EXPECT_NE(text.find("서명 일시 · 설명한 직원"), std::string::npos) << text;
    EXPECT_NE(text.find("서명 일시 · 환자"), std::string::npos) << text;
    EXPECT_EQ(text.find("서명 없음"), std::string::npos);
    EXPECT_NE(text.find("가상 동의서 · 시연용 · "), std::string::npos);

    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"쉬운 말: 임플란트는 인공 치아입니다.",
                                                       "영어 3개 조항 [AI 번역 · 검수 필요]",
                                                       "PDF: 임플란트 시술 동의서-Nguyen-Thi Lan.pdf"}));
}

TEST_F(ConsentRunTest, ASwitchMissingSectionsKeepsThePreviousLanguage) {
    addForm(4);
    auto run = makeRun();
    run->run(1);
    translator.missing = 1;
    auto task = run->retarget("vi");
    ASSERT_TRUE(task);
    task->wait();
    EXPECT_EQ(run->target().get(), "en");
    EXPECT_EQ(run->translated().get().at("s0").text, "[en] 조항 본문 0");
    EXPECT_EQ(run->retargetFailure().get(),
              "베트남어 번역을 받지 못해 영어 병기를 그대로 둡니다: 조항 4개 중 3개만 번역됐습니다");
    EXPECT_FALSE(run->pendingTarget().get());
}

TEST_F(ConsentRunTest, ATranslatorFailureDuringASwitchIsShownAndTheLanguageKept) {
    addForm(2);
    auto run = makeRun();
    run->run(1);
    run->setTranslate([](const std::vector<std::string>&, const std::string&) -> quarn::TranslationResult {
        throw quarn::QuarnError("번역 답에 items 목록이 없다");
    });
    run->retarget("vi")->wait();
    EXPECT_EQ(run->target().get(), "en");
    EXPECT_EQ(run->retargetFailure().get(),
              "베트남어 번역을 받지 못해 영어 병기를 그대로 둡니다: 번역 답에 items 목록이 없다");
}

TEST_F(ConsentRunTest, SwitchingBackReusesACompleteTranslation) {
    addForm(2);
    auto run = makeRun();
    run->run(1);
    run->retarget("vi")->wait();
    EXPECT_EQ(run->target().get(), "vi");
    EXPECT_EQ(translator.calls.load(), 4);
    EXPECT_FALSE(run->retarget("en"));
    EXPECT_EQ(run->target().get(), "en");
    EXPECT_EQ(run->translated().get().at("s1").text, "[en] 조항 본문 1");
    EXPECT_EQ(translator.calls.load(), 4);
    EXPECT_EQ(run->state().calls().get().size(), 2u);
    // The language on show: nothing to do.
    EXPECT_FALSE(run->retarget("en"));
}

TEST_F(ConsentRunTest, ASwitchBeforeTheTranslationStepOnlyChangesTheTarget) {
    addForm(2);
    auto run = makeRun();
    EXPECT_FALSE(run->retarget("vi"));
    EXPECT_EQ(run->target().get(), "vi");
    EXPECT_EQ(translator.calls.load(), 0);
    EXPECT_TRUE(run->state().calls().get().empty());
}

TEST_F(ConsentRunTest, SignOffRunsTheStepsNotDoneYet) {
    addForm(1);
    serve(nlohmann::json::array({{{"content", {"쉬운 설명"}}}}));
    struct Case {
        std::string name;
        // Run before the sign-off, after the form was explained and translated.
        std::vector<int> runFirst;
        std::map<int, int> runs;
    };
    const std::vector<Case> cases{
        {"steps 2 to 4 waiting", {}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"2 and 3 done", {2, 3}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
    };
    for (const auto& item : cases) {
        auto run = makeRun();
        run->setDrawing(signature());
        EXPECT_FALSE(run->savePDF()) << item.name << ": no signatures yet";
        // Signed over the form on the screen: explained and translated first.
        run->run(0);
        run->run(1);
        markAndSign(*run);
        for (int step : item.runFirst)
            run->run(step);
        EXPECT_FALSE(run->canRetarget());
        auto task = run->savePDF();
        ASSERT_TRUE(task) << item.name;
        task->wait();
        EXPECT_EQ(run->state().runs().get(), item.runs) << item.name;
        ASSERT_TRUE(run->pdf().get()) << item.name;
        const std::string text = pdfText(*run->pdf().get());
        EXPECT_NE(text.find("쉬운 말 요약"), std::string::npos) << item.name;
        EXPECT_NE(text.find("[en] "), std::string::npos) << item.name;
        EXPECT_TRUE(run->verify().passed) << item.name;
        EXPECT_FALSE(run->saving().get());
        EXPECT_FALSE(run->savePDF()) << item.name << ": already saved";
    }
}

// Signed before 시작: the pads' ink came before the form was on the screen, so nobody has signed it and the
// sign-off has nothing to run on.
TEST_F(ConsentRunTest, NoSignatureIsTakenBeforeTheFormIsExplainedAndTranslated) {
    addForm(1);
    auto run = makeRun();
    run->setDrawing(signature());
    markAndSign(*run);
    EXPECT_FALSE(run->staffSignature().get());
    EXPECT_FALSE(run->patientSignature().get());
    EXPECT_FALSE(run->savePDF());
    EXPECT_TRUE(run->state().runs().get().empty());
    // Explained: the staff member may sign; the patient only once it is in the patient's language too.
    run->state().markDone(0);
    EXPECT_TRUE(run->takesSignature(ConsentRun::Signer::staff));
    EXPECT_FALSE(run->takesSignature(ConsentRun::Signer::patient));
    markAndSign(*run);
    EXPECT_TRUE(run->staffSignature().get());
    EXPECT_FALSE(run->patientSignature().get());
    run->state().markDone(1);
    run->setPatientSignature(signature());
    EXPECT_TRUE(run->patientSignature().get());
}

// Each signature keeps the time it was made: the PDF names both, and its footer the patient's.
TEST_F(ConsentRunTest, EachSignatureKeepsTheTimeItWasMade) {
    addForm(1);
    auto run = makeRun();
    run->run(1);
    run->state().markDone(0);
    run->setDrawing(signature());
    const auto before = ConsentRun::Clock::now();
    run->setStaffSignature(signature());
    const auto staffAt = run->staffSignedAt().get();
    ASSERT_TRUE(staffAt);
    EXPECT_GE(*staffAt, before);
    run->setPatientSignature(signature());
    const auto patientAt = run->patientSignedAt().get();
    ASSERT_TRUE(patientAt);
    EXPECT_GE(*patientAt, *staffAt);
    // Saved a day later, the form still says when each signed.
    const auto later = *patientAt + std::chrono::hours(24);
    const auto file = folder.path() / "signed.pdf";
    quarntest::writeFile(file, run->pdfBytes(later));
    const std::string text = pdfText(file);
    const std::string staffTime = vel::AppPaths::formatDate("yyyy-MM-dd HH:mm:ss", *staffAt);
    const std::string patientTime = vel::AppPaths::formatDate("yyyy-MM-dd HH:mm:ss", *patientAt);
    EXPECT_NE(text.find(staffTime), std::string::npos) << text;
    EXPECT_NE(text.find(patientTime), std::string::npos) << text;
    EXPECT_EQ(text.find(vel::AppPaths::formatDate("yyyy-MM-dd HH:mm:ss", later)), std::string::npos) << text;
    EXPECT_NE(text.find("시연용 · " + vel::AppPaths::formatDate("yyyy-MM-dd HH:mm", *patientAt) + " 서명"),
              std::string::npos)
        << text;
    // A signature taken away takes its time with it.
    run->setStaffSignature(std::nullopt);
    EXPECT_FALSE(run->staffSignedAt().get());
}

// Erasing the mark undoes the marking step and what builds on it: nothing is signed or saved without a
// marked site, until it is marked again.
TEST_F(ConsentRunTest, ErasingTheMarkUndoesTheMarkingStep) {
    addForm(1);
    serve(nlohmann::json::array({{{"content", {"쉬운 설명"}}}}));
    auto run = makeRun();
    run->run(0);
    run->run(1);
    run->setDrawing(signature());
    run->run(ConsentRun::markingStep);
    markAndSign(*run);
    run->run(ConsentRun::signingStep);
    ASSERT_EQ(run->state().statusOf(ConsentRun::signingStep), StepStatus::done());
    run->setDrawing(std::nullopt);
    EXPECT_EQ(run->state().statusOf(ConsentRun::markingStep), StepStatus::waiting());
    EXPECT_EQ(run->state().statusOf(ConsentRun::signingStep), StepStatus::waiting());
    EXPECT_EQ(run->missing(), "시술 부위 표시를 기다립니다");
    EXPECT_FALSE(run->statusLine()) << "nothing waits while nothing runs";
    EXPECT_EQ(run->unmarked(), "시술 부위 표시가 지워졌어요 — 치아 그림에 다시 표시해야 서명할 수 있어요");
    // The signatures went with the mark they were given over.
    EXPECT_FALSE(run->staffSignature().get());
    EXPECT_FALSE(run->patientSignature().get());
    EXPECT_FALSE(run->staffSignedAt().get());
    EXPECT_FALSE(run->patientSignedAt().get());
    EXPECT_FALSE(run->savePDF());
    // Reached as if the steps before were done, the sign-off still saves nothing.
    run->state().markDone(ConsentRun::markingStep);
    run->state().markDone(ConsentRun::signingStep);
    run->run(4);
    EXPECT_EQ(run->state().statusOf(4),
              StepStatus::failed(
                  "시술 부위 표시가 없어 동의서를 저장하지 않았어요 — 치아 그림에 시술 부위를 표시하세요"));
    EXPECT_FALSE(run->pdf().get());
    // Marked again and signed anew: the sign-off runs and saves.
    run->setDrawing(signature());
    EXPECT_FALSE(run->unmarked());
    EXPECT_FALSE(run->savePDF()) << "nobody has signed over the new mark";
    run->setStaffSignature(signature());
    run->setPatientSignature(signature());
    auto task = run->savePDF();
    ASSERT_TRUE(task);
    task->wait();
    EXPECT_TRUE(run->pdf().get());
    // A saved form stays as saved.
    run->setDrawing(std::nullopt);
    EXPECT_EQ(run->state().statusOf(ConsentRun::markingStep), StepStatus::done());
}

// The mark erased while the signing step waits: the signatures given over it go with it, the wait ends with
// the step undone (never failed), nobody signs while no site is marked, and the form is signed anew over the
// next mark: the saved form's signatures are all younger than that mark.
TEST_F(ConsentRunTest, TheMarkErasedDuringTheSigningWaitIsSignedAnewOverTheNextMark) {
    addForm(1);
    auto run = makeRun(std::vector<std::string>{"en", "vi"}, "form", vel::Pace::live);
    run->state().markDone(0);
    run->state().markDone(1);
    run->setDrawing(signature());
    run->state().markDone(ConsentRun::markingStep);
    auto task = run->launch([run] { run->run(ConsentRun::signingStep); });
    ASSERT_TRUE(quarntest::eventually([&] { return run->state().awaited().get().has_value(); }));
    run->setStaffSignature(signature());
    ASSERT_TRUE(
        quarntest::eventually([&] { return run->state().awaited().get() == "환자 서명을 기다립니다"; }));
    run->setDrawing(std::nullopt);
    EXPECT_EQ(run->state().statusOf(ConsentRun::markingStep), StepStatus::waiting());
    EXPECT_FALSE(run->staffSignature().get());
    EXPECT_FALSE(run->staffSignedAt().get());
    task.wait();
    EXPECT_EQ(run->state().statusOf(ConsentRun::signingStep), StepStatus::waiting());
    EXPECT_FALSE(run->state().awaited().get());
    EXPECT_EQ(run->unmarked(), "시술 부위 표시가 지워졌어요 — 치아 그림에 다시 표시해야 서명할 수 있어요");
    // Signatures while no site is marked are never taken.
    run->setStaffSignature(signature());
    run->setPatientSignature(signature());
    EXPECT_FALSE(run->takesSignature(ConsentRun::Signer::staff));
    EXPECT_FALSE(run->staffSignature().get());
    EXPECT_FALSE(run->patientSignature().get());
    EXPECT_FALSE(run->savePDF());

    const auto marked = ConsentRun::Clock::now();
    run->setDrawing(signature());
    EXPECT_FALSE(run->unmarked());
    EXPECT_FALSE(run->savePDF()) << "nobody has signed over the new mark";
    run->setStaffSignature(signature());
    run->setPatientSignature(signature());
    auto saving = run->savePDF();
    ASSERT_TRUE(saving);
    saving->wait();
    ASSERT_TRUE(run->pdf().get());
    EXPECT_GE(*run->staffSignedAt().get(), marked);
    EXPECT_GE(*run->patientSignedAt().get(), *run->staffSignedAt().get());
    for (int step = ConsentRun::markingStep; step < 5; ++step)
        EXPECT_EQ(run->state().statusOf(step), StepStatus::done()) << step;
}

TEST_F(ConsentRunTest, TheSignOffStepRefusesAFormNotYetExplainedAndTranslated) {
    addForm(1);
    auto run = makeRun();
    run->setStaffSignature(signature());
    run->setPatientSignature(signature());
    run->run(4);
    EXPECT_EQ(run->state().statusOf(4),
              StepStatus::failed("앞 단계 '쉬운 말 설명'이 끝나지 않아 'PDF 저장'을 할 수 없어요"));
    EXPECT_FALSE(run->pdf().get());
    EXPECT_TRUE(run->state().outputs().get().empty());
}

TEST_F(ConsentRunTest, TheSignatureBlockNeverSplitsAcrossPages) {
    // Forms of growing length put the end of the text at every height of a page.
    for (int filler = 0; filler < 40; filler += 3) {
        addForm(4, std::string(static_cast<size_t>(filler) * 30, '.'));
        auto run = makeRun();
        run->run(1);
        run->state().markDone(0);
        run->setDrawing(signature());
        run->setStaffSignature(signature());
        ASSERT_TRUE(run->staffSignature().get());
        const std::string bytes = run->pdfBytes(std::chrono::system_clock::now());
        const auto file = folder.path() / "block.pdf";
        quarntest::writeFile(file, bytes);
        const std::string text = pdfText(file);
        const size_t heading = text.rfind("서명 일시");
        ASSERT_NE(heading, std::string::npos);
        const size_t caption = text.find("환자 서명", heading);
        ASSERT_NE(caption, std::string::npos) << filler;
        EXPECT_EQ(text.substr(heading, caption - heading).find('\f'), std::string::npos) << filler;
    }
}

// What is missing for the sign-off is the mark, then each signature; the status line says a wait only while
// a step waits.
TEST_F(ConsentRunTest, TheSignOffWantsTheMarkAndBothSignatures) {
    addForm(1);
    auto run = makeRun();
    run->state().markDone(0);
    run->state().markDone(1);
    EXPECT_EQ(run->missing(), "시술 부위 표시를 기다립니다");
    EXPECT_FALSE(run->statusLine());
    EXPECT_FALSE(run->canSave());
    // Nobody signs a form whose site is not marked yet.
    EXPECT_EQ(run->unmarked(), "치아 그림에 시술 부위를 표시해야 서명할 수 있어요");
    run->setStaffSignature(signature());
    EXPECT_FALSE(run->staffSignature().get());
    run->setDrawing(signature());
    EXPECT_FALSE(run->unmarked());
    EXPECT_EQ(run->missing(), "직원 서명을 기다립니다");
    run->setStaffSignature(signature());
    EXPECT_EQ(run->missing(), "환자 서명을 기다립니다");
    run->setPatientSignature(signature());
    EXPECT_FALSE(run->missing());
    EXPECT_FALSE(run->statusLine());
    EXPECT_TRUE(run->canSave());
    EXPECT_TRUE(run->isSealed());
}

// The mark and the signatures are people's: in the window the steps wait for them, saying what they wait
// for (the bar, the status line), with the language still the presenter's, and end once they are given; a
// cancelled wait fails as any stopped step.
TEST_F(ConsentRunTest, TheMarkingAndSigningStepsWaitForPeople) {
    addForm(1);
    struct Case {
        int step;
        // Given one after the other; before each, what the step waits for.
        std::vector<std::pair<std::string, std::function<void(ConsentRun&)>>> inputs;
    };
    const std::vector<Case> cases{
        {2, {{"시술 부위 표시를 기다립니다", [](ConsentRun& run) { run.setDrawing(signature()); }}}},
        {3,
         {{"직원 서명을 기다립니다", [](ConsentRun& run) { run.setStaffSignature(signature()); }},
          {"환자 서명을 기다립니다", [](ConsentRun& run) { run.setPatientSignature(signature()); }}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.step);
        auto run = makeRun(std::vector<std::string>{"en", "vi"}, "form", vel::Pace::live);
        for (int earlier = 0; earlier < item.step; ++earlier)
            run->state().markDone(earlier);
        if (item.step > ConsentRun::markingStep) run->setDrawing(signature());
        auto task = run->launch([run, step = item.step] { run->run(step); });
        for (const auto& input : item.inputs) {
            const std::string& awaited = input.first;
            ASSERT_TRUE(quarntest::eventually([&] { return run->state().awaited().get() == awaited; }))
                << awaited;
            EXPECT_EQ(run->state().statusOf(item.step), StepStatus::running());
            EXPECT_EQ(run->statusLine(), awaited);
            EXPECT_FALSE(run->savePDF());
            input.second(*run);
        }
        task.wait();
        EXPECT_EQ(run->state().statusOf(item.step), StepStatus::done());
        EXPECT_FALSE(run->state().awaited().get());
    }

    auto run = makeRun(std::vector<std::string>{"en", "vi"}, "form", vel::Pace::live);
    run->state().markDone(0);
    run->state().markDone(1);
    auto task = run->launch([run] { run->run(2); });
    ASSERT_TRUE(quarntest::eventually([&] { return run->state().awaited().get().has_value(); }));
    EXPECT_TRUE(run->canRetarget()) << "the language stays the presenter's while nobody has signed";
    run->cancelAll();
    task.wait();
    EXPECT_EQ(run->state().statusOf(2), StepStatus::failed("멈췄어요"));
    EXPECT_FALSE(run->state().awaited().get());
}

// Headless at fast pace nobody marks or signs: the steps fail saying so, and the PDF step, reached as if
// they were done, saves no consent without both signatures.
TEST_F(ConsentRunTest, AtFastPaceNobodyMarksOrSignsAndNoConsentIsSavedUnsigned) {
    addForm(1);
    const std::vector<std::pair<int, std::string>> cases{
        {2, "시술 부위는 사람이 치아 그림에 직접 표시해야 해요 — 데모 창에서 표시하세요"},
        {3, "동의서는 직원과 환자가 화면에서 직접 서명해야 해요 — 데모 창에서 서명하세요"},
        {4, "서명이 빠져 동의서를 저장하지 않았어요 — 직원과 환자가 모두 서명해야 합니다"},
    };
    for (const auto& [step, said] : cases) {
        auto run = makeRun();
        // Everything before what the step wants; the patient never signs.
        if (step > ConsentRun::markingStep) run->setDrawing(signature());
        run->state().markDone(0);
        run->setStaffSignature(signature());
        quarntest::runAsIfAfter(*run, step);
        EXPECT_EQ(run->state().statusOf(step), StepStatus::failed(said));
        EXPECT_FALSE(run->pdf().get());
        EXPECT_TRUE(run->state().outputs().get().empty());
        EXPECT_FALSE(run->selfCheck().passed);
    }
}

TEST(ConsentChart, TheChartIsRenderedOnceAtItsScale) {
    const quarn::Image& chart = ConsentRun::chartImage();
    EXPECT_EQ(chart.width, 1440);
    EXPECT_EQ(chart.height, 632);
    EXPECT_EQ(&chart, &ConsentRun::chartImage());
}

} // namespace
