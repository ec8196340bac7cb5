/*
 * Builds decoding errors and their Korean text. The factories start with an empty path, because
 * the code that detects a failure knows only the value at hand; each enclosing container then
 * catches the error and rethrows the result of `within`, so the path grows from the inside out.
 * The text is composed once per error object, which lets `what()` return a pointer without
 * allocating.
 */
#include "VelCore/Catalog/DecodingError.h"

#include <utility>

#include "QuarnAI/Core/JSONFields.h"
#include <nlohmann/json.hpp>

namespace vel {

namespace {

std::string describeKind(DecodingError::Kind kind, const std::string& path,
                         const std::string& debugDescription, const std::string& missingKey) {
    switch (kind) {
    case DecodingError::Kind::typeMismatch:
        return path + " 형식이 다름 — " + debugDescription;
    case DecodingError::Kind::valueNotFound:
        return path + " 값 없음";
    case DecodingError::Kind::keyNotFound:
        return path + "." + missingKey + " 없음";
    case DecodingError::Kind::dataCorrupted:
        return path + " — " + debugDescription;
    }
    return debugDescription;
}

} // namespace

// `description_` is computed from the other members, not from the parameters, which have been
// moved from by then. It must stay declared last, since members are initialised in declaration
// order.
DecodingError::DecodingError(Kind kind, CodingPath path, std::string debugDescription, std::string missingKey)
    : kind_(kind), path_(std::move(path)), debugDescription_(std::move(debugDescription)),
      missingKey_(std::move(missingKey)),
      description_(describeKind(kind_, codingPathText(path_), debugDescription_, missingKey_)) {}

DecodingError DecodingError::typeMismatch(std::string_view wanted, const nlohmann::json& found) {
    return DecodingError(Kind::typeMismatch, {}, quarn::JSONFields::wrongType(wanted, found).cause());
}

DecodingError DecodingError::valueNotFound() {
    return DecodingError(Kind::valueNotFound, {}, "값이 null이다");
}

DecodingError DecodingError::keyNotFound(std::string_view key) {
    // The key is kept apart from the path, so later prefixes still describe the object that lacks
    // it.
    return DecodingError(Kind::keyNotFound, {}, "'" + std::string(key) + "' 항목이 없다", std::string(key));
}

DecodingError DecodingError::dataCorrupted(std::string debugDescription) {
    return DecodingError(Kind::dataCorrupted, {}, std::move(debugDescription));
}

// Returns a new error, so the description is rebuilt with the longer path: `steps`, `[1]` seen
// from `config` becomes `config.steps.[1]`.
DecodingError DecodingError::within(CodingKey key) const {
    CodingPath path;
    path.reserve(path_.size() + 1);
    path.push_back(std::move(key));
    path.insert(path.end(), path_.begin(), path_.end());
    return DecodingError(kind_, std::move(path), debugDescription_, missingKey_);
}

std::string codingPathText(const CodingPath& path) {
    std::string text;
    for (size_t position = 0; position < path.size(); ++position) {
        const CodingKey& key = path[position];
        if (position > 0) text += ".";
        text += key.index ? "[" + std::to_string(*key.index) + "]" : key.name;
    }
    return text;
}

std::string describeDecodingError(const std::exception& error) {
    return error.what();
}

} // namespace vel
