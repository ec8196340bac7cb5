/*
 * Draws known Korean and English lines onto an image, reads them back with OCREngine and compares
 * text, boxes and confidence with what was drawn. Text is scored by edit distance over code points
 * instead of being compared exactly, so small misreadings pass. The drawn page is made once and
 * shared by the tests that read it. The rest covers the JSON form of OCRLine, the confidence bound
 * for people candidates and pictures with nothing to find.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Recognition/PeopleDetector.h"
#include "TestScans.h"

using namespace quarn;

namespace {

// Decodes UTF-8 by hand so that a Korean syllable of three bytes counts as one character in the
// edit distance. The text is expected to be well-formed UTF-8.
std::u32string codePointsWithoutSpaces(const std::string& text) {
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four. "가" is EA B0 80, so 0xEA gives 0xA, and the six low bits of the other two
        // bytes make it 0xAC00.
        char32_t point = length == 1 ? lead : lead & (0x3f >> (length - 1));
        for (int index = 1; index < length && at + index < text.size(); ++index)
            point = (point << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3f);
        at += length;
        if (point != U' ') points.push_back(point);
    }
    return points;
}

// The share of the truth's characters that came out right: 1 − edit distance ÷ length, spaces ignored
// (Korean spacing is a matter of taste to the recogniser).
double characterAccuracy(const std::string& truth, const std::string& read) {
    const auto a = codePointsWithoutSpaces(truth);
    const auto b = codePointsWithoutSpaces(read);
    // Two rows of the edit distance table are enough: previous holds the distances from the first
    // i − 1 characters of the truth to each prefix of the read text, and current is filled for i.
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min(
                {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap the finished row is in previous, which is why the result is taken from
        // there.
        std::swap(previous, current);
    }
    // An empty truth scores 1.0, which avoids a division by zero. The score can fall below zero:
    // five wrong characters read for a truth of two give 1 − 5 ÷ 2 = −1.5.
    return a.empty() ? 1.0 : 1.0 - static_cast<double>(previous[b.size()]) / a.size();
}

struct DrawnLine {
    std::string text;
    NormalizedRect box;
};

// Korean and English lines at 200 dpi on half an A4 page, two of them side by side in one row.
struct LinesPage {
    Image image;
    std::vector<DrawnLine> lines;
};

LinesPage drawnLinesPage() {
    TestScans::Canvas canvas(1654, 1170);
    LinesPage page;
    // The box returned by the canvas becomes the truth for the position checks. Lines must be
    // drawn in reading order, because the test pairs them with the recognised lines by index.
    auto draw = [&](const std::string& text, double x, double y, double points) {
        page.lines.push_back({text, canvas.text(text, x, y, points)});
    };
    draw("견적서 요청 안내", 120, 60, 20);
    draw("안녕하세요. 다음 주 화요일까지 견적서를 보내 주세요.", 120, 240, 12);
    draw("Please confirm the delivery date and the total amount.", 120, 380, 12);
    // This line and the next share y = 520 and must come back as two lines, the left one first.
    draw("담당자: 김민수", 120, 520, 12);
    draw("Phone: 02-1234-5678", 900, 520, 12);
    draw("주문 번호 A-2041 수량 1,200개 단가 3,500원", 120, 660, 12);
    draw("Thank you for your business.", 120, 800, 12);
    page.image = canvas.image();
    return page;
}

const LinesPage& linesPage() {
    // Drawn on the first call and kept for the whole run, so the tests compare against the same
    // pixels.
    static const LinesPage page = drawnLinesPage();
    return page;
}

TEST(TextRecognition, KoreanAndEnglishLinesInReadingOrder) {
    const auto& page = linesPage();
    auto lines = OCREngine::recognizeText(page.image);
    std::string all;
    for (const auto& line : lines)
        all += line.text + "\n";
    SCOPED_TRACE(all);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(lines.size(), page.lines.size());
    for (size_t index = 0; index < lines.size(); ++index) {
        const auto& truth = page.lines[index];
        const auto& read = lines[index];
        SCOPED_TRACE(truth.text + " → " + read.text);
        // Single lines may lose a character or two ("A-2041" as "4-2041"); the page as a whole must be 90 %
        // right (below).
        EXPECT_GE(characterAccuracy(truth.text, read.text), 0.85);
        // Boxes are fractions of the page, so 0.02 allows about 33 pixels across and 23 down.
        EXPECT_NEAR(read.box.x, truth.box.x, 0.02);
        EXPECT_NEAR(read.box.y, truth.box.y, 0.02);
        EXPECT_NEAR(read.box.width, truth.box.width, 0.02);
        EXPECT_NEAR(read.box.height, truth.box.height, 0.02);
        EXPECT_GT(read.confidence, 0.5f);
        EXPECT_LE(read.confidence, 1.0f);
    }
    // The heading is drawn at y = 60 of 1170, about 0.05. A box measured from the bottom edge
    // would fail here.
    EXPECT_LT(lines.front().box.y, 0.1);
}

TEST(TextRecognition, AllTextAtOnceIsNinetyPercentRight) {
    const auto& page = linesPage();
    std::string truth, read;
    // Joining the lines weighs each one by its length, so an error in a short line costs no more
    // than one in a long line.
    for (const auto& line : page.lines)
        truth += line.text;
    for (const auto& line : OCREngine::recognizeText(page.image))
        read += line.text;
    EXPECT_GE(characterAccuracy(truth, read), 0.9) << read;
}

TEST(TextRecognition, NoTextGivesNoLines) {
    EXPECT_TRUE(OCREngine::recognizeText(*Image::filled(800, 600)).empty());
    EXPECT_TRUE(OCREngine::recognizeText(*Image::filled(1, 1)).empty());
    EXPECT_TRUE(OCREngine::recognizeText(Image{}).empty());
    // A transparent picture reads as white paper.
    EXPECT_TRUE(OCREngine::recognizeText(*Image::filled(300, 200, 0x00000000)).empty());
}

TEST(TextRecognition, ThreadsReadAtTheSameTime) {
    const auto& page = linesPage();
    const auto expected = OCREngine::recognizeText(page.image);
    // Sized before the threads start: each thread writes to its own element through a reference,
    // which a growing vector would invalidate.
    std::vector<std::vector<OCRLine>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = OCREngine::recognizeText(page.image); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST(OCRLine, JSON) {
    // 0.875 is exact in a float, so the confidence equals the parsed number without rounding.
    const OCRLine line{"합계 1,200원", {0.1, 0.25, 0.5, 0.03125}, 0.875f};
    const auto json = nlohmann::json(line);
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"text":"합계 1,200원","box":[[0.1,0.25],[0.5,0.03125]],"confidence":0.875})"));
    EXPECT_EQ(json.get<OCRLine>(), line);
    EXPECT_EQ(std::hash<OCRLine>{}(line), std::hash<OCRLine>{}(json.get<OCRLine>()));
    // Each of the three keys is left out once. Then come a flat box instead of two pairs, a string
    // in place of a number, and an array where an object is needed.
    for (const char* broken :
         {R"({"box":[[0,0],[1,1]],"confidence":1})", R"({"text":"a","confidence":1})",
          R"({"text":"a","box":[[0,0],[1,1]]})", R"({"text":"a","box":[0,0,1,1],"confidence":1})",
          R"({"text":"a","box":[[0,0],[1,"x"]],"confidence":1})", R"(["a"])"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(nlohmann::json::parse(broken).get<OCRLine>(), nlohmann::json::exception);
    }
}

TEST(PeopleDetection, OnlyConfidenceAboveThreeTenthsCounts) {
    // The bound itself does not count: 0.3 and 0.2999 are dropped, 0.31 and 1.0 stay, in the order
    // they were given.
    const std::vector<PersonCandidate> candidates{
        {{0.1, 0.1, 0.2, 0.5}, 0.3}, {{0.4, 0.2, 0.1, 0.3}, 0.31},   {{0.0, 0.0, 0.1, 0.1}, 0.0},
        {{0.6, 0.3, 0.2, 0.6}, 1.0}, {{0.7, 0.1, 0.1, 0.2}, 0.2999},
    };
    EXPECT_EQ(confidentPeople(candidates),
              (std::vector<NormalizedRect>{{0.4, 0.2, 0.1, 0.3}, {0.6, 0.3, 0.2, 0.6}}));
    EXPECT_TRUE(confidentPeople({}).empty());
}

TEST(PeopleDetection, EmptyScenesAndOddSizes) {
    EXPECT_TRUE(OCREngine::detectPeople(*Image::filled(640, 480)).empty());
    // Smaller than the detector's window, or not a picture at all.
    EXPECT_TRUE(OCREngine::detectPeople(*Image::filled(40, 60)).empty());
    EXPECT_TRUE(OCREngine::detectPeople(Image{}).empty());
    EXPECT_TRUE(OCREngine::detectPeople(*Image::filled(4000, 30)).empty());
}

} // namespace
