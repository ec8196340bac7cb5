/*
 * Turns the findings of a photo inspection into what the screen draws: numbered boxes and rows for
 * people, count tiles, a coloured verdict, and hints for the next button. People are numbered by
 * their place in the list, so a box and a row with the same number mean the same person. The hints
 * read the first two step states, and the question card reads the third. Nothing is stored between
 * calls.
 */
#include "Dravik/Model/Screens/InspectLook.h"

#include <algorithm>

namespace dravik::InspectLook {

namespace {

// A step beyond the end of the list counts as waiting, so callers may pass a short or empty list.
vel::StepStatus::Kind inspectStatusAt(const std::vector<vel::StepStatus>& status, size_t index) {
    return index < status.size() ? status[index].kind : vel::StepStatus::Kind::waiting;
}

} // namespace

PersonBox personBox(size_t index, const vel::PersonCheck& person) {
    PersonBox shown;
    shown.box = person.box;
    // The unseen head is tested first: without it the helmet cannot be judged, so the box is gray
    // whatever the other fields say. Green needs both helmet and vest.
    shown.color = !person.headVisible            ? SystemColor::gray
                  : person.helmet && person.vest ? SystemColor::green
                                                 : SystemColor::red;
    // For the first person, a bare head with a vest reads "1 안전모 ✗"; an unseen head without a vest
    // reads "1 판단 불가 · 조끼 ✗" and stays gray.
    shown.label = std::to_string(index + 1) + " ";
    if (!person.headVisible) {
        shown.label += "판단 불가";
    } else {
        shown.label += person.helmet ? "⛑" : "안전모 ✗";
    }
    // A missing vest shows whatever the head shows.
    if (!person.vest) shown.label += " · 조끼 ✗";
    return shown;
}

std::vector<PersonBox> personBoxes(const std::vector<vel::PersonCheck>& people) {
    std::vector<PersonBox> boxes;
    boxes.reserve(people.size());
    for (size_t index = 0; index < people.size(); ++index)
        boxes.push_back(personBox(index, people[index]));
    return boxes;
}

Counts countsOf(const vel::InspectRun& run) {
    return {static_cast<int64_t>(run.people().get().size()), run.helmetMissing(), run.vestMissing(),
            run.unclearPeople()};
}

std::vector<Tile> tiles(const std::optional<quarn::JSONValue>& result, const Counts& counts) {
    int64_t said = 0;
    if (result) {
        // A missing member or one without an integer leaves 0, so the tile then shows the number
        // of people examined.
        if (const auto people = (*result)["people"]) said = people->intValue().value_or(0);
    }
    std::vector<Tile> shown{
        {"사람", std::to_string(std::max(said, counts.examined)), {SystemColor::accent, true}},
        {"안전모 미착용",
         std::to_string(counts.helmetMissing),
         {counts.helmetMissing < 1 ? SystemColor::green : SystemColor::red, false}},
        {"조끼 미착용",
         std::to_string(counts.vestMissing),
         {counts.vestMissing < 1 ? SystemColor::green : SystemColor::orange, false}},
    };
    // The fourth tile appears only when someone could not be judged; the first three are there
    // even at zero.
    if (counts.unclear >= 1)
        shown.push_back({"판단 불가", std::to_string(counts.unclear), {SystemColor::secondaryLabel, false}});
    return shown;
}

std::optional<Verdict> verdict(const std::optional<quarn::JSONValue>& result) {
    if (!result) return std::nullopt;
    const auto field = (*result)["verdict"];
    if (!field) return std::nullopt;
    std::string text = field->text();
    // The colour is chosen before the text is moved out below; the other order would compare a
    // moved-from string. Only the exact word "적합" is green.
    const SystemColor color = text == "적합" ? SystemColor::green : SystemColor::red;
    return Verdict{std::move(text), color};
}

std::vector<quarn::FieldSpec> siteCardFields(const std::vector<quarn::FieldSpec>& fields) {
    std::vector<quarn::FieldSpec> kept;
    for (const auto& field : fields) {
        // Drops the fields whose names the tiles already cover and keeps the rest in their order.
        if (std::find(std::begin(shownByTiles), std::end(shownByTiles), field.name) == std::end(shownByTiles))
            kept.push_back(field);
    }
    return kept;
}

PersonRow personRow(size_t index, const vel::PersonCheck& person) {
    return {std::to_string(index + 1) +
                "번: " + (person.headVisible ? person.note : "머리가 안 보여 판단 불가"),
            personCheckMark(person.headVisible, person.helmet, person.vest)};
}

bool showsSiteHint(const vel::InspectRun& run) {
    // Either people or a result is enough to end the hint, whichever arrives first.
    return run.people().get().empty() && !run.result().get().has_value();
}

namespace {

// "을" after a final consonant (or anything but a Hangul syllable), "를" after an open syllable.
std::string inspectObjectParticle(const std::string& text) {
    // Hangul syllables are three bytes in UTF-8: 1110xxxx 10xxxxxx 10xxxxxx.
    if (text.size() < 3) return "을";
    // Plain char may be signed, which would spoil the mask comparisons and shifts below for bytes
    // from 0x80 up.
    const auto byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    const size_t at = text.size() - 3;
    // Checks that the last three bytes form one three-byte sequence, so text ending in a Latin
    // letter or a digit takes "을".
    if ((byte(at) & 0xF0) != 0xE0 || (byte(at + 1) & 0xC0) != 0x80 || (byte(at + 2) & 0xC0) != 0x80)
        return "을";
    const unsigned last = ((byte(at) & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
    // Syllables are laid out in blocks of 28 by final consonant, remainder 0 having none. 기
    // (U+AE30) is 560 past U+AC00, remainder 0, so "를"; 명 (U+BA85) is 3717 past it, remainder 21,
    // so "을".
    if (last >= 0xAC00 && last <= 0xD7A3 && (last - 0xAC00) % 28 == 0) return "를";
    return "을";
}

} // namespace

std::string descriptionPlaceholder(const std::vector<vel::StepStatus>& status, const std::string& stepTitle) {
    using Kind = vel::StepStatus::Kind;
    // Holds the closing bracket and the particle, "사진 설명" giving "사진 설명]을"; each text below
    // supplies its own opening bracket. The particle follows the title's last syllable, not the
    // bracket.
    const std::string tag = stepTitle + "]" + inspectObjectParticle(stepTitle);
    // While the first step waits, the hint starts with choosing a photo; the second step's state
    // matters only after that.
    if (inspectStatusAt(status, 0) == Kind::waiting)
        return "사진을 고르고 [시작] → [다음: " + tag + " 누르면 로컬 모델이 사진을 설명합니다";
    switch (inspectStatusAt(status, 1)) {
    case Kind::running:
        return "사진을 보는 중…";
    case Kind::failed:
        return "설명하지 못했어요. [다시: " + tag + " 눌러 다시 해 보세요";
    case Kind::waiting:
    // A finished step gets the same text as a waiting one. Both are listed rather than left to a
    // default, so the switch names each kind.
    case Kind::done:
        break;
    }
    return "[다음: " + tag + " 누르면 로컬 모델이 사진을 설명합니다";
}

bool answerRunning(const std::vector<vel::StepStatus>& status) {
    // Index 2 is the answering step; a list shorter than three counts as not running.
    return status.size() >= 3 && status[2].kind == vel::StepStatus::Kind::running;
}

bool canSubmit(bool canAsk, const std::string& question) {
    return canAsk && !question.empty();
}

bool showsAskCard(bool canAsk, bool answering, const std::string& answer) {
    return canAsk || answering || !answer.empty();
}

bool showsAnswerBox(bool answering, const std::string& answer, bool askedAndFailed) {
    // A question that failed opens the box even though there is no answer text to show.
    return answering || !answer.empty() || askedAndFailed;
}

std::string askedLine(const std::optional<std::string>& asked, const std::string& question) {
    // The question that was asked takes precedence, so editing the input afterwards does not
    // change this line.
    return "Q. " + asked.value_or(question);
}

bool takesNewPhoto(bool running) {
    return !running;
}

std::string siteHint(const std::string& checkStepTitle) {
    // The empty list makes the first step count as waiting, so this always gives the hint that
    // starts with choosing a photo.
    return siteHint({}, checkStepTitle);
}

std::string siteHint(const std::vector<vel::StepStatus>& status, const std::string& checkStepTitle) {
    using Kind = vel::StepStatus::Kind;
    // This text ends at the bracket, so unlike the others it needs no particle.
    if (inspectStatusAt(status, 0) == Kind::waiting)
        return "사진을 고르고 [시작] → [다음: " + checkStepTitle + "]";
    switch (inspectStatusAt(status, 1)) {
    case Kind::running:
        return "로컬 모델이 사진 속 사람을 찾는 중…";
    case Kind::failed:
        return "점검하지 못했어요. [다시: " + checkStepTitle + "]" + inspectObjectParticle(checkStepTitle) +
               " 눌러 다시 해 보세요";
    case Kind::waiting:
    case Kind::done:
        break;
    }
    return "[다음: " + checkStepTitle + "]" + inspectObjectParticle(checkStepTitle) +
           " 누르면 로컬 모델이 사진을 점검합니다";
}

} // namespace dravik::InspectLook
