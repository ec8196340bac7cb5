#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Recognition/OCRDocument.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// The document recognition screen's rules and texts, from what its run holds. Any thread.
namespace OCRLook {

// The right-hand tabs; any other value shows the question.
inline constexpr int paragraphsTab = 0;
inline constexpr int tablesTab = 1;
inline constexpr int questionTab = 2;

// What the right pane shows: the state hint while nothing is read, else the chosen tab's content.
enum class Pane { hint, paragraphs, tables, question };
Pane pane(bool hasDocument, int tab);

// The hint while nothing is read, from the statuses of steps 0 and 1 (missing steps count as waiting).
// `pressRead`, `pressReadAgain`: the reading step's button as it comes and after a failure, as a hint names
// it ("[다음: 글자와 표 읽기]를").
std::string stateHint(const std::vector<vel::StepStatus>& status, const std::string& pressRead,
                      const std::string& pressReadAgain);

// "표 칸 정답 일치 93.3%"
std::string accuracyText(double accuracy);

// The tab a change of step 1's status moves to: tables when it is done with a table, paragraphs when done
// without; nothing for any other status.
std::optional<int> tabAfterRecognition(vel::StepStatus::Kind now,
                                       const std::optional<quarn::OCRDocument>& document);
// The question tab once step 2 runs; nothing for any other status.
std::optional<int> tabAfterAnswerStart(vel::StepStatus::Kind now);
// The tab a change of step 2's status from `before` to `now` moves to: the question tab when it runs, and
// when it is done without having been seen running (it ran and ended between two looks); else nothing.
std::optional<int> tabAfterAnswer(vel::StepStatus::Kind before, vel::StepStatus::Kind now);

// The file of a drop that is read: the first one only, whatever the others are.
std::optional<std::filesystem::path> droppedFile(const std::vector<std::filesystem::path>& files);

} // namespace OCRLook

} // namespace dravik
