#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// A dynamic JSON value for whatever has no fixed shape (tool arguments, model answers, catalog extras),
// with lenient readers for text a model or a person wrote and a plain-text form for screens and prompts.
class JSONValue {
  public:
    enum class Kind { boolean, number, string, array, object, null };
    using Array = std::vector<JSONValue>;
    // Keys in ascending UTF-8 byte order, which is Unicode scalar order. Keys are held in canonical
    // composition (NFC), so canonically equivalent keys name one member.
    using Object = std::map<std::string, JSONValue, std::less<>>;

    JSONValue() = default; // null
    // Copying and destroying walk the tree without recursion, so a value nested arbitrarily deep in
    // code cannot overflow the stack.
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue();

    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(double value) : storage_(value) {}
    template <typename Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
    JSONValue(Int value) : storage_(static_cast<double>(value)) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::string(value)) {}
    JSONValue(Array value) : storage_(std::move(value)) {}
    // Keys are brought into canonical composition; of equivalent keys the last in byte order wins.
    JSONValue(Object value);

    // An object from pairs in order; a repeated key keeps its last value.
    static JSONValue object(std::vector<std::pair<std::string, JSONValue>> pairs);
    static JSONValue array(std::vector<JSONValue> elements) { return JSONValue(std::move(elements)); }

    Kind kind() const;

    // Structural equality: numbers by IEEE (NaN equals nothing), strings by canonical equivalence.
    bool operator==(const JSONValue& other) const;
    bool operator!=(const JSONValue& other) const { return !(*this == other); }
    // Agrees with ==.
    size_t hash() const;

    // Strict JSON of any top-level kind; absent on any error (also for invalid UTF-8, numbers beyond the
    // double range, nesting past `maxParseDepth`, or anything but white space after the value, a NUL byte
    // included). Bytes and text are read alike.
    static std::optional<JSONValue> parse(std::string_view text);
    static constexpr size_t maxParseDepth = 512;
    // The whole text as JSON, else the slice from the first "{" to the last "}", else the last balanced
    // "{...}" of the text that is JSON; absent otherwise.
    static std::optional<JSONValue> extractObject(std::string_view text);

    // Member of an object / element of an array; nullptr when absent or of another kind.
    const JSONValue* get(std::string_view key) const;
    const JSONValue* at(int64_t index) const;
    std::optional<JSONValue> operator[](std::string_view key) const;
    std::optional<JSONValue> operator[](int64_t index) const;

    // The payload of exactly that kind, unchanged.
    std::optional<std::string> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;
    const std::string* stringPtr() const { return std::get_if<std::string>(&storage_); }
    const Array* arrayPtr() const { return std::get_if<Array>(&storage_); }
    const Object* objectPtr() const { return std::get_if<Object>(&storage_); }

    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    // null, an empty array or object, or a string of only white space.
    bool isBlank() const;

    // Lenient readers: numbers from "1,234.5", integers rounded half away from zero, "예"/"yes" as true.
    std::optional<double> doubleValue() const;
    std::optional<int64_t> intValue() const;
    std::optional<bool> boolValue() const;

    // Plain text for screens and prompts: 예/아니오, no quotes, containers flattened with ", ".
    std::string text() const;
    // One-line JSON, keys sorted, "/" unescaped; a non-finite number is written as null.
    std::string compactText() const;
    // Indented JSON (two spaces, " : " between key and value); empty containers as "[]" and "{}".
    // Indentation stops growing below `maxParseDepth` levels.
    std::string prettyText() const;

    // Conversion to and from nlohmann::json (value types' coding): numbers integral and below 9e15 in
    // magnitude become JSON integers. fromJSON throws QuarnError("not JSON") for binary values.
    nlohmann::json toJSON() const;
    static JSONValue fromJSON(const nlohmann::json& json);

    // Any value type with to_json/from_json. The JSON type is a parameter so that this header needs only
    // nlohmann/json_fwd.hpp; callers include nlohmann/json.hpp.
    template <typename T, typename JSON = nlohmann::json>
    static JSONValue encoding(const T& value);
    template <typename T, typename JSON = nlohmann::json>
    T decode() const;

  private:
    friend class JSONValueAccess;
    std::variant<std::monostate, bool, double, std::string, Array, Object> storage_;
};

// nlohmann ADL hooks, so value types can hold JSONValue fields.
void to_json(nlohmann::json& json, const JSONValue& value);
void from_json(const nlohmann::json& json, JSONValue& value);

} // namespace quarn

template <> struct std::hash<quarn::JSONValue> {
    size_t operator()(const quarn::JSONValue& value) const { return value.hash(); }
};

namespace quarn {

template <typename T, typename JSON>
JSONValue JSONValue::encoding(const T& value) {
    return fromJSON(JSON(value));
}

template <typename T, typename JSON>
T JSONValue::decode() const {
    // Through to_json, a call that depends on JSON: the complete type is then needed only where this is used.
    JSON json;
    to_json(json, *this);
    return json.template get<T>();
}

} // namespace quarn
