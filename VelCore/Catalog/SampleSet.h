#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"
#include "VelCore/Catalog/JudgeItem.h"
#include "VelCore/Catalog/RawValue.h"

namespace vel {

// One set of sample data, identified by `id`. Which optional field a kind needs is checked by
// validation, not by decoding.
struct SampleSet {
    enum class Kind { audio, scans, dataset, judge };

    std::string id{};
    Kind kind = Kind::audio;
    std::string title{};
    // For an audio set: the scripts to record.
    std::optional<std::vector<std::string>> scripts{};
    // For a dataset or scans set: the sample generator that makes it.
    std::optional<std::string> generator{};
    // For a judge set: its items.
    std::optional<std::vector<JudgeItem>> items{};
    // Free-form parameters handed to the generator.
    std::optional<quarn::JSONValue> params{};

    bool operator==(const SampleSet& other) const;
    size_t hash() const;
};

template <> struct EnumNames<SampleSet::Kind> {
    static constexpr std::string_view names[] = {"audio", "scans", "dataset", "judge"};
};

void to_json(nlohmann::json& json, const SampleSet& set);
void from_json(const nlohmann::json& json, SampleSet& set);

} // namespace vel
