/*
 * Turns a judging run's rows, labels and tallies into the texts and marks a screen shows, and
 * applies a number key to the run. The key handler is where the pieces meet: it finds the current
 * row from the cursor, parses the characters, writes a label or a blind choice to the run and then
 * advances the cursor. The caller owns the cursor and passes it by reference. Option numbers start
 * at 1, while rows and fields are indexed from 0.
 */
#include "Dravik/Model/Screens/JudgeLook.h"

#include <limits>

#include "QuarnSupport/Format.h"

namespace dravik {

JudgeCaption judgeCaption(const vel::JudgeRow& row) {
    if (row.disagree.empty()) return {"두 모델 같음", false};
    std::string text = "엇갈림: ";
    for (size_t index = 0; index < row.disagree.size(); ++index) {
        if (index > 0) text += ", ";
        text += row.disagree[index];
    }
    return {std::move(text), true};
}

JudgeMark judgeMark(const vel::JudgeRun& run, const std::string& call) {
    if (run.isComplete(call)) return JudgeMark::complete;
    // The local copy keeps the iterator from find and the end it is compared with on the same
    // container.
    const auto human = run.human().get();
    auto found = human.find(call);
    // An entry that exists but holds nothing counts as no judgement, so the call gets no mark.
    if (found != human.end() && !found->second.empty()) return JudgeMark::partial;
    return JudgeMark::none;
}

std::vector<std::string> judgeOptionTexts(const quarn::FieldSpec& field) {
    if (field.type == quarn::FieldSpec::FieldType::boolean) return {"예", "아니오"};
    return field.options.value_or(std::vector<std::string>{});
}

std::string judgeButtonText(int number, std::string_view text) {
    return std::to_string(number) + " " + std::string(text);
}

// Matches by text, so the label must read exactly as the button does: with the options "예" and
// "아니오", a label whose text is "아니오" gives 2. Of two equal options the first wins.
std::optional<int> judgeChosenOption(const quarn::FieldSpec& field, const quarn::JSONValue* label) {
    if (!label) return std::nullopt;
    const std::string shown = label->text();
    const auto options = judgeOptionTexts(field);
    for (size_t index = 0; index < options.size(); ++index) {
        if (options[index] == shown) return static_cast<int>(index + 1);
    }
    return std::nullopt;
}

const std::vector<std::string>& judgeBlindChoices() {
    static const std::vector<std::string> choices{"1이 나음", "2가 나음", "비슷", "둘 다 틀림"};
    return choices;
}

std::optional<int> judgeDigitNumber(std::string_view characters) {
    if (characters.empty()) return std::nullopt;
    int64_t value = 0;
    for (char character : characters) {
        if (character < '0' || character > '9') return std::nullopt;
        value = value * 10 + (character - '0');
        // Checking after each digit keeps the 64-bit sum far from overflow however long the text
        // is: "2147483647" passes, "2147483648" is refused at its last digit. Leading zeros are
        // harmless, "007" gives 7.
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<size_t> judgeCurrentRow(const std::vector<vel::JudgeRow>& rows, const JudgeCursor& cursor) {
    if (!cursor.picked) {
        if (rows.empty()) return std::nullopt;
        return 0;
    }
    for (size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].item.id == *cursor.picked) return index;
    }
    // A picked id that has left the rows does not fall back to the first row, so a key cannot
    // label a call other than the picked one.
    return std::nullopt;
}

void judgeMoveToNextCall(const std::vector<vel::JudgeRow>& rows, JudgeCursor& cursor) {
    auto current = judgeCurrentRow(rows, cursor);
    if (!current || *current + 1 >= rows.size()) return;
    // Keeps the id rather than the index, so the pick stays on the same call when the rows change
    // order.
    cursor.picked = rows[*current + 1].item.id;
}

// Every check that returns false comes before the first write, so an unhandled key leaves the run
// and the cursor as they were. The rows are copied once, and the next call is taken from that same
// list after the write.
bool judgeDigitKey(vel::JudgeRun& run, JudgeCursor& cursor, std::string_view characters) {
    if (!run.takesJudgement()) return false;
    const auto rows = run.rows().get();
    auto current = judgeCurrentRow(rows, cursor);
    if (!current) return false;
    auto number = judgeDigitNumber(characters);
    if (!number) return false;
    const std::string call = rows[*current].item.id;
    if (cursor.blindMode) {
        run.setBlind(call, *number);
        judgeMoveToNextCall(rows, cursor);
        return true;
    }
    const auto fields = run.choiceFields();
    // Also covers a run without choice fields: nothing is written, yet the key counts as handled.
    if (cursor.field < 0 || static_cast<size_t>(cursor.field) >= fields.size()) return true;
    run.setLabel(call, fields[static_cast<size_t>(cursor.field)], *number);
    // With three fields, digits on fields 0 and 1 step forward, and a digit on field 2 wraps to 0
    // and picks the next call. On the last row the pick stays, so the next digit labels that
    // call's first field again.
    if (static_cast<size_t>(cursor.field) + 1 < fields.size()) {
        ++cursor.field;
    } else {
        cursor.field = 0;
        judgeMoveToNextCall(rows, cursor);
    }
    return true;
}

JudgeProgressText judgeProgressText(const vel::JudgeProgress& progress) {
    const bool incomplete = progress.complete < progress.calls;
    std::string text = progress.line();
    if (incomplete) text += " — 더 판정할수록 정답지가 정확해집니다";
    return {std::move(text), incomplete};
}

std::string judgeAveragesLine(const vel::JudgeRun& run) {
    const auto tally = run.blindTally();
    return "평균: " + run.nameA() + " " + quarn::Format::percent(run.accuracyA(), 0) + " · " + run.nameB() +
           " " + quarn::Format::percent(run.accuracyB(), 0) + " · 블라인드 " + std::to_string(tally.aBetter) +
           " : " + std::to_string(tally.bBetter) + " (비슷 " + std::to_string(tally.same) + ")";
}

} // namespace dravik
