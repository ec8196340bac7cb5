#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Recognition/OCRLine.h"
#include "QuarnAI/Recognition/OCRTable.h"

namespace quarn {

// The result of one document recognition.
struct OCRDocument {
    // Every line of the page in reading order.
    std::vector<OCRLine> lines;
    // Paragraph texts, empty ones left out.
    std::vector<std::string> paragraphs;
    std::vector<OCRTable> tables;
    // Wall-clock seconds of the whole recognition.
    double seconds = 0;

    // The lines' texts joined with "\n"; paragraphs and tables do not enter it.
    std::string text() const;

    bool operator==(const OCRDocument&) const = default;
    size_t hash() const;
};

// {"lines", "paragraphs", "tables", "seconds"}, all required when reading.
void to_json(nlohmann::json& json, const OCRDocument& document);
void from_json(const nlohmann::json& json, OCRDocument& document);

} // namespace quarn

template <> struct std::hash<quarn::OCRDocument> {
    size_t operator()(const quarn::OCRDocument& document) const { return document.hash(); }
};
