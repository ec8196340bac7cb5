#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"

// Reads PDFs back with poppler's command-line tools, as a user's viewer would see them.
namespace pdftest {

// Writes `bytes` to `file` and returns the file.
std::filesystem::path saved(const std::filesystem::path& file, const std::string& bytes);
std::string info(const std::filesystem::path& file);
int pageCount(const std::filesystem::path& file);
// Text of one page (1-based), or of every page for 0.
std::string text(const std::filesystem::path& file, int page = 0);
std::string fonts(const std::filesystem::path& file);
// The rows of `pdfimages -list` below its two header lines.
std::vector<std::string> images(const std::filesystem::path& file);
size_t occurrences(const std::string& text, const std::string& needle);

// A word's box on its page, in points from the top-left corner.
struct Word {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
};
std::vector<Word> words(const std::filesystem::path& file);
// The first word that holds `needle`; a word with empty text when none does.
Word wordWith(const std::vector<Word>& words, const std::string& needle);

// A picture of one colour.
quarn::Image plainImage(int width, int height, uint32_t rgba = 0x3366aaff);

} // namespace pdftest
