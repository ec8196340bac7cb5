/*
 * Checks parsed records and words what is wrong with them as Korean messages. The checks of
 * Problems build a place and a cause and pass them to add, which keeps the first message and only
 * counts the later ones, so the order of checks decides which problem is told. Keys remembers who
 * first held each normalized key and reports a second claim through the same Problems object.
 * datedDay joins both for records known by their date.
 */
#include "VelCore/Report/RecordShape.h"

#include <nlohmann/json.hpp>

#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Unicode.h"

namespace vel::RecordShape {

namespace {

// A quoted value longer than this is cut, so that a hostile field cannot fill the screen.
constexpr size_t shapeQuotedBytes = 60;

} // namespace

std::string keyOf(std::string_view text) {
    return quarn::Unicode::nfc(quarn::Unicode::singleSpaced(text));
}

std::string label(std::string_view name, std::string_view detail) {
    // The cut falls shownLookahead bytes beyond the 60 that a quote shows. It counts bytes and may
    // split a UTF-8 character, so the result is meant for quoting and not for use as a key.
    const std::string_view shown = name.substr(0, shapeQuotedBytes + quarn::Unicode::shownLookahead);
    std::string text;
    text.reserve(shown.size() + 1 + detail.size());
    text.append(shown).append(" ").append(detail);
    return text;
}

std::string element(std::string_view list, size_t index) {
    return std::string(list) + "[" + std::to_string(index) + "]";
}

std::string member(std::string_view path, std::string_view key) {
    return std::string(path) + "." + quarn::Unicode::shownValue(key, shapeQuotedBytes);
}

std::string quotedValue(std::string_view value) {
    return "'" + quarn::Unicode::shownValue(value, shapeQuotedBytes) + "'";
}

void Problems::add(const std::string& where, std::string_view cause, std::string_view record) {
    if (first_) {
        // A later problem leaves only its count, so a file with thousands of bad records costs one
        // stored message.
        ++more_;
        return;
    }
    first_ = where + ": " + std::string(cause);
    if (!record.empty()) *first_ += " (" + quarn::Unicode::shownValue(record, shapeQuotedBytes) + ")";
}

void Problems::integer(const std::string& where, int64_t value, const Range& range, std::string_view record) {
    // Both ends belong to the range: a score of 100 passes, while 101 is refused with the rule's
    // text.
    if (value >= range.lowest && value <= range.highest) return;
    add(where + " " + std::to_string(value), range.rule, record);
}

bool Problems::holds(std::string_view list, size_t size) {
    if (size > 0) return true;
    add(std::string(list), "기록이 없다");
    return false;
}

std::optional<KoreanCalendar::Day> Problems::date(const std::string& where, std::string_view text,
                                                  std::string_view record) {
    const auto day = KoreanCalendar::date(text);
    if (!day) add(where + " " + quotedValue(text), "없는 날짜다", record);
    return day;
}

std::optional<KoreanCalendar::Day> Problems::month(const std::string& where, std::string_view text) {
    const auto first = KoreanCalendar::monthStart(text);
    if (!first) add(where + " " + quotedValue(text), "yyyy-MM 꼴의 달이 아니다");
    return first;
}

void Problems::weekday(const std::string& where, int64_t weekday, const std::string& date,
                       KoreanCalendar::Day day) {
    const int actual = KoreanCalendar::weekday(day);
    if (weekday == actual) return;
    // The letters are indexed by the weekday number itself, without a shift by one, and the same
    // number is shown in parentheses.
    add(where + " " + std::to_string(weekday),
        quarn::withParticle(date, quarn::Particle::topic) + " " +
            std::string(KoreanCalendar::weekdayLetters()[static_cast<size_t>(actual)]) + "요일(" +
            std::to_string(actual) + ")이다");
}

bool Problems::seen(const std::string& where, std::string_view text, std::string_view record) {
    if (!quarn::Unicode::hasHiddenCharacters(text)) return true;
    add(where + " " + quotedValue(text), "보이지 않는 문자나 줄바꿈이 들어 있다", record);
    return false;
}

void Problems::partAbove(const std::string& where, int64_t part, std::string_view partNoun,
                         std::string_view partUnit, int64_t whole, std::string_view wholeNoun,
                         std::string_view wholeUnit, std::string_view record) {
    const std::string partText = std::string(partNoun) + " " + std::to_string(part) + std::string(partUnit);
    add(where,
        quarn::withParticle(partText, quarn::Particle::subject) + " " + std::string(wholeNoun) + " " +
            std::to_string(whole) + std::string(wholeUnit) + "보다 많다",
        record);
}

void Problems::declared(const std::string& path, const nlohmann::json& value, const Members& members) {
    // Values of the wrong type are passed over here and below; this walk looks only at member
    // names, and decoding comes after it.
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        const Member* declared = nullptr;
        for (const auto& candidate : members.members) {
            if (candidate.key == key) declared = &candidate;
        }
        // The qualified name is needed because the loop's `member` hides the free function, just
        // as the pointer `declared` makes the recursive call below need `this->`.
        const std::string where =
            path.empty() ? quarn::Unicode::shownValue(key, shapeQuotedBytes) : RecordShape::member(path, key);
        if (!declared) {
            add(where, "알 수 없는 항목이다");
            continue;
        }
        // Only a member whose kind is named is entered, so the keys of a plain map are not taken
        // for undeclared members. Elements get paths such as "days[3]", to which the next level
        // adds ".x".
        if (!declared->records || !member.is_array()) continue;
        for (size_t index = 0; index < member.size(); ++index)
            this->declared(element(where, index), member[index], *declared->records);
    }
}

std::vector<std::string> Problems::lines() const {
    // Holds at most one line. With 183 problems it is the first message followed by "(외 182건)".
    if (!first_) return {};
    if (more_ == 0) return {*first_};
    return {*first_ + " (외 " + std::to_string(more_) + "건)"};
}

bool Keys::claim(Problems& found, const std::string& where, std::string_view key, size_t index,
                 std::string_view record) {
    return claimAs(found, where, key, element(list_, index), record);
}

bool Keys::claimMember(Problems& found, std::string_view key, std::string_view record) {
    // A map member has no index, so its path serves both as the place of the problem and as the
    // holder remembered for later claims.
    const std::string where = member(list_, key);
    return claimAs(found, where, key, where, record);
}

bool Keys::claimAs(Problems& found, const std::string& where, std::string_view key, std::string holder,
                   std::string_view record) {
    // try_emplace keeps an existing entry, so the first holder stays on record however many
    // duplicates follow. If "s2" is claimed at index 1 and "s2 " at index 4, both become "s2" and
    // the second message points to index 1.
    const auto [earlier, inserted] = first_.try_emplace(keyOf(key), std::move(holder));
    if (inserted) return true;
    // The Korean ending follows the noun's last sound: "고정비다" after a vowel, "직원이다" after a
    // consonant.
    const bool vowel = quarn::finalSound(noun_) == quarn::FinalSound::vowel;
    found.add(where, "이미 " + earlier->second + "에 있는 " + noun_ + (vowel ? "다" : "이다"), record);
    return false;
}

std::optional<KoreanCalendar::Day> datedDay(Problems& found, Keys& dates, const std::string& record,
                                            size_t index, const std::string& date, int64_t weekday) {
    const auto day = found.date(record + ".date", date);
    // The weekday is compared only for a real date claimed for the first time, so an impossible or
    // repeated date counts as one problem and not two. A repeated date still returns its day.
    if (day && dates.claim(found, record + ".date " + quotedValue(date), date, index))
        found.weekday(record + ".weekday", weekday, date, *day);
    return day;
}

} // namespace vel::RecordShape
