#pragma once

#include <cstddef>
#include <vector>

#include "QuarnAI/Recognition/GrayPage.h"
#include "QuarnAI/Recognition/TesseractReader.h"

namespace quarn {

// The Tesseract module (QuarnSupport/OwnModule.h): everything that calls Tesseract and the OpenMP run-time,
// which no program links.
struct TesseractFunctions {
    static constexpr const char* engine = "Tesseract";
    static constexpr const char* module = "quarn-tesseract";
    static constexpr const char* entry = "quarn_tesseract_functions";

    // The words of a page of at least one pixel, in Tesseract's order, read with an engine of the pool
    // readText describes (TesseractReader.h). Throws its QuarnError.
    std::vector<RecognizedWord> (*readWords)(const GrayPage& page);
    // As idleTextEngines.
    size_t (*idleEngines)();
};

} // namespace quarn
