/*
 * Grades a model's peak memory against the GPU budget in whole numbers, then gives the grade two
 * texts: a raw word for JSON and a Korean label for people. The decoder compares against the same
 * raw words the encoder writes, so changing one makes previously stored values unreadable.
 */
#include "QuarnAI/Planning/ModelFit.h"

#include <nlohmann/json.hpp>

namespace quarn {

// With a budget of 1000, a peak of 800 still fits (8000 <= 8000), 801 to 1000 is tight and 1001 is
// too big.
ModelFit ModelFit::forPeak(int64_t peakBytes, int64_t budgetBytes) {
    if (budgetBytes < 1) return tooBig;
    // Exact products: 128 bits hold ten times any 64-bit byte count.
    if (__int128(10) * peakBytes <= __int128(8) * budgetBytes) return fits;
    return peakBytes <= budgetBytes ? tight : tooBig;
}

std::string_view ModelFit::rawValue() const {
    switch (value) {
    case fits:
        return "fits";
    case tight:
        return "tight";
    case tooBig:
        return "tooBig";
    }
    return "tooBig";
}

std::string_view ModelFit::label() const {
    switch (value) {
    case fits:
        return "이 컴퓨터에 맞다";
    case tight:
        return "빠듯하다";
    case tooBig:
        return "이 컴퓨터에서는 돌기 어렵다";
    }
    return "";
}

} // namespace quarn

void nlohmann::adl_serializer<quarn::ModelFit>::to_json(nlohmann::json& json, const quarn::ModelFit& fit) {
    json = std::string(fit.rawValue());
}

quarn::ModelFit nlohmann::adl_serializer<quarn::ModelFit>::from_json(const nlohmann::json& json) {
    auto raw = json.get<std::string>();
    for (auto fit : {quarn::ModelFit::fits, quarn::ModelFit::tight, quarn::ModelFit::tooBig}) {
        if (quarn::ModelFit(fit).rawValue() == raw) return fit;
    }
    throw nlohmann::json::type_error::create(302, "not a model fit: " + json.dump(), &json);
}
