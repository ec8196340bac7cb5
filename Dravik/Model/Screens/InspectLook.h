#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Image/NormalizedRect.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Flows/InspectFlow.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// The photo inspection screen's rules and texts, from what its run holds. Any thread.
namespace InspectLook {

// A colour of the palette, or the scenario's tint.
struct Tone {
    SystemColor color = SystemColor::accent;
    bool usesTint = false;
    bool operator==(const Tone&) const = default;
};

// The frame over one examined person: gray when the head is hidden, green with helmet and vest, red
// otherwise; labelled "1 ⛑", "2 안전모 ✗ · 조끼 ✗", "3 판단 불가 · 조끼 ✗".
struct PersonBox {
    quarn::NormalizedRect box;
    SystemColor color = SystemColor::gray;
    std::string label;
};
PersonBox personBox(size_t index, const vel::PersonCheck& person);
std::vector<PersonBox> personBoxes(const std::vector<vel::PersonCheck>& people);

// One figure over the site check: its title, the number as text and its colour.
struct Tile {
    std::string title;
    std::string value;
    Tone tone;
    bool operator==(const Tile&) const = default;
};
// What the tiles are made of: the run's counts.
struct Counts {
    int64_t examined = 0;
    int64_t helmetMissing = 0;
    int64_t vestMissing = 0;
    int64_t unclear = 0;
};
Counts countsOf(const vel::InspectRun& run);
// "사람" (the larger of the site's "people" and the people examined), "안전모 미착용", "조끼 미착용", and
// "판단 불가" only when someone's head was hidden.
std::vector<Tile> tiles(const std::optional<quarn::JSONValue>& result, const Counts& counts);

// The site's "verdict" as text, green when it is exactly "적합", red otherwise; nothing without one.
struct Verdict {
    std::string text;
    SystemColor color = SystemColor::red;
    bool operator==(const Verdict&) const = default;
};
std::optional<Verdict> verdict(const std::optional<quarn::JSONValue>& result);

// The site fields the cards show: all but the four the tiles and the verdict line already show.
inline constexpr std::string_view shownByTiles[] = {"people", "helmet_missing", "vest_missing", "verdict"};
std::vector<quarn::FieldSpec> siteCardFields(const std::vector<quarn::FieldSpec>& fields);

// "1번: " and the person's note, or "머리가 안 보여 판단 불가" for a hidden head, with its mark.
struct PersonRow {
    std::string text;
    MarkLook mark;
};
PersonRow personRow(size_t index, const vel::PersonCheck& person);

// Whether the site check shows its hint only: nobody examined and no site result yet.
bool showsSiteHint(const vel::InspectRun& run);
// "사진을 고르고 [시작] → [다음: 착용 점검]": the buttons as the control bar names them, with the title of
// the step that checks the people.
std::string siteHint(const std::string& checkStepTitle);
// The hint as the steps stand: what to press before the start and before the check, the wait while the
// check runs, and what to press after it failed.
std::string siteHint(const std::vector<vel::StepStatus>& status, const std::string& checkStepTitle);

// What the description shows while it is empty, from the statuses of steps 0 and 1 (missing steps count as
// waiting); the buttons it names carry the describing step's title ("[다음: 사진 설명]을").
std::string descriptionPlaceholder(const std::vector<vel::StepStatus>& status, const std::string& stepTitle);

// Step 2, the answer, is running; false for a run of fewer than three steps.
bool answerRunning(const std::vector<vel::StepStatus>& status);

// Asking starts step 2 alone: only when the run can answer and something is typed (spaces count).
bool canSubmit(bool canAsk, const std::string& question);
// The ask card: once the run can answer, while it answers, and while an answer is shown.
bool showsAskCard(bool canAsk, bool answering, const std::string& answer);
// The answer box: while the run answers, while an answer is shown, and once answering what was asked failed
// (the box says so).
bool showsAnswerBox(bool answering, const std::string& answer, bool askedAndFailed = false);
// "Q. " and the question asked, or the question typed before anything was asked.
std::string askedLine(const std::optional<std::string>& asked, const std::string& question);

// Whether a photo that arrives now (a dropped file once read, a camera shot) becomes the run's own: only
// while no step runs, so that a step never has its photo changed under it.
bool takesNewPhoto(bool running);

} // namespace InspectLook

} // namespace dravik
