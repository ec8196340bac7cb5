#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/KoreanCalendar.h"

// What the calculators' data files must hold, declared once for all of them: each record's members, each
// whole-number field's range and meaning, each count's whole when it is a part of another, each record's key
// and references, each id and name seen as written, each file's period and that it is not empty. A file is
// checked against its shape when it is read, before any figure is computed, so that a record no business
// could have is refused naming the record instead of becoming a figure.
namespace vel::RecordShape {

// What one whole-number field may hold, and how a refusal says so.
struct Range {
    int64_t lowest = 0;
    int64_t highest = 0;
    // "0원 이상 1,000억원 미만이어야 한다".
    std::string_view rule{};
};

// No single amount of a small business's records reaches 1,000억원: a day's takings, a month's rent, a
// price, a fee, an hourly wage. Below it a year's sums stay far from the 64-bit limit.
inline constexpr int64_t amountBound = 100'000'000'000;
// Nor does one count of a record reach a million: a day's bookings, one item's units sold in a day.
inline constexpr int64_t countBound = 1'000'000;

inline constexpr Range amount{0, amountBound - 1, "0원 이상 1,000억원 미만이어야 한다"};
// An hourly wage: work is never paid nothing.
inline constexpr Range wage{1, amountBound - 1, "1원 이상 1,000억원 미만이어야 한다"};
inline constexpr Range count{0, countBound - 1, "0 이상 1,000,000 미만이어야 한다"};
inline constexpr Range score{0, 100, "0~100이어야 한다"};

// A whole-number field of `Record`, declared by its key in the file.
template <typename Record> struct IntegerField {
    const char* key;
    int64_t Record::*member;
    const Range* range;
};

// A count of `Record` as a refusal names it: "신환" counted in "명".
template <typename Record> struct Count {
    int64_t Record::*member;
    std::string_view noun;
    std::string_view unit;
};

// The members one kind of record holds, by their keys in the file. A member that holds a list of records
// names their kind; the members of a map (units by menu item, costs by name) are its keys, not members.
struct Members;
struct Member {
    std::string_view key;
    const Members* records = nullptr;
};
struct Members {
    std::span<const Member> members;
};

// A key as people read it: canonically composed (NFC), without the white space around it, each run of white
// space inside it one plain space. "s2 ", "s2" and "s2" in another normal form are one key, as are "중1 A반",
// "중1\u00A0A반" and "중1  A반"; "s2\u200B" and "s2\u2800" are others (and refused as ids, see
// `Problems::seen`). Keys and their references are compared in this form.
std::string keyOf(std::string_view text);

// "days[3]".
std::string element(std::string_view list, size_t index);
// "days[3].qty.latte": the member of a map by its key, hidden characters escaped, a long key cut.
std::string member(std::string_view path, std::string_view key);
// A text as a refusal quotes it: "'18:07\n'", hidden characters escaped ("\u200B"), a long value cut.
std::string quotedValue(std::string_view value);

// A record as people know it, by a name and what tells that name's records apart ("한지수 2026-09-02"), as a
// refusal quotes it: of a long name only the start a quote can show is copied, so that labelling each of
// many records costs the same whatever the name's length.
std::string label(std::string_view name, std::string_view detail);

// What breaks a file's shape, in the order found. Only the first is told, with how many more: the one to
// mend first, and whether it is the only one.
class Problems {
  public:
    // `where` names the record and field with its value ("punches[3].outTime '25:99'"); `record` the
    // record as people know it ("한지수 2026-09-02"), empty when `where` says enough.
    void add(const std::string& where, std::string_view cause, std::string_view record = {});
    // The value against its field's range.
    void integer(const std::string& where, int64_t value, const Range& range, std::string_view record);
    // Every declared whole-number field of `record`, found at `path`.
    template <typename Record>
    void integers(const std::string& path, const Record& record, std::span<const IntegerField<Record>> fields,
                  std::string_view label) {
        for (const auto& field : fields)
            integer(path + "." + field.key, record.*field.member, *field.range, label);
    }
    // False, with the problem "<list>: 기록이 없다", for a list that a file must not leave empty.
    bool holds(std::string_view list, size_t size);
    // The day a "yyyy-MM-dd" field names; nothing, with a problem, when it names none.
    std::optional<KoreanCalendar::Day> date(const std::string& where, std::string_view text,
                                            std::string_view record = {});
    // The first day of the month a "yyyy-MM" field names; nothing, with a problem, when it names none.
    std::optional<KoreanCalendar::Day> month(const std::string& where, std::string_view text);
    // A weekday number (1 = Sunday) must be the one of the record's date.
    void weekday(const std::string& where, int64_t weekday, const std::string& date, KoreanCalendar::Day day);
    // An id or a name is seen as it is written: one holding a character that draws nothing and is no space
    // (a line break or another control, a format or default-ignorable character, a blank braille cell:
    // `quarn::Unicode::hasHiddenCharacters`) is refused, the character shown escaped ("staff[1].id
    // 's2\u200B': 보이지 않는 문자나 줄바꿈이 들어 있다"). False when refused.
    bool seen(const std::string& where, std::string_view text, std::string_view record = {});
    // Counts that are parts of `whole` are not above it: "days[3]: 신환 999명이 내원 33명보다 많다".
    template <typename Record>
    void parts(const std::string& where, const Record& record, const Count<Record>& whole,
               std::span<const Count<Record>> parts, std::string_view label) {
        for (const auto& part : parts) {
            if (record.*part.member > record.*whole.member)
                partAbove(where, record.*part.member, part.noun, part.unit, record.*whole.member, whole.noun,
                          whole.unit, label);
        }
    }
    // Every member of `value`, a record of the kind `members` declares, and of the records its members
    // list, that the kind does not declare: "days[3].x: 알 수 없는 항목이다".
    void declared(const std::string& path, const nlohmann::json& value, const Members& members);

    bool empty() const { return !first_; }
    // The first problem, with "(외 N건)" when more follow; nothing when the file keeps its shape.
    std::vector<std::string> lines() const;

  private:
    void partAbove(const std::string& where, int64_t part, std::string_view partNoun,
                   std::string_view partUnit, int64_t whole, std::string_view wholeNoun,
                   std::string_view wholeUnit, std::string_view record);

    std::optional<std::string> first_;
    size_t more_ = 0;
};

// The keys of one list's records, or of one map's members: each key is its own, as people read it
// (`keyOf`).
class Keys {
  public:
    // `list` holds the records ("staff"); `noun` says what a key names ("직원").
    Keys(std::string_view list, std::string_view noun) : list_(list), noun_(noun) {}

    // True when no earlier record holds `key`, which the record at `index` then holds; otherwise false,
    // with the problem "<where>: 이미 staff[2]에 있는 직원이다".
    bool claim(Problems& found, const std::string& where, std::string_view key, size_t index,
               std::string_view record = {});
    // The same for the member `key` of the map: "monthlyFixed.임대료: 이미 monthlyFixed.임대료에 있는
    // 고정비다" for two names that read alike.
    bool claimMember(Problems& found, std::string_view key, std::string_view record = {});
    bool contains(std::string_view key) const { return first_.contains(keyOf(key)); }

  private:
    bool claimAs(Problems& found, const std::string& where, std::string_view key, std::string holder,
                 std::string_view record);

    std::string list_;
    std::string noun_;
    // Each key as people read it → the record or member that holds it first.
    std::map<std::string, std::string> first_;
};

// A day's record known by its date ("days[3]"): the date a real one that no earlier record of the list
// holds, its weekday number (1 = Sunday) the date's. The day, when the date names one.
std::optional<KoreanCalendar::Day> datedDay(Problems& found, Keys& dates, const std::string& record,
                                            size_t index, const std::string& date, int64_t weekday);

} // namespace vel::RecordShape
