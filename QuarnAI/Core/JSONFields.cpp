#include "QuarnAI/Core/JSONFields.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Unicode.h"
#include <nlohmann/json.hpp>

namespace quarn::JSONFields {

using nlohmann::json;

namespace {

// Element labels longer than this are cut, so that a hostile id cannot fill a whole screen; their control
// characters are shown escaped, so that one cannot break the message's line either.
constexpr size_t maxLabelBytes = 48;

std::string koreanTypeName(std::string_view name) {
    if (name == "number") return "숫자";
    if (name == "string") return "문자열";
    if (name == "boolean") return "참/거짓";
    if (name == "array") return "배열";
    if (name == "object") return "객체";
    return std::string(name);
}

// "숫자여야 한다 (문자열이다)": what a value must be and what it is.
std::string mustBe(std::string_view wanted, std::string_view found) {
    std::string want = koreanTypeName(wanted);
    std::string is = koreanTypeName(found);
    bool wantVowel = finalSound(want) == FinalSound::vowel;
    bool isVowel = finalSound(is) == FinalSound::vowel;
    return want + (wantVowel ? "여야" : "이어야") + " 한다 (" + is + (isVowel ? "다" : "이다") + ")";
}

std::string withoutLibraryPrefix(const std::string& text) {
    if (!text.starts_with("[json.exception.")) return text;
    auto end = text.find("] ");
    return end == std::string::npos ? text : text.substr(end + 2);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a user-perceived character.
std::string shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, Unicode::wholeCharactersWithin(text, limit)) + "…";
}

std::string joined(std::string_view segment, const std::string& path) {
    if (path.empty()) return std::string(segment);
    if (segment.empty()) return path;
    return std::string(segment) + (path.front() == '[' ? "" : ".") + path;
}

constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

// JSON text is UTF-8. A file saved as UTF-16 (an office editor's "유니코드") starts with its byte order
// mark, or, JSON's first character being ASCII, with one zero byte beside it.
bool savedAsUTF16(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
    return text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0');
}

// Builds a document from the parser's events, one at a time: arrays and objects nest at most `maxDepth`
// deep, and an object names each member once ("staff[1].hourlyWage: 두 번 적혀 있다"), where the library's
// own reader would keep the last value unseen. It never looks back over what it built (as a parse callback
// does at every closed value), so reading takes time in proportion to the text.
class DocumentBuilder {
  public:
    explicit DocumentBuilder(size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(std::move(value)); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        Open& object = open_.back();
        // Members are kept in a map, whose elements never move: the slot is filled by the member's value.
        const auto [member, added] = object.container->get_ref<json::object_t&>().try_emplace(name);
        if (!added) {
            refused_.emplace(pathTo(Unicode::shownValue(name, maxLabelBytes)), "두 번 적혀 있다");
            return false;
        }
        object.key = &member->first;
        object.slot = &member->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        if (const auto* syntax = dynamic_cast<const json::parse_error*>(&error)) {
            errorByte_ = syntax->byte;
            errorText_ = syntax->what();
        } else {
            // out_of_range.406: a number beyond the double range.
            numberTooLarge_ = true;
        }
        return false;
    }

    json take() { return std::move(document_); }
    const std::optional<FieldError>& refused() const { return refused_; }
    bool numberTooLarge() const { return numberTooLarge_; }
    size_t errorByte() const { return errorByte_; }
    const std::string& errorText() const { return errorText_; }

  private:
    // An array or object not yet closed, and for an object the member whose value comes next.
    struct Open {
        json* container = nullptr;
        const std::string* key = nullptr;
        json* slot = nullptr;
    };

    // Where the next value goes: the document itself, an array's new last element or an object's member.
    json& place() {
        if (open_.empty()) return document_;
        Open& parent = open_.back();
        if (parent.container->is_array()) return parent.container->emplace_back();
        return *parent.slot;
    }

    bool add(json value) {
        place() = std::move(value);
        return true;
    }

    bool open(json::value_t kind) {
        // The top level is depth 1.
        if (open_.size() >= maxDepth_) {
            refused_.emplace("", std::to_string(maxDepth_) + "단계보다 깊게 중첩되어 있다");
            return false;
        }
        json& container = place();
        container = json(kind);
        open_.push_back({&container});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // "staff[1].hourlyWage": the open values from the top, then `last`. Made only for a refusal.
    std::string pathTo(const std::string& last) const {
        std::string path;
        for (size_t depth = 0; depth + 1 < open_.size(); ++depth) {
            const Open& parent = open_[depth];
            if (parent.container->is_array()) {
                path += "[" + std::to_string(parent.container->size() - 1) + "]";
            } else {
                path += (path.empty() ? "" : ".") + Unicode::shownValue(*parent.key, maxLabelBytes);
            }
        }
        return path + (path.empty() ? "" : ".") + last;
    }

    size_t maxDepth_;
    json document_;
    std::vector<Open> open_;
    std::optional<FieldError> refused_;
    bool numberTooLarge_ = false;
    size_t errorByte_ = 0;
    std::string errorText_;
};

} // namespace

FieldError::FieldError(std::string path, std::string cause)
    : exception(302, (path.empty() ? cause : path + ": " + cause).c_str()), path_(std::move(path)),
      cause_(std::move(cause)) {}

FieldError FieldError::within(std::string_view segment) const {
    return FieldError(joined(segment, path_), cause_);
}

std::string FieldError::inFile(const std::filesystem::path& file) const {
    return file.string() + ": " + what();
}

FieldError wrongType(std::string_view wanted, const json& value) {
    return FieldError("", mustBe(wanted, value.type_name()));
}

std::string describe(const json::exception& error) {
    if (auto* field = dynamic_cast<const FieldError*>(&error)) return field->cause();
    std::string text = withoutLibraryPrefix(error.what());
    // type_error.302: "type must be string, but is number".
    constexpr std::string_view typeMustBe = "type must be ";
    constexpr std::string_view butIs = ", but is ";
    if (text.starts_with(typeMustBe)) {
        auto comma = text.find(butIs);
        if (comma != std::string::npos) {
            return mustBe(std::string_view(text).substr(typeMustBe.size(), comma - typeMustBe.size()),
                          std::string_view(text).substr(comma + butIs.size()));
        }
    }
    // out_of_range.403: "key 'bytes' not found". The key is already the last part of the path.
    if (text.starts_with("key '") && text.ends_with("' not found")) return "값이 없다";
    return text;
}

std::string elementSegment(size_t index, std::optional<std::string_view> label) {
    std::string segment = "[" + std::to_string(index) + "]";
    if (!label || label->empty()) return segment;
    return segment + "(" + Unicode::shownValue(*label, maxLabelBytes) + ")";
}

std::string elementSegment(const json& element, size_t index, const char* labelKey) {
    if (!labelKey || !element.is_object()) return elementSegment(index);
    auto label = element.find(labelKey);
    if (label == element.end() || !label->is_string()) return elementSegment(index);
    return elementSegment(index, label->get_ref<const std::string&>());
}

json parseDocument(std::string_view text, size_t maxDepth) {
    if (savedAsUTF16(text)) throw FieldError("", "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요");
    // A byte order mark is no part of the text: alone it leaves the file empty, and places count without it.
    if (text.starts_with(utf8ByteOrderMark)) text.remove_prefix(utf8ByteOrderMark.size());
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw FieldError("", "비어 있다");
    DocumentBuilder builder(maxDepth);
    if (json::sax_parse(text, &builder)) return builder.take();
    if (auto refused = builder.refused()) throw *refused;
    if (builder.numberTooLarge()) {
        // A number beyond the double range ("1e400"): the parser's own text is English and names no place.
        throw FieldError("", "숫자가 너무 커서 읽을 수 없다");
    }
    const size_t byte = builder.errorByte();
    size_t end = std::min<size_t>(byte == 0 ? 0 : byte - 1, text.size());
    size_t line = 1;
    size_t column = 1;
    for (size_t index = 0; index < end; ++index) {
        if (text[index] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    std::string where = " (" + std::to_string(line) + "번째 줄 " + std::to_string(column) + "번째 글자)";
    if (builder.errorText().find("UTF-8") != std::string::npos)
        throw FieldError("", "UTF-8이 아닌 바이트가 있다" + where);
    if (byte > text.size()) throw FieldError("", "JSON이 중간에 끝난다" + where);
    throw FieldError("", "JSON 문법이 틀렸다" + where);
}

int64_t int64Value(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw FieldError("", "64비트 정수 범위를 넘는다 (" + value.dump() + ")");
        return static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
        throw FieldError("", "64비트 정수여야 한다 (" + value.dump() + ")");
    }
    throw FieldError("", mustBe("정수", value.type_name()));
}

int64_t requiredInt64(const json& object, const char* key) {
    return at(key, [&] { return int64Value(object.at(key)); });
}

std::optional<int64_t> optionalInt64(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return at(key, [&] { return int64Value(*found); });
}

std::string requiredString(const json& object, const char* key) {
    return required<std::string>(object, key);
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    return optional<std::string>(object, key);
}

void requireObject(const json& value) {
    if (value.is_object()) return;
    throw wrongType("object", value);
}

std::string isoDate(std::chrono::system_clock::time_point time) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

namespace {

// Reads exactly `count` digits at `position`; nullopt when any is missing.
std::optional<int> digits(const std::string& text, size_t& position, size_t count) {
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

bool expect(const std::string& text, size_t& position, char wanted) {
    if (position >= text.size() || text[position] != wanted) return false;
    ++position;
    return true;
}

std::optional<std::chrono::system_clock::time_point> parse(const std::string& text) {
    size_t at = 0;
    auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    auto month = digits(text, at, 2);
    if (!month || !expect(text, at, '-')) return std::nullopt;
    auto day = digits(text, at, 2);
    if (!day || !expect(text, at, 'T')) return std::nullopt;
    auto hour = digits(text, at, 2);
    if (!hour || !expect(text, at, ':')) return std::nullopt;
    auto minute = digits(text, at, 2);
    if (!minute || !expect(text, at, ':')) return std::nullopt;
    auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        int64_t scale = 100'000'000;
        size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (expect(text, at, 'Z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        ++at;
        auto offsetHours = digits(text, at, 2);
        if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
        auto offsetMinutes = digits(text, at, 2);
        if (!offsetMinutes) return std::nullopt;
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    std::time_t utc = timegm(&parts);
    auto point = std::chrono::system_clock::from_time_t(utc) - std::chrono::seconds(offsetSeconds);
    return point + std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

} // namespace

std::chrono::system_clock::time_point parseISODate(const json& value) {
    if (!value.is_string()) throw FieldError("", mustBe("날짜 문자열", value.type_name()));
    auto parsed = parse(value.get<std::string>());
    if (!parsed)
        throw FieldError("", "ISO 8601 날짜가 아니다 (" + shortened(value.dump(), maxLabelBytes) + ")");
    return *parsed;
}

} // namespace quarn::JSONFields
