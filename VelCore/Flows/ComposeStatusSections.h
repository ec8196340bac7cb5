#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

// The weekly report's status sections, worked out from a team's work log and read back from the report a
// model wrote. Work-log lines hold fields split by " · ": "<date> <owner> · <task> · <status> · …". A
// task's key is "<task>(<owner>)". Pure functions of their arguments; any thread may call them.
namespace StatusSections {

// One task of the report's next-week plan.
struct NextWeekItem {
    std::string task;
    std::string owner;
    bool operator==(const NextWeekItem&) const = default;
};

// The owners named by the lines' first fields.
std::set<std::string> owners(const std::vector<std::string>& lines);
// For the prompt: every task's last status, with its history when the status changed; nothing when no
// line holds a task.
std::optional<std::string> latestStatusBlock(const std::vector<std::string>& lines);
// The items under the report's headings that contain "다음 주 계획", in report order; an item's owner is
// its final parenthesis when that names an owner, else any owner it mentions.
std::vector<NextWeekItem> nextWeekPlan(std::string_view report, const std::set<std::string>& owners);
// Task keys of `expected` (key to section name) not mentioned exactly once, in their own section, with the
// sections that do mention them in report order; empty when the report is right. White space does not
// count in a mention.
std::map<std::string, std::vector<std::string>> check(std::string_view report,
                                                      const std::map<std::string, std::string>& expected);
// True for a report line (spaces and tabs trimmed) that opens a section: "#…", "**…**" of 5 or more
// characters, or a short numbered line ("3. 다음 주 계획").
bool isHeading(std::string_view trimmedLine);
// A heading's plain text, without its marks and number.
std::string headingText(std::string_view heading);

} // namespace StatusSections
} // namespace vel
