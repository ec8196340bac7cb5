/*
 * Turns work-log lines into a prompt block giving the last status of each task, and reads a
 * finished report back to see where its tasks were placed. A log line is cut at the field
 * separator into a head (date and owner), a task and a status; lines are grouped by task and owner
 * in the order given. The report side walks the text line by line, and a heading decides which
 * section the following lines belong to. Both report readers share the same heading test and
 * heading clean-up, so a change to either affects the plan items as well as the placement check.
 * No state is kept between calls apart from the compiled patterns.
 */
#include "VelCore/Flows/ComposeStatusSections.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"

namespace vel::StatusSections {

namespace {

constexpr std::string_view fieldSeparator = " · ";
constexpr std::string_view nextWeekHeading = "다음 주 계획";
constexpr std::string_view nothingToDo = "해당 내용 없음";
constexpr std::string_view blockHeader =
    "업무별 마지막 상태(업무 기록에서 날짜순으로 계산함). 각 업무는 이 상태의 섹션 한 곳에만 쓴다:\n";
// A numbered line this long is a sentence of the report, not a heading.
constexpr size_t maxNumberedHeading = 20;

const quarn::Regex& numberedLine() {
    static const quarn::Regex pattern("^\\d+[.)]\\s");
    return pattern;
}

const quarn::Regex& leadingNumber() {
    static const quarn::Regex pattern("^\\d+[.)]\\s*");
    return pattern;
}

// The result holds at least one view, even for an empty line, so owners() can take front() without
// a check. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        size_t at = line.find(fieldSeparator);
        if (at == std::string_view::npos) break;
        fields.push_back(line.substr(0, at));
        line.remove_prefix(at + fieldSeparator.size());
    }
    fields.push_back(line);
    return fields;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        size_t at = text.find('\n');
        if (at == std::string_view::npos) break;
        lines.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    lines.push_back(text);
    return lines;
}

// The first field's date (its first word) and owner (everything after the first word and its space).
struct LineHead {
    std::string_view date;
    std::optional<std::string_view> owner;
};

// "D1 team A" gives date "D1" and owner "team A". A lone word, or a word followed by one space and
// nothing else, gives a date without an owner; a blank field gives an empty date as well.
LineHead headOf(std::string_view firstField) {
    size_t start = firstField.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    firstField.remove_prefix(start);
    size_t space = firstField.find(' ');
    if (space == std::string_view::npos) return {firstField, std::nullopt};
    std::string_view rest = firstField.substr(space + 1);
    if (rest.empty()) return {firstField.substr(0, space), std::nullopt};
    return {firstField.substr(0, space), rest};
}

// Decodes one UTF-8 sequence at `at`; invalid bytes read as U+FFFD, one byte long.
char32_t decodeAt(std::string_view text, size_t& at) {
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A stray continuation byte (length 0) or a sequence cut off by the end of the text uses up
    // one byte, so the caller's loop always moves forward.
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    // The shift keeps just the payload bits of the lead byte: for length 3 the mask is 0x0F. E3 80
    // 80 starts as 3, then takes in six bits twice and ends as 0x3000, the ideographic space.
    char32_t value = lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index) {
        unsigned char next = byte(at + index);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character that follows a broken sequence
            // is still decoded.
            ++at;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    at += length;
    return value;
}

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string withoutWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t start = at;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            char c = text[at++];
            if (!isWhiteSpace(static_cast<unsigned char>(c))) out += c;
            continue;
        }
        // The original bytes are copied, not the decoded value, so malformed input passes through
        // unchanged.
        if (!isWhiteSpace(decodeAt(text, at))) out.append(text.substr(start, at - start));
    }
    return out;
}

std::string trimmed(std::string_view text) {
    return std::string(CheckText::trimmedSpacesAndTabs(text));
}

} // namespace

std::set<std::string> owners(const std::vector<std::string>& lines) {
    std::set<std::string> found;
    for (const auto& line : lines) {
        if (auto owner = headOf(splitFields(line).front()).owner) found.emplace(*owner);
    }
    return found;
}

// Lines are not sorted here: the last one given for a task counts as its latest, so callers must
// pass them in date order. "D1 A · T · s1" then "D2 A · T · s2" yields "- T(A): s2 (D1 s1 → D2
// s2)". Without a usable line the result is nullopt, not a bare header.
std::optional<std::string> latestStatusBlock(const std::vector<std::string>& lines) {
    struct Entry {
        std::string date;
        std::string status;
    };
    // The map sorts by key, so this list keeps the order in which tasks first appear.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Entry>> histories;
    for (const auto& line : lines) {
        auto fields = splitFields(line);
        if (fields.size() < 3) continue;
        auto head = headOf(fields[0]);
        if (!head.owner) continue;
        // The owner is part of the key, so the same task under two owners is tracked as two
        // entries.
        std::string key = std::string(fields[1]) + "(" + std::string(*head.owner) + ")";
        auto& history = histories[key];
        if (history.empty()) order.push_back(key);
        history.push_back({std::string(head.date), std::string(fields[2])});
    }
    if (order.empty()) return std::nullopt;
    std::string block(blockHeader);
    for (size_t index = 0; index < order.size(); ++index) {
        const auto& history = histories[order[index]];
        if (index > 0) block += "\n";
        block += "- " + order[index] + ": " + history.back().status;
        // Comparing with the first status also catches a task that went s1, s2, s1, whose last
        // status equals its first. The history is then written in full, repeats included.
        const bool changed = std::any_of(history.begin(), history.end(), [&](const Entry& entry) {
            return entry.status != history.front().status;
        });
        if (!changed) continue;
        block += " (";
        for (size_t at = 0; at < history.size(); ++at) {
            if (at > 0) block += " → ";
            block += history[at].date + " " + history[at].status;
        }
        block += ")";
    }
    return block;
}

bool isHeading(std::string_view line) {
    if (line.starts_with("#")) return true;
    // The two marker pairs alone are four graphemes, so asking for five means "****" with nothing
    // between is not a heading.
    if (line.size() >= 4 && line.starts_with("**") && line.ends_with("**") &&
        quarn::Unicode::graphemeCount(line) >= 5)
        return true;
    // Only a line that begins with a digit can be numbered; the pattern decides which digits count.
    if (line.empty() || (static_cast<unsigned char>(line.front()) < 0x80 && !std::isdigit(line.front())))
        return false;
    // The length is measured without the number: "2. 다음 주 계획" counts as 7 graphemes and is a
    // heading.
    return numberedLine().contains(line) &&
           quarn::Unicode::graphemeCount(headingText(line)) <= maxNumberedHeading;
}

std::string headingText(std::string_view heading) {
    // The leading run of "#" and white space goes, then every "*".
    size_t at = 0;
    while (at < heading.size()) {
        size_t next = at;
        char32_t c = decodeAt(heading, next);
        if (c != U'#' && !isWhiteSpace(c)) break;
        at = next;
    }
    std::string text;
    for (char c : heading.substr(at)) {
        if (c != '*') text += c;
    }
    // The number pattern is anchored at the start, so this must follow the removal of "#" and "*":
    // "## **1. Title**" becomes "1. Title", then "Title".
    text = leadingNumber().replaceAll(text, "").text;
    return trimmed(text);
}

// Any heading without the plan's title closes the plan, and a later one with it opens it again. A
// plan line that names none of the given owners is left out.
std::vector<NextWeekItem> nextWeekPlan(std::string_view report, const std::set<std::string>& owners) {
    std::vector<NextWeekItem> items;
    bool inPlan = false;
    for (std::string_view raw : splitLines(report)) {
        std::string line = trimmed(raw);
        if (isHeading(line)) {
            inPlan = headingText(line).find(nextWeekHeading) != std::string::npos;
            continue;
        }
        if (!inPlan) continue;
        for (std::string_view marker : {"- ", "* ", "• "}) {
            if (line.starts_with(marker)) {
                line = trimmed(std::string_view(line).substr(marker.size()));
                break;
            }
        }
        if (line.empty() || line.find(nothingToDo) != std::string::npos) continue;

        if (line.ends_with(")")) {
            size_t open = line.rfind('(');
            if (open != std::string::npos) {
                // The count leaves out both brackets: "Fix (A)" has size 7 and open 4, so one
                // character is taken from position 5.
                std::string inside = trimmed(std::string_view(line).substr(open + 1, line.size() - open - 2));
                size_t start = inside.find_first_not_of(' ');
                std::string word;
                // With no further space, npos minus start is still a huge count, and substr stops
                // at the end of the text. An owner containing a space can't match this single word
                // and is left to the search below.
                if (start != std::string::npos) word = inside.substr(start, inside.find(' ', start) - start);
                if (!word.empty() && owners.count(word)) {
                    items.push_back({trimmed(std::string_view(line).substr(0, open)), word});
                    continue;
                }
            }
        }
        // The first match in the set's sorted order wins, not the first name in the line. Empty
        // owners are skipped because an empty string is found in every line.
        auto named = std::find_if(owners.begin(), owners.end(), [&](const std::string& owner) {
            return !owner.empty() && line.find(owner) != std::string::npos;
        });
        if (named != owners.end()) items.push_back({line, *named});
    }
    return items;
}

// Returns only the tasks not found in exactly their expected section, with the sections they were
// found in. An empty list means the task appeared under no known section; two entries mean it was
// written in both.
std::map<std::string, std::vector<std::string>> check(std::string_view report,
                                                      const std::map<std::string, std::string>& expected) {
    std::vector<std::string> sections;
    for (const auto& [key, section] : expected) {
        if (std::find(sections.begin(), sections.end(), section) == sections.end())
            sections.push_back(section);
    }
    struct Task {
        // Points at a key inside `expected`, which outlives the tasks.
        const std::string* key;
        std::string compact;
        std::vector<std::string> found;
    };
    std::vector<Task> tasks;
    tasks.reserve(expected.size());
    for (const auto& [key, section] : expected)
        tasks.push_back({&key, withoutWhiteSpace(key), {}});

    std::optional<std::string> current;
    for (std::string_view raw : splitLines(report)) {
        std::string line = trimmed(raw);
        if (isHeading(line)) {
            std::string plain = headingText(line);
            // A heading that names no expected section leaves this empty, so the lines below it
            // are ignored.
            current.reset();
            size_t earliest = std::string::npos;
            for (const auto& section : sections) {
                size_t at = plain.find(section);
                // npos is the largest value, so a section that is absent never passes. When a
                // heading names several, the one starting earliest wins; on a tie the one listed
                // first stays.
                if (at < earliest) {
                    earliest = at;
                    current = section;
                }
            }
            continue;
        }
        if (!current) continue;
        std::string compact = withoutWhiteSpace(line);
        if (compact.empty()) continue;
        for (auto& task : tasks) {
            // Both sides are compared without white space, so a report that spaces the task or its
            // owner differently still matches.
            if (compact.find(task.compact) == std::string::npos) continue;
            if (std::find(task.found.begin(), task.found.end(), *current) == task.found.end())
                task.found.push_back(*current);
        }
    }

    std::map<std::string, std::vector<std::string>> result;
    for (auto& task : tasks) {
        const std::string& section = expected.at(*task.key);
        if (task.found.size() == 1 && task.found.front() == section) continue;
        result.emplace(*task.key, std::move(task.found));
    }
    return result;
}

} // namespace vel::StatusSections
