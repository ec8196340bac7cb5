#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One step of the way into a decoded document: an object member or an array position.
struct CodingKey {
    std::string name{};
    std::optional<size_t> index{};

    static CodingKey member(std::string_view name) { return {std::string(name), std::nullopt}; }
    static CodingKey position(size_t index) { return {"[" + std::to_string(index) + "]", index}; }
    bool operator==(const CodingKey&) const = default;
};

using CodingPath = std::vector<CodingKey>;

// Why a catalog value could not be decoded, and where. Thrown with the path relative to the value being
// decoded; every enclosing container puts its own key in front on the way out.
class DecodingError : public std::exception {
  public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    // `missingKey` names the absent key of a keyNotFound error; the path is then that of its object.
    DecodingError(Kind kind, CodingPath path, std::string debugDescription, std::string missingKey = {});

    static DecodingError typeMismatch(std::string_view wanted, const nlohmann::json& found);
    static DecodingError valueNotFound();
    static DecodingError keyNotFound(std::string_view key);
    static DecodingError dataCorrupted(std::string debugDescription);

    Kind kind() const { return kind_; }
    const CodingPath& codingPath() const { return path_; }
    const std::string& debugDescription() const { return debugDescription_; }
    const std::string& missingKey() const { return missingKey_; }

    // The same failure seen from the container that holds the value under `key`.
    DecodingError within(CodingKey key) const;

    // describeDecodingError of this error.
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    Kind kind_;
    CodingPath path_;
    std::string debugDescription_;
    std::string missingKey_;
    std::string description_;
};

// Keys joined by ".", positions written "[n]": "[0].steps.[1].note"; empty for the document itself.
std::string codingPathText(const CodingPath& path);

// The Korean description of a failed decoding: "[1].subtitle 없음", "config.mode — …",
// "[0].steps 형식이 다름 — …", "config.org 값 없음"; any other error gives its own text.
std::string describeDecodingError(const std::exception& error);

} // namespace vel
