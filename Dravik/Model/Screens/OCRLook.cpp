/*
 * Decides which pane and hint a document recognition screen shows and which tab a step's status
 * change leads to. The tab functions return a tab number or nothing, and nothing means the status
 * gives no reason to move. The caller applies the result, as no state is kept here.
 */
#include "Dravik/Model/Screens/OCRLook.h"

#include "QuarnSupport/Format.h"

namespace dravik::OCRLook {

namespace {

vel::StepStatus::Kind ocrStatusAt(const std::vector<vel::StepStatus>& status, size_t index) {
    // The bounds check lets a short or empty status list be asked for any step.
    return index < status.size() ? status[index].kind : vel::StepStatus::Kind::waiting;
}

} // namespace

Pane pane(bool hasDocument, int tab) {
    if (!hasDocument) return Pane::hint;
    if (tab == paragraphsTab) return Pane::paragraphs;
    if (tab == tablesTab) return Pane::tables;
    return Pane::question;
}

std::string stateHint(const std::vector<vel::StepStatus>& status, const std::string& pressRead,
                      const std::string& pressReadAgain) {
    using Kind = vel::StepStatus::Kind;
    // Step 0 is tested first because its hint has to name the start button as well; the later
    // texts assume that the start has happened.
    if (ocrStatusAt(status, 0) == Kind::waiting)
        return "아직 읽은 내용이 없어요. [시작] → " + pressRead + " 누르면 Tesseract가 글과 표를 찾습니다";
    switch (ocrStatusAt(status, 1)) {
    case Kind::running:
        return "Tesseract가 글과 표를 찾는 중입니다…";
    case Kind::failed:
        return "글과 표를 찾지 못했어요. " + pressReadAgain + " 눌러 다시 해 보세요";
    case Kind::waiting:
    case Kind::done:
        break;
    }
    return pressRead + " 누르면 Tesseract가 글과 표를 찾습니다";
}

std::string accuracyText(double accuracy) {
    return "표 칸 정답 일치 " + quarn::Format::percent(accuracy, 1);
}

std::optional<int> tabAfterRecognition(vel::StepStatus::Kind now,
                                       const std::optional<quarn::OCRDocument>& document) {
    if (now != vel::StepStatus::Kind::done) return std::nullopt;
    // A missing document is treated like one without tables, and the test before the arrow keeps
    // it from being dereferenced.
    return document && !document->tables.empty() ? tablesTab : paragraphsTab;
}

std::optional<int> tabAfterAnswerStart(vel::StepStatus::Kind now) {
    if (now != vel::StepStatus::Kind::running) return std::nullopt;
    return questionTab;
}

std::optional<int> tabAfterAnswer(vel::StepStatus::Kind before, vel::StepStatus::Kind now) {
    // Going from running to done returns nothing, so a tab chosen while the answer was being
    // written stays. Going from waiting to done opens the question tab, because the running state
    // was never seen.
    if (now == vel::StepStatus::Kind::done && before != vel::StepStatus::Kind::running) return questionTab;
    return tabAfterAnswerStart(now);
}

std::optional<std::filesystem::path> droppedFile(const std::vector<std::filesystem::path>& files) {
    if (files.empty() || files.front().empty()) return std::nullopt;
    return files.front();
}

} // namespace dravik::OCRLook
