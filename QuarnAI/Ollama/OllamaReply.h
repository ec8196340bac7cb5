#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Lenient readers of the model server's JSON replies: a member of the wrong type counts as absent.
namespace quarn::OllamaReply {

// The text as a JSON object; absent for anything else. `ordered` keeps the members in document order.
std::optional<nlohmann::json> parseObject(std::string_view text);
std::optional<nlohmann::ordered_json> parseOrderedObject(std::string_view text);

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key);
// Any JSON number by its integer value (fractions dropped); absent for other kinds and out-of-range values.
std::optional<int64_t> integerValue(const nlohmann::json& value);
std::optional<int64_t> integerMember(const nlohmann::json& object, std::string_view key);
// The member as a list of strings; empty when it is anything else.
std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key);

} // namespace quarn::OllamaReply
