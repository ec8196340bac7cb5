#include "QuarnAI/Core/JSONFields.h"

#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

namespace quarn::JSONFields {

using nlohmann::json;

int64_t int64Value(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw json::out_of_range::create(406, "number " + value.dump() + " does not fit in 64 bits",
                                             &value);
        }
        return static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
        throw json::type_error::create(302, "number " + value.dump() + " is not a 64-bit integer", &value);
    }
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                   &value);
}

int64_t requiredInt64(const json& object, const char* key) {
    return int64Value(object.at(key));
}

std::optional<int64_t> optionalInt64(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return int64Value(*found);
}

std::string requiredString(const json& object, const char* key) {
    return object.at(key).get<std::string>();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    return optional<std::string>(object, key);
}

void requireObject(const json& value, const char* what) {
    if (value.is_object()) return;
    throw json::type_error::create(302, std::string(what) + " must be an object, but is " + value.type_name(),
                                   &value);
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
    if (!value.is_string()) {
        throw json::type_error::create(302, std::string("date must be a string, but is ") + value.type_name(),
                                       &value);
    }
    auto parsed = parse(value.get<std::string>());
    if (!parsed) throw json::other_error::create(501, "not an ISO 8601 date: " + value.dump(), &value);
    return *parsed;
}

} // namespace quarn::JSONFields
