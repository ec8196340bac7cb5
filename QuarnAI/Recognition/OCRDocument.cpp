/*
 * Joins the line texts of a recognition result, and carries the same four fields through hashing
 * and JSON.
 */
#include "QuarnAI/Recognition/OCRDocument.h"

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

std::string OCRDocument::text() const {
    std::string joined;
    for (size_t index = 0; index < lines.size(); ++index) {
        // Separators go only between lines, so none trails, and a line with empty text still
        // leaves a blank one.
        if (index > 0) joined += '\n';
        joined += lines[index].text;
    }
    return joined;
}

size_t OCRDocument::hash() const {
    return hashFields(lines, paragraphs, tables, seconds);
}

void to_json(nlohmann::json& json, const OCRDocument& document) {
    json = nlohmann::json{{"lines", document.lines},
                          {"paragraphs", document.paragraphs},
                          {"tables", document.tables},
                          {"seconds", document.seconds}};
}

void from_json(const nlohmann::json& json, OCRDocument& document) {
    JSONFields::requireObject(json);
    // The fields are replaced one by one, so an exception at a later one leaves the document
    // partly overwritten.
    document.lines = JSONFields::requiredList<OCRLine>(json, "lines");
    document.paragraphs = JSONFields::requiredList<std::string>(json, "paragraphs");
    document.tables = JSONFields::requiredList<OCRTable>(json, "tables");
    document.seconds = JSONFields::required<double>(json, "seconds");
}

} // namespace quarn
