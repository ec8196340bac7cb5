#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// One sample call of a judging set, identified by `id`.
struct JudgeItem {
    std::string id{};
    std::string title{};
    std::string transcript{};
    // The human answer sheet for the call.
    std::optional<quarn::JSONValue> truth{};

    bool operator==(const JudgeItem& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const JudgeItem& item);
void from_json(const nlohmann::json& json, JudgeItem& item);

} // namespace vel
