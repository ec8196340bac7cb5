#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "QuarnAI/Recognition/GrayPage.h"
#include "QuarnAI/Recognition/OCRLine.h"

namespace quarn {

// One recognised word, and the Tesseract line and paragraph it belongs to, counted over the whole page.
struct RecognizedWord {
    std::string text;
    PixelBox box;
    float confidence = 0;
    int line = 0;
    int paragraph = 0;
};

// Words of one line, left to right, as text. Tesseract often cuts Korean words between syllables; two
// Hangul words closer than a third of the line's height are joined without a space.
std::string joinedWords(const std::vector<const RecognizedWord*>& words);

// What one Tesseract pass over a page gives, in Tesseract's order: its lines, paragraphs (their lines
// joined by line feeds) and words.
struct TextPass {
    std::vector<OCRLine> lines;
    std::vector<std::string> paragraphs;
    std::vector<RecognizedWord> words;
};

// Runs Tesseract 5 with the Korean and English data (in that order) on the page. Engines are slow to start
// and not safe to share: each recognition takes an idle one from a pool shared by all threads (starting one
// when none waits) and gives it back afterwards. Throws QuarnError when the data cannot be loaded or the
// recognition fails, and OwnModule's naming Tesseract when Tesseract, loaded on first use, cannot be.
TextPass readText(const GrayPage& page);

// How many started engines wait for a recognition.
size_t idleTextEngines();

} // namespace quarn
