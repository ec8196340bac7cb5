// The document recognition screen's rules, without widgets.
#include <gtest/gtest.h>

#include "Dravik/Model/Screens/OCRLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"

namespace {

using dravik::OCRLook::Pane;
using Kind = vel::StepStatus::Kind;

// Checks the functions that decide what the recognition screen shows: the hint text, the visible
// pane, the accuracy text, the tab to move to and the dropped file to read. The tests pass plain
// values in and compare what comes back, so neither a run nor a window is needed. The helper below
// builds the status list the hint takes: start, recognition and a third step that stays waiting.
// Its second entry carries the error text "x" when either of the two given kinds is failed.
std::vector<vel::StepStatus> statuses(Kind start, Kind recognise) {
    return {{start, {}},
            {recognise, start == Kind::failed || recognise == Kind::failed ? "x" : ""},
            vel::StepStatus::waiting()};
}

TEST(OCRLook, StateHintByTheFirstConditionThatHolds) {
    struct Case {
        Kind start;
        Kind recognise;
        const char* hint;
    };
    const char* notStarted =
        "아직 읽은 내용이 없어요. [시작] → [다음: 글자와 표 읽기]를 누르면 Tesseract가 글과 표를 찾습니다";
    const char* next = "[다음: 글자와 표 읽기]를 누르면 Tesseract가 글과 표를 찾습니다";
    const std::string read = "[다음: 글자와 표 읽기]를";
    const std::string again = "[다시: 글자와 표 읽기]를";
    // With start waiting, the hint is the not-started one even while recognition runs. Once start
    // is done, recognition decides: running and failed have texts of their own, while waiting and
    // done share the next-step text. A start still running gives the next-step text too.
    const std::vector<Case> cases{
        {Kind::waiting, Kind::waiting, notStarted},
        {Kind::waiting, Kind::running, notStarted},
        {Kind::done, Kind::running, "Tesseract가 글과 표를 찾는 중입니다…"},
        {Kind::done, Kind::failed, "글과 표를 찾지 못했어요. [다시: 글자와 표 읽기]를 눌러 다시 해 보세요"},
        {Kind::done, Kind::waiting, next},
        {Kind::done, Kind::done, next},
        {Kind::running, Kind::waiting, next},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.hint);
        EXPECT_EQ(dravik::OCRLook::stateHint(statuses(each.start, each.recognise), read, again), each.hint);
    }
    EXPECT_EQ(dravik::OCRLook::stateHint({}, read, again), notStarted) << "a run without steps has not started";
}

TEST(OCRLook, PaneAccuracyAndTabs) {
    EXPECT_EQ(dravik::OCRLook::pane(false, 1), Pane::hint) << "nothing read: the hint whatever the tab";
    EXPECT_EQ(dravik::OCRLook::pane(true, 0), Pane::paragraphs);
    EXPECT_EQ(dravik::OCRLook::pane(true, 1), Pane::tables);
    EXPECT_EQ(dravik::OCRLook::pane(true, 2), Pane::question);
    // An index past the last tab falls to the question pane, so 7 gives the same as 2.
    EXPECT_EQ(dravik::OCRLook::pane(true, 7), Pane::question);

    // The share becomes a percentage with one fixed decimal: 0.933 gives 93.3, and 1 keeps its
    // zero as 100.0.
    EXPECT_EQ(dravik::OCRLook::accuracyText(0.933), "표 칸 정답 일치 93.3%");
    EXPECT_EQ(dravik::OCRLook::accuracyText(1), "표 칸 정답 일치 100.0%");
    const auto seal = dravik::tableAccuracyMark();
    EXPECT_EQ(seal.symbol, "checkmark.seal");
    EXPECT_EQ(seal.tint, dravik::SystemColor::green);

    quarn::OCRDocument withTable;
    withTable.tables.push_back({{{"품목"}}, {}});
    const quarn::OCRDocument withoutTable;
    // A finished recognition picks tab 1 with a table and tab 0 without. A failed or running one
    // gives no tab, although the document passed in holds a table.
    EXPECT_EQ(dravik::OCRLook::tabAfterRecognition(Kind::done, withTable), 1);
    EXPECT_EQ(dravik::OCRLook::tabAfterRecognition(Kind::done, withoutTable), 0);
    EXPECT_EQ(dravik::OCRLook::tabAfterRecognition(Kind::failed, withTable), std::nullopt);
    EXPECT_EQ(dravik::OCRLook::tabAfterRecognition(Kind::running, withTable), std::nullopt);
    EXPECT_EQ(dravik::OCRLook::tabAfterAnswerStart(Kind::running), 2);
    EXPECT_EQ(dravik::OCRLook::tabAfterAnswerStart(Kind::done), std::nullopt);
    // An answer that ran and ended between two looks still shows its tab; one seen running does not
    // take the presenter back when it ends.
    const struct {
        Kind before;
        Kind now;
        std::optional<int> tab;
    } answers[] = {{Kind::waiting, Kind::running, 2},
                   {Kind::waiting, Kind::done, 2},
                   {Kind::failed, Kind::done, 2},
                   {Kind::running, Kind::done, std::nullopt},
                   {Kind::running, Kind::failed, std::nullopt},
                   {Kind::done, Kind::waiting, std::nullopt}};
    for (const auto& answer : answers)
        EXPECT_EQ(dravik::OCRLook::tabAfterAnswer(answer.before, answer.now), answer.tab)
            << static_cast<int>(answer.before) << " → " << static_cast<int>(answer.now);
}

TEST(OCRLook, OnlyTheFirstDroppedFileIsRead) {
    // The choice goes by position, not by type: the text file comes back although a picture
    // follows it.
    EXPECT_EQ(dravik::OCRLook::droppedFile({"/a/memo.txt", "/a/scan.png"}),
              std::filesystem::path("/a/memo.txt"));
    EXPECT_EQ(dravik::OCRLook::droppedFile({"/a/scan.png"}), std::filesystem::path("/a/scan.png"));
    EXPECT_EQ(dravik::OCRLook::droppedFile({}), std::nullopt);
    EXPECT_EQ(dravik::OCRLook::droppedFile({"", "/a/scan.png"}), std::nullopt)
        << "a first item that is no file";
}

} // namespace
