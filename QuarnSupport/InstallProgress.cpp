/*
 * Converts the progress record to and from a JSON object; reading throws when one of the three
 * fields is absent or cannot convert.
 */
#include "QuarnSupport/InstallProgress.h"

#include <nlohmann/json.hpp>

namespace quarn {

void to_json(nlohmann::json& json, const InstallProgress& progress) {
    json = {{"step", progress.step}, {"total", progress.total}, {"text", progress.text}};
}

void from_json(const nlohmann::json& json, InstallProgress& progress) {
    json.at("step").get_to(progress.step);
    json.at("total").get_to(progress.total);
    json.at("text").get_to(progress.text);
}

} // namespace quarn
