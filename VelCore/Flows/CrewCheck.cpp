/*
 * Checks a drafted broadcast setting against an expected one and returns a readable pass-or-fail
 * line for each point. schedule turns the list of slots, each with a time and its days, into a map
 * from day to times, which makes drafts with differently grouped slots comparable. summary goes
 * the other way and groups the days by time, and check uses it with restrict to show what the
 * draft has now for the days in question. An expectation that is absent adds no line, and missing
 * or mistyped parts of the draft count as empty instead of raising an error.
 */
#include "VelCore/Flows/CrewCheck.h"

#include <algorithm>

#include "QuarnSupport/Unicode.h"

namespace vel {

namespace {

using quarn::JSONValue;

// The elements of `value[key]`; none when it is missing or no array.
const JSONValue::Array& crewArrayOf(const JSONValue& value, std::string_view key) {
    // Static, because the function returns a reference and needs something lasting to refer to.
    // Otherwise the result points into `value`, which must outlive it.
    static const JSONValue::Array empty;
    const JSONValue* member = value.get(key);
    const JSONValue::Array* array = member ? member->arrayPtr() : nullptr;
    return array ? *array : empty;
}

std::vector<std::string> crewTexts(const JSONValue::Array& array) {
    std::vector<std::string> texts;
    texts.reserve(array.size());
    for (const auto& element : array)
        texts.push_back(element.text());
    return texts;
}

std::string crewJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

bool crewContains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string crewNowValue(const std::string& summary) {
    return " (지금 " + (summary.empty() ? std::string("없음") : summary) + ")";
}

} // namespace

const std::vector<std::string>& CrewCheck::weekdays() {
    // This order decides how days are listed in summaries; the sorted map alone would arrange them
    // by their bytes.
    static const std::vector<std::string> days{"월", "화", "수", "목", "금", "토", "일"};
    return days;
}

CrewCheck::Schedule CrewCheck::schedule(const JSONValue& setting) {
    Schedule map;
    for (const auto& slot : crewArrayOf(setting, "schedule")) {
        const JSONValue* timeValue = slot.get("time");
        const std::string time = timeValue ? timeValue->text() : std::string();
        for (const auto& day : crewArrayOf(slot, "days")) {
            auto& times = map[day.text()];
            // The same time given twice for a day is kept once, so a repeated slot does not upset
            // the test for exactly one time in check. Different times stay in slot order.
            if (!crewContains(times, time)) times.push_back(time);
        }
    }
    return map;
}

std::string CrewCheck::summary(const Schedule& schedule) {
    // Weekdays come first in calendar order, then day names that are not in weekdays(). Each entry
    // is a key of the map, so the `at` below does not throw.
    std::vector<std::string> order;
    for (const auto& day : weekdays()) {
        if (schedule.contains(day)) order.push_back(day);
    }
    // The map is sorted by text already, so other names follow in ascending order.
    for (const auto& [day, times] : schedule) {
        if (!crewContains(weekdays(), day)) order.push_back(day);
    }
    // With 월 and 화 at 09:00 and 수 at 14:00 the groups are (09:00, 월화) and (14:00, 수), giving "월화
    // 09:00 · 수 14:00". A vector keeps the groups in order of first appearance.
    std::vector<std::pair<std::string, std::string>> groups; // (time, days)
    for (const auto& day : order) {
        for (const auto& time : schedule.at(day)) {
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& each) { return each.first == time; });
            if (group == groups.end()) {
                groups.emplace_back(time, day);
            } else {
                group->second += day;
            }
        }
    }
    std::vector<std::string> parts;
    for (const auto& [time, days] : groups)
        parts.push_back(days + " " + time);
    return crewJoined(parts, " · ");
}

std::string CrewCheck::words(const JSONValue& setting) {
    // An empty part is shown as "없음", so each of the three lines has a value.
    auto orNone = [](const std::string& text) { return text.empty() ? std::string("없음") : text; };
    const JSONValue* text = setting.get("text");
    return "방송 시각: " + orNone(summary(schedule(setting))) +
           "\n방송 문구: " + orNone(text ? text->text() : "") +
           "\n방송 구역: " + orNone(crewJoined(crewTexts(crewArrayOf(setting, "rooms")), ", "));
}

CrewCheck::Schedule CrewCheck::restrict(const Schedule& schedule, const std::vector<std::string>& days) {
    Schedule kept;
    for (const auto& [day, times] : schedule) {
        // Days absent from the schedule are simply missing from the result. If none is left, the
        // summary is empty and crewNowValue writes "없음".
        if (crewContains(days, day)) kept.emplace(day, times);
    }
    return kept;
}

std::vector<CheckLine> CrewCheck::check(const JSONValue& draft, const JSONValue& expect) {
    std::vector<CheckLine> lines;

    const JSONValue* expectedSchedule = expect.get("schedule");
    // An empty array is still an expectation: it gives no group lines, all seven weekdays count as
    // other days, and just a draft without broadcasts passes.
    if (expectedSchedule && expectedSchedule->arrayPtr()) {
        const Schedule drafted = schedule(draft);
        for (const auto& group : *expectedSchedule->arrayPtr()) {
            const std::vector<std::string> days = crewTexts(crewArrayOf(group, "days"));
            const JSONValue* timeValue = group.get("time");
            const std::string time = timeValue ? timeValue->text() : std::string();
            bool passed = true;
            for (const auto& day : days) {
                auto found = drafted.find(day);
                // The day needs exactly one time, and it must be the expected one. With 월 09:00
                // expected and 월 drafted at 09:00 and 14:00, the line fails and reads "월 09:00 (지금
                // 월 09:00 · 월 14:00)".
                if (found == drafted.end() || found->second.size() != 1 || found->second.front() != time)
                    passed = false;
            }
            std::string line = crewJoined(days, "") + " " + time;
            if (!passed) line += crewNowValue(summary(restrict(drafted, days)));
            lines.push_back({std::move(line), passed});
        }

        // Gathered over all groups, since a day expected in one group is not an extra day for
        // another.
        std::vector<std::string> expectedDays;
        for (const auto& [day, times] : schedule(expect))
            expectedDays.push_back(day);
        std::vector<std::string> otherWeekdays;
        for (const auto& day : weekdays()) {
            if (!crewContains(expectedDays, day)) otherWeekdays.push_back(day);
        }
        // Taken from the draft rather than from the weekdays, so a day name outside the seven is
        // caught as well. otherWeekdays only supplies the wording of the line.
        std::vector<std::string> extraDays;
        for (const auto& [day, times] : drafted) {
            if (!crewContains(expectedDays, day)) extraDays.push_back(day);
        }
        const bool passed = extraDays.empty();
        const std::string now = passed ? std::string() : crewNowValue(summary(restrict(drafted, extraDays)));
        // When the expectation covers the whole week there are no other weekdays to name. A line
        // then appears just for a draft with an unknown day name, and it fails.
        if (!otherWeekdays.empty()) {
            lines.push_back(
                {"그 밖의 요일(" + crewJoined(otherWeekdays, "") + ")에는 방송 없음" + now, passed});
        } else if (!passed) {
            lines.push_back({"그 밖의 요일에는 방송 없음" + now, false});
        }
    }

    const JSONValue* draftText = draft.get("text");
    const std::string text = draftText ? draftText->text() : std::string();

    if (const JSONValue* maxLength = expect.get("maxLength")) {
        // A limit that does not read as an integer adds no line.
        if (const auto limit = maxLength->intValue()) {
            // Counts graphemes, the characters a reader sees, not bytes: a Hangul syllable takes
            // three bytes in UTF-8 but counts as one.
            const auto count = static_cast<int64_t>(quarn::Unicode::graphemeCount(text));
            // At least one character is required, so an empty text fails although it is below the
            // limit.
            lines.push_back(
                {"문구 " + std::to_string(*limit) + "자 이하 (지금 " + std::to_string(count) + "자)",
                 count >= 1 && count <= *limit});
        }
    }

    // The catalog writes the phrases as a list; a single text is one phrase.
    if (const JSONValue* mustContain = expect.get("mustContain")) {
        const std::vector<std::string> phrases =
            mustContain->arrayPtr() ? crewTexts(*mustContain->arrayPtr()) : std::vector{mustContain->text()};
        // Each phrase gets its own line and must occur exactly as written. The test of draftText
        // matters for an empty phrase, which find would locate even in the empty text used for a
        // missing one.
        for (const auto& phrase : phrases)
            lines.push_back(
                {"문구에 '" + phrase + "' 포함", draftText && text.find(phrase) != std::string::npos});
    }

    const JSONValue* expectedRooms = expect.get("rooms");
    if (expectedRooms && expectedRooms->arrayPtr()) {
        const std::vector<std::string> wanted = crewTexts(*expectedRooms->arrayPtr());
        const std::vector<std::string> drafted = crewTexts(crewArrayOf(draft, "rooms"));
        // Order does not matter and further rooms in the draft are allowed; just the absence of a
        // wanted room fails the line.
        const bool passed = std::all_of(wanted.begin(), wanted.end(),
                                        [&](const auto& room) { return crewContains(drafted, room); });
        lines.push_back({"방송 구역에 " + crewJoined(wanted, "·") + " 포함", passed});
    }
    return lines;
}

} // namespace vel
