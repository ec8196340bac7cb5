#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// Configuration of the consent flow: a form explained, translated, signed and saved as a PDF.
struct ConsentConfig {
    // The catalog document that holds the consent form.
    std::string document{};
    // Translation language when `targets` is absent or empty.
    std::string target{};
    // Languages the presenter can switch between.
    std::optional<std::vector<std::string>> targets{};
    // The staff member who explains the form.
    std::string staff{};
    std::string patient{};

    // `targets` when it holds entries, otherwise `target` alone.
    std::vector<std::string> languages() const;
    bool canChooseLanguage() const { return languages().size() > 1; }
};

void to_json(nlohmann::json& json, const ConsentConfig& value);
void from_json(const nlohmann::json& json, ConsentConfig& value);

} // namespace vel
