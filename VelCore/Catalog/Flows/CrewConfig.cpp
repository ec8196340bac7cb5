/*
 * Codes the crew settings as JSON and checks the schedule expected of a draft. The check collects
 * readable lines instead of stopping at the first fault, and it accepts only times from the same
 * list that slotTimes() offers.
 */
#include "VelCore/Catalog/Flows/CrewConfig.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<CrewConfig::Role> {
    using T = CrewConfig::Role;
    static constexpr auto list =
        std::tuple{field("id", &T::id), field("name", &T::name), field("icon", &T::icon),
                   field("duty", &T::duty), field("engine", &T::engine)};
};

template <> struct coding::Fields<CrewConfig> {
    using T = CrewConfig;
    static constexpr auto list = std::tuple{field("task", &T::task),
                                            field("requirements", &T::requirements),
                                            field("roles", &T::roles),
                                            field("approver", &T::approver),
                                            field("rejectReason", &T::rejectReason),
                                            field("expect", &T::expect)};
};

VEL_CODING(CrewConfig::Role)
VEL_EQUALITY(CrewConfig::Role)
VEL_CODING(CrewConfig)

const std::vector<std::string>& CrewConfig::slotTimes() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> times = [] {
        std::vector<std::string> made;
        for (int hour = 0; hour < 24; ++hour) {
            for (int minute : {0, 30}) {
                // "HH:mm" takes five characters and a terminator, which fits in eight.
                char text[8];
                std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
                made.emplace_back(text);
            }
        }
        return made;
    }();
    return times;
}

std::vector<std::string> CrewConfig::problems() const {
    static constexpr std::string_view weekdays[] = {"월", "화", "수", "목", "금", "토", "일"};
    std::vector<std::string> lines;
    // Reported without returning, so old-style keys and a missing schedule can both appear in the
    // result.
    if (expect.get("time") || expect.get("days"))
        lines.push_back("expect의 time · days는 옛 형식이다 — schedule: [{days, time}]로 쓴다");
    const quarn::JSONValue* schedule = expect.get("schedule");
    const quarn::JSONValue::Array* groups = schedule ? schedule->arrayPtr() : nullptr;
    // A missing schedule, one that is not an array and an empty one end alike, as no groups remain
    // to check.
    if (!groups || groups->empty()) {
        lines.push_back("expect.schedule이 없다");
        return lines;
    }
    // Shared by all groups, so {월, 화} followed by {화, 수} reports 화 once, as does a repeat within
    // one group.
    std::set<std::string, std::less<>> seen;
    for (const auto& group : *groups) {
        std::vector<std::string> days;
        // A `days` value that is not an array leaves the list empty and is reported as a group
        // without days.
        if (const auto* dayList = group.get("days"); dayList && dayList->arrayPtr()) {
            for (const auto& day : *dayList->arrayPtr())
                days.push_back(day.text());
        }
        const quarn::JSONValue* timeValue = group.get("time");
        std::string time = timeValue ? timeValue->text() : std::string();
        if (days.empty()) {
            lines.push_back("expect.schedule에 요일이 없는 묶음이 있다");
        } else {
            for (const auto& day : days) {
                if (std::find(std::begin(weekdays), std::end(weekdays), day) == std::end(weekdays))
                    lines.push_back("expect.schedule의 '" + day + "'는 요일이 아니다");
            }
            for (const auto& day : days) {
                // Unknown days are recorded too, so a repeated one is reported both as unknown and
                // as a duplicate.
                if (!seen.insert(day).second) lines.push_back("expect.schedule에 '" + day + "'가 두 번 있다");
            }
        }
        const auto& times = slotTimes();
        // Compared as text: "09:30" passes, while "9:30", "09:15" and a missing time, read as
        // empty, are each reported.
        if (std::find(times.begin(), times.end(), time) == times.end())
            lines.push_back("expect.schedule의 시각 '" + time + "'는 초안이 고를 수 없다 — 30분 단위 HH:mm");
    }
    return lines;
}

} // namespace vel
