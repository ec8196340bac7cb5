// The PDF reader's module: named when it is missing, and read page by page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Dravik/Modules/PdfFunctions.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dravik::PdfFunctions;

// Covers loading the PDF module from a directory without it, and reading a fixture through the
// loaded module with a callback that collects each page's index and text.
fs::path readerFixture(const std::string& name) {
    return fs::path(QUARN_SOURCE_DIR) / "tests/Dravik/Screens/dropped-documents/fixtures" / name;
}

TEST(PdfModule, AMissingModuleIsNamed) {
    quarntest::TempDir empty;
    // Stands in for an error message, so a load that throws nothing fails the comparison below
    // with a readable value.
    std::string message = "(nothing thrown)";
    try {
        quarn::OwnModule::load<PdfFunctions>(empty.path());
    } catch (const quarn::QuarnError& error) {
        message = error.message;
    }
    EXPECT_THAT(message, testing::StartsWith("poppler 라이브러리를 불러오지 못했다: dravik-pdf.so ("));
}

TEST(PdfModule, TheBuiltModuleHandsOverEachPage) {
    const auto& functions = quarn::OwnModule::loaded<PdfFunctions>();
    std::vector<std::pair<int, std::string>> pages;
    // The text arrives as a view that owns nothing, so it is copied; a page without text is still
    // recorded, as "<unmade>".
    const auto keep = [&](int index, std::optional<std::string_view> text) {
        pages.emplace_back(index, text ? std::string(*text) : "<unmade>");
        return true;
    };
    EXPECT_EQ(functions.readPages(readerFixture("Report.PDF").string(), keep), PdfFunctions::Opening::opened);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].first, 0);
    EXPECT_THAT(pages[0].second, testing::HasSubstr("Refund policy"));
    // Not a PDF at all.
    EXPECT_EQ(functions.readPages(readerFixture("notes.md").string(), keep),
              PdfFunctions::Opening::unreadable);
    // Both reads share `pages`, so a count still at one shows the callback was not called for
    // notes.md.
    EXPECT_EQ(pages.size(), 1u);
}

} // namespace
