#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// One document to write, identified by `id`.
struct ComposeOutput {
    enum class Kind { markdown, json, list };

    // The run stores the written text under this id.
    std::string id{};
    std::string title{};
    Kind kind{};
    // What to write, given to the model with the facts.
    std::string instructions{};
    // For a weekly status document: the expected status section of each work item.
    std::optional<std::map<std::string, std::string>> statusOf{};
    // Asks for each work item in the section of its last status.
    std::optional<bool> latestStatus{};
    // Id of an earlier output whose next-week plan gives this output's entries.
    std::optional<std::string> derivedNextWeekFrom{};

    bool operator==(const ComposeOutput& other) const;
    size_t hash() const;
};

template <> struct EnumNames<ComposeOutput::Kind> {
    static constexpr std::string_view names[] = {"markdown", "json", "list"};
};

void to_json(nlohmann::json& json, const ComposeOutput& value);
void from_json(const nlohmann::json& json, ComposeOutput& value);

} // namespace vel
