#include "PdfReading.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace pdftest {
namespace {

std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    auto result = quarntest::runProgram("/usr/bin/" + program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.standardError;
    return result.standardOutput;
}

// Undoes the entities pdftotext writes in its XHTML output.
std::string unescaped(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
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
    std::smatch match;
    const std::string text = info(file);
    if (!std::regex_search(text, match, std::regex("Pages:\\s+(\\d+)"))) return -1;
    return std::stoi(match[1]);
}

std::string text(const std::filesystem::path& file, int page) {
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
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::vector<Word> words(const std::filesystem::path& file) {
    const std::string xhtml = run("pdftotext", {"-enc", "UTF-8", "-bbox", file.string(), "-"});
    const std::regex pageTag("<page ");
    const std::regex wordTag(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::vector<Word> result;
    int page = 0;
    std::istringstream lines(xhtml);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, pageTag)) ++page;
        std::smatch match;
        if (!std::regex_search(line, match, wordTag)) continue;
        result.push_back({page, std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                          std::stod(match[4]), unescaped(match[5])});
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
