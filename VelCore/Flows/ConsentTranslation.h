#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Drawing/PDFWriter.h"

namespace vel {

// One section of the consent form in the patient's language.
struct TranslatedSection {
    // None when the section has no title or none could be read back.
    std::optional<std::string> title{};
    std::string text{};

    bool operator==(const TranslatedSection&) const = default;
};

// The texts of the consent form sent to the translator, and the translations read back into sections.
// Titles go out as "form title - section title", so that a short heading is translated in context; reading
// them back finds the separator again and keeps the side less like the form's title. Pure; any thread.
struct ConsentTranslation {
    ConsentTranslation() = delete;

    struct Inputs {
        // The form's title, then "title - section title" for each section with a title.
        std::vector<std::string> titles{};
        // Every section's text.
        std::vector<std::string> texts{};

        bool operator==(const Inputs&) const = default;
    };

    struct Parsed {
        // By section id; only sections whose translated text is not blank.
        std::map<std::string, TranslatedSection> sections{};
        std::optional<std::string> title{};

        bool operator==(const Parsed&) const = default;
    };

    static Inputs makeInputs(const VelDocument& form);
    // `translated` holds the translator's lists for makeInputs' lists, line for line.
    static Parsed parse(const VelDocument& form, const Inputs& translated);
    // The section title in one translated title line (trimmed, not empty).
    static std::string sectionTitle(std::string_view line, const std::optional<std::string>& documentTitle);
    // Jaccard index of the lower-cased letter-and-digit words.
    static double similarity(std::string_view a, std::string_view b);
    // The form's title with " / ", then the translated title in `language` ("Consent Form" in "en" without
    // one).
    static std::vector<TextPart> titleRuns(const std::string& title,
                                           const std::optional<std::string>& translated,
                                           const std::string& language);
    static std::string bilingualTitle(const VelDocument& form, const std::optional<std::string>& translated);
};

} // namespace vel
