/*
 * Runs quarnctl with argument lists against images written into a temporary folder, then judges it
 * by its exit code, its output streams and the files it leaves. The image commands are checked
 * through the size of the written picture, which is loaded back from disk. Refused input is
 * checked through a table of exit codes and error texts. The ocr commands read a drawn page whose
 * text is known, so the JSON can be decoded and compared cell by cell.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCRDocument.h"
#include "TestScans.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

TEST(QuarnctlImage, CropScaleAndJPEG) {
    quarntest::TempDir temp;
    OCREngine::writePNG(*Image::filled(1000, 1000, 0x336699ff), temp / "photo.png");
    const auto photo = (temp / "photo.png").string();

    // The rectangle is given in fractions of the photo: 0.04 by 0.1 of 1000 pixels is 40 by 100.
    // The minimum side of 160 enlarges that by 4, to 160 by 400, keeping the proportions. The test
    // does not create the out folder, so the command has to.
    auto cropped = quarntest::runQuarnctl({"image", "crop", photo, (temp / "out/crop.png").string(), "--rect",
                                           "0.5,0.5,0.04,0.1", "--min-side", "160"});
    EXPECT_EQ(cropped.exitCode, 0) << cropped.standardError;
    EXPECT_EQ(OCREngine::loadImage(temp / "out/crop.png").width, 160);
    EXPECT_EQ(OCREngine::loadImage(temp / "out/crop.png").height, 400);

    auto scaled =
        quarntest::runQuarnctl({"image", "scale", photo, (temp / "half.jpg").string(), "--factor", "0.5"});
    EXPECT_EQ(scaled.exitCode, 0) << scaled.standardError;
    EXPECT_EQ(OCREngine::loadImage(temp / "half.jpg").width, 500);

    auto jpeg =
        quarntest::runQuarnctl({"image", "jpeg", photo, (temp / "small.jpg").string(), "--max-side", "100"});
    EXPECT_EQ(jpeg.exitCode, 0) << jpeg.standardError;
    const auto small = OCREngine::loadImage(temp / "small.jpg");
    EXPECT_EQ(small.width, 100);
    EXPECT_EQ(small.height, 100);
}

TEST(QuarnctlImage, RefusalsAndBadFiles) {
    quarntest::TempDir temp;
    OCREngine::writePNG(*Image::filled(100, 100), temp / "a.png");
    // The length 15 takes in 4 escaped bytes, 10 plain characters and the literal's closing NUL.
    quarntest::writeFile(temp / "broken.jpg", std::string("\xff\xd8\xff\xe0 truncated", 15));
    const auto a = (temp / "a.png").string();
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* error;
    };
    // Exit code 1 goes with well-formed commands that cannot be carried out, 2 with arguments that
    // are themselves wrong, such as a rectangle of two numbers. Failures to open a file name it
    // without its folder.
    const Case cases[] = {
        {{"image", "crop", a, (temp / "c.png").string(), "--rect", "2,2,0.1,0.1"}, 1, "does not cover"},
        {{"image", "crop", a, (temp / "c.png").string(), "--rect", "0.1,0.1,0,0.1"}, 1, "does not cover"},
        {{"image", "crop", a, (temp / "c.png").string(), "--rect", "0.1,0.1"}, 2, "--rect"},
        {{"image", "scale", a, (temp / "s.png").string(), "--factor", "1e9"}, 1, "too large"},
        {{"image", "jpeg", a, (temp / "j.jpg").string(), "--quality", "7"}, 2, "--quality"},
        {{"image", "jpeg", (temp / "broken.jpg").string(), (temp / "j.jpg").string()},
         1,
         "이미지를 열지 못했다: broken.jpg"},
        {{"ocr", "text", (temp / "missing.png").string()}, 1, "이미지를 열지 못했다: missing.png"},
        {{"ocr", "sideways", a}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        auto result = quarntest::runQuarnctl(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.standardError.find(c.error), std::string::npos) << result.standardError;
    }
    // The three crop rows share this output path, so a refused crop must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(temp / "c.png"));
}

TEST(QuarnctlImage, DocumentAsJSON) {
    quarntest::TempDir temp;
    TestScans::Canvas canvas(1200, 700);
    canvas.text("Delivery note", 100, 60, 14);
    // Each cell starts with its row and column, as the expected rows below show.
    TestScans::table(canvas, 100, 200, {400, 300}, 90,
                     {{0, 0, 1, "Paper"}, {0, 1, 1, "1,200"}, {1, 0, 1, "Toner"}, {1, 1, 1, "45,000"}}, 12);
    OCREngine::writePNG(canvas.image(), temp / "note.png");
    auto result = quarntest::runQuarnctl({"ocr", "document", (temp / "note.png").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const auto document = nlohmann::json::parse(result.standardOutput).get<OCRDocument>();
    ASSERT_EQ(document.tables.size(), 1u);
    EXPECT_EQ(document.tables[0].rows,
              (std::vector<std::vector<std::string>>{{"Paper", "1,200"}, {"Toner", "45,000"}}));
    EXPECT_EQ(document.lines.front().text, "Delivery note");

    auto text = quarntest::runQuarnctl({"ocr", "text", (temp / "note.png").string()});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.standardOutput.find("  Delivery note\n"), std::string::npos) << text.standardOutput;
    auto people = quarntest::runQuarnctl({"ocr", "people", (temp / "note.png").string()});
    EXPECT_EQ(people.exitCode, 0);
}

} // namespace
