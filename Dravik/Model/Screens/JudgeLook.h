#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Flows/JudgeFlow.h"

namespace dravik {

// The button that ends the judging step with the sheet as it stands.
inline constexpr std::string_view judgeDoneTitle = "판정 끝";

// The call list's second line: "두 모델 같음", or "엇갈림: " and the fields the two engines differ on.
struct JudgeCaption {
    std::string text;
    bool disagrees = false;
};
JudgeCaption judgeCaption(const vel::JudgeRow& row);

// The mark at the end of a call's list entry.
enum class JudgeMark { none, partial, complete };
JudgeMark judgeMark(const vel::JudgeRun& run, const std::string& call);
inline constexpr std::string_view judgePartialHelp = "일부 항목만 골랐어요";

// The options of a choice field as the buttons name them, numbered from 1: "예", "아니오" for a yes/no
// field, else the field's options.
std::vector<std::string> judgeOptionTexts(const quarn::FieldSpec& field);
// "1 새 예약".
std::string judgeButtonText(int number, std::string_view text);
// The 1-based option the presenter's label stands for; none without a label or on no match.
std::optional<int> judgeChosenOption(const quarn::FieldSpec& field, const quarn::JSONValue* label);

// The blind comparison's choices, numbered from 1.
const std::vector<std::string>& judgeBlindChoices();

// The number a key's characters spell in ASCII digits; none for empty text, any other character (digits
// of other scripts included) or a number out of range.
std::optional<int> judgeDigitNumber(std::string_view characters);

// What the screen keeps between refreshes.
struct JudgeCursor {
    // The call picked in the list; none shows the first.
    std::optional<std::string> picked;
    // The field the next digit labels.
    int field = 0;
    bool blindMode = false;
};

// The index of the shown call: the first row with the picked id, or the first row while none is picked.
std::optional<size_t> judgeCurrentRow(const std::vector<vel::JudgeRow>& rows, const JudgeCursor& cursor);
// Picks the row after the current one; nothing on the last row or when the current id is gone.
void judgeMoveToNextCall(const std::vector<vel::JudgeRow>& rows, JudgeCursor& cursor);
// A digit key on the detail area: labels the current field and moves on (after the last field: field 0 and
// the next call), or in blind mode stores the number and moves to the next call. Returns whether the key
// was handled: false without a current call, without a number or once the sheet is closed.
bool judgeDigitKey(vel::JudgeRun& run, JudgeCursor& cursor, std::string_view characters);

// The summary's progress line: the run's line, with a hint while calls remain; `incomplete` says so.
struct JudgeProgressText {
    std::string text;
    bool incomplete = false;
};
JudgeProgressText judgeProgressText(const vel::JudgeProgress& progress);
// "평균: A 67% · B 33% · 블라인드 2 : 1 (비슷 3)".
std::string judgeAveragesLine(const vel::JudgeRun& run);

} // namespace dravik
