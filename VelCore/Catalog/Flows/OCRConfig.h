#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the recognition flow: a page recognised and asked about.
struct OCRConfig {
    // The scans sample set whose pages the presenter can pick.
    std::string sampleSet{};
    // Ready-made questions per sample page, keyed by the page's file name without extension.
    std::map<std::string, std::vector<std::string>> questions{};
    // Ready-made questions for a picture dropped in instead of a sample page.
    std::vector<std::string> anyQuestions{};

    // Without a page key, `anyQuestions`; with one, its list in `questions` or an empty list.
    std::vector<std::string> questionsFor(const std::optional<std::string>& page) const;
};

void to_json(nlohmann::json& json, const OCRConfig& value);
void from_json(const nlohmann::json& json, OCRConfig& value);

} // namespace vel
