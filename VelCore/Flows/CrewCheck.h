#pragma once

#include <map>
#include <string>
#include <vector>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// One line of a check result: what was checked and whether the draft met it.
struct CheckLine {
    std::string line{};
    bool passed = false;

    bool operator==(const CheckLine&) const = default;
};

// The deterministic checks of a drafted broadcast setting against the expected one, and the one-line
// schedule summary they, the change lines and the crew's messages use. A draft is a model's answer: any
// shape is read without failing (a missing or mistyped member counts as empty). Pure; any thread.
struct CrewCheck {
    CrewCheck() = delete;

    // Day name → the times broadcast that day, each once, in the order they first appear.
    using Schedule = std::map<std::string, std::vector<std::string>>;

    // "월" … "일".
    static const std::vector<std::string>& weekdays();

    // The lines in order: one per expected group, the other days, the length, one per phrase, the zones.
    static std::vector<CheckLine> check(const quarn::JSONValue& draft, const quarn::JSONValue& expect);
    // The schedule map of the setting's "schedule" array.
    static Schedule schedule(const quarn::JSONValue& setting);
    // "월화수목금 18:30 · 토 12:30": weekdays first, other names after them in text order, days grouped by
    // time in the order the times first appear; empty for an empty map.
    static std::string summary(const Schedule& schedule);
    // Only the entries of the given days.
    static Schedule restrict(const Schedule& schedule, const std::vector<std::string>& days);
    // The setting in the words of the conversation, one line each: "방송 시각: <summary>", "방송 문구: …",
    // "방송 구역: 대기실, 진료실" ("없음" for what the draft left out).
    static std::string words(const quarn::JSONValue& setting);
};

} // namespace vel
