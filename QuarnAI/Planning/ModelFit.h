#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// How well a model's peak memory fits the machine's GPU budget.
struct ModelFit {
    enum Value { fits, tight, tooBig };

    constexpr ModelFit(Value value) : value(value) {}
    bool operator==(const ModelFit&) const = default;

    // `fits` up to 80 % of the budget, `tight` up to all of it, else (or with no budget) `tooBig`.
    static ModelFit forPeak(int64_t peakBytes, int64_t budgetBytes);

    std::string_view rawValue() const;
    std::string_view label() const;

    Value value;
};

} // namespace quarn

// Encoded as the raw value; decodes only from one of the three raw values.
template <> struct nlohmann::adl_serializer<quarn::ModelFit> {
    static void to_json(nlohmann::json& json, const quarn::ModelFit& fit);
    static quarn::ModelFit from_json(const nlohmann::json& json);
};
