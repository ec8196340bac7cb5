/*
 * Runs poppler's programs on a PDF file and turns their printed output into strings, counts, rows
 * and word boxes. Each query starts a new process through run(), so the file must already be on
 * disk, usually by way of saved(). A program that fails marks the running test as failed, but its
 * output is still returned and parsed, so the parsers have to cope with empty text.
 */
#include "PdfReading.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace pdftest {
namespace {

// The programs are taken from /usr/bin, not from the search path. EXPECT is used because ASSERT
// cannot return from a function that gives back a value.
std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    auto result = quarntest::runProgram("/usr/bin/" + program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.standardError;
    return result.standardOutput;
}

// Undoes the entities pdftotext writes in its XHTML output.
std::string unescaped(std::string text) {
    // "&amp;" must come last: "&amp;lt;" stands for the text "&lt;", and undoing the ampersand
    // first would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        // The search goes on one character after the replacement, so an "&" just put in is not
        // read again as the start of an entity.
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), plain);
    }
    return text;
}

} // namespace

std::filesystem::path saved(const std::filesystem::path& file, const std::string& bytes) {
    quarntest::writeFile(file, bytes);
    return file;
}

std::string info(const std::filesystem::path& file) {
    return run("pdfinfo", {file.string()});
}

int pageCount(const std::filesystem::path& file) {
    const std::string text = info(file);
    const size_t at = text.find("Pages:");
    if (at == std::string::npos) return -1;
    // Six is the length of "Pages:"; stoi skips the padding after it and stops at the line's end.
    return std::stoi(text.substr(at + 6));
}

std::string text(const std::filesystem::path& file, int page) {
    // The final "-" sends the text to standard output instead of a file beside the PDF.
    if (page == 0) return run("pdftotext", {"-enc", "UTF-8", file.string(), "-"});
    const std::string number = std::to_string(page);
    return run("pdftotext", {"-enc", "UTF-8", "-f", number, "-l", number, file.string(), "-"});
}

std::string fonts(const std::filesystem::path& file) {
    return run("pdffonts", {file.string()});
}

std::vector<std::string> images(const std::filesystem::path& file) {
    std::vector<std::string> rows;
    std::istringstream lines(run("pdfimages", {"-list", file.string()}));
    std::string line;
    for (int index = 0; std::getline(lines, line); ++index) {
        if (index >= 2 && !line.empty()) rows.push_back(line);
    }
    return rows;
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Stepping by the needle's length counts matches that do not overlap: "aa" occurs twice in
    // "aaaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The value of `name="…"` in a tag.
double attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(name + "=\"");
    // -1 marks a missing attribute, as real positions on the page are not expected to be negative.
    if (at == std::string::npos) return -1;
    return std::stod(tag.substr(at + name.size() + 2));
}

std::vector<Word> words(const std::filesystem::path& file) {
    const std::string xhtml = run("pdftotext", {"-enc", "UTF-8", "-bbox", file.string(), "-"});
    std::vector<Word> result;
    // Word tags carry no page number, so it is counted from the page tags passed so far, starting
    // at 1.
    int page = 0;
    std::istringstream lines(xhtml);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("<page ") != std::string::npos) ++page;
        const size_t open = line.find("<word ");
        const size_t close = line.find("</word>");
        // Only lines holding a whole word element count; headers and page tags fall through here.
        if (open == std::string::npos || close == std::string::npos) continue;
        // The first ">" after the opening ends the tag; what lies between it and "</word>" is the
        // text.
        const size_t textStart = line.find('>', open) + 1;
        const std::string tag = line.substr(open, textStart - open);
        result.push_back({page, attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"),
                          attribute(tag, "yMax"), unescaped(line.substr(textStart, close - textStart))});
    }
    return result;
}

Word wordWith(const std::vector<Word>& words, const std::string& needle) {
    for (const auto& word : words) {
        if (word.text.find(needle) != std::string::npos) return word;
    }
    return {};
}

quarn::Image plainImage(int width, int height, uint32_t rgba) {
    return *quarn::Image::filled(width, height, rgba);
}

} // namespace pdftest
