#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole library: FieldError derives from its exception type.
#include <nlohmann/json.hpp>

// Strict field readers for the AI layer's value types: a missing required key or a value of the wrong
// type throws a `FieldError` (a nlohmann exception) that names the field; optional keys may be missing or
// null.
namespace quarn::JSONFields {

// A value that cannot be read: where it is ("models[2](qwen3.5:9b).bytes", empty for the whole
// document) and why, in Korean ("정수여야 한다 (문자열이다)"). what() gives both.
class FieldError : public nlohmann::json::exception {
  public:
    FieldError(std::string path, std::string cause);

    const std::string& path() const { return path_; }
    const std::string& cause() const { return cause_; }
    // The same failure seen from one level further out: `segment` ("models", "[2]", "bytes") goes in
    // front of the path.
    FieldError within(std::string_view segment) const;
    // "FILE: path: cause", for a file the value came from.
    std::string inFile(const std::filesystem::path& file) const;

  private:
    std::string path_;
    std::string cause_;
};

// The Korean cause of any nlohmann exception: a FieldError's own cause, "… 항목이 없다" for a missing key,
// "문자열이어야 한다 (숫자다)" for a wrong type, else the library's text without its "[json.exception…]"
// prefix.
std::string describe(const nlohmann::json::exception& error);

// "배열이어야 한다 (객체다)": `value` is not of the `wanted` JSON type ("array", "object", "string", …).
FieldError wrongType(std::string_view wanted, const nlohmann::json& value);

// Runs `read`, turning a failure into a FieldError located under `segment`.
template <typename Read> auto at(std::string_view segment, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const FieldError& error) {
        throw error.within(segment);
    } catch (const nlohmann::json::exception& error) {
        throw FieldError(std::string(segment), describe(error));
    }
}

// "[2]", or "[2](qwen3.5:9b)" with a label (shortened when long), so that an error names the entry as
// people know it.
std::string elementSegment(size_t index, std::optional<std::string_view> label = std::nullopt);
// The same for a JSON element, labelled by its string under `labelKey` when it has one.
std::string elementSegment(const nlohmann::json& element, size_t index, const char* labelKey);

// Parses one JSON document, in time proportional to the text. Nesting deeper than `maxDepth` arrays and
// objects is refused while reading, so a hostile file cannot make later recursive code overflow the stack;
// a member written twice in one object is refused, since either value could be the one meant. A UTF-8 byte
// order mark is skipped. Failures are FieldErrors, with an empty path for the whole text: "비어 있다",
// "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요", "JSON 문법이 틀렸다 (3번째 줄 14번째 글자)",
// "… 단계보다 깊게 중첩되어 있다"; naming the member written twice: "staff[1].hourlyWage: 두 번 적혀 있다".
nlohmann::json parseDocument(std::string_view text, size_t maxDepth);

// A JSON number as a signed 64-bit integer. Floats count only when integral and in range; booleans never.
int64_t int64Value(const nlohmann::json& value);

int64_t requiredInt64(const nlohmann::json& object, const char* key);
std::optional<int64_t> optionalInt64(const nlohmann::json& object, const char* key);
std::string requiredString(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);

template <typename T> T required(const nlohmann::json& object, const char* key) {
    return at(key, [&] { return object.at(key).template get<T>(); });
}

template <typename T, typename JSON> std::optional<T> optional(const JSON& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return at(key, [&] { return found->template get<T>(); });
}

// A required array read element by element, so that an error names the element ("models[2](id)").
template <typename T>
std::vector<T> requiredList(const nlohmann::json& object, const char* key, const char* labelKey = nullptr) {
    return at(key, [&] {
        const auto& list = object.at(key);
        if (!list.is_array()) throw wrongType("array", list);
        std::vector<T> items;
        items.reserve(list.size());
        for (size_t index = 0; index < list.size(); ++index) {
            items.push_back(at(elementSegment(list[index], index, labelKey),
                               [&] { return list[index].template get<T>(); }));
        }
        return items;
    });
}

// Throws unless `value` is a JSON object, so that a stray array or number fails with a clear error.
void requireObject(const nlohmann::json& value);

// ISO 8601 in UTC with whole seconds and a trailing Z ("2025-03-01T09:30:00Z").
std::string isoDate(std::chrono::system_clock::time_point time);
// Reads what `isoDate` writes, also with fractional seconds or a numeric offset; throws on anything else.
std::chrono::system_clock::time_point parseISODate(const nlohmann::json& value);

} // namespace quarn::JSONFields
