/*
 * Checks the rules that judge a screen from plain values such as boxes, colours and strings,
 * without building a widget. Most tests run a table of cases through one function, and the row's
 * description or text is printed when it fails. The geometric rules share a tolerance of one
 * pixel, so that rounding in a layout is not taken for a fault. The later tests cover texts:
 * button names in hints, failure messages and counts that appear in two places.
 */
#include <gtest/gtest.h>

#include "Dravik/Model/Demo/ScreenCheck.h"

namespace {

using namespace dravik::ScreenCheck;

struct RoomCase {
    const char* what;
    // The width and height the text has, then those it needs on one line; the optional fifth value
    // is its height when wrapped, and the last flag marks text that may be elided.
    TextRoom room;
    bool cut;
};

TEST(ScreenCheck, TextThatNeedsMoreRoomThanItHasIsCut) {
    // A wrapped height replaces the one-line needs: a text 300 wide passes in a width of 120 once
    // it has its 54 px of height. Elision excuses a lack of width but not of height.
    const RoomCase cases[] = {
        {"fits", {120, 20, 100, 18}, false},
        {"a pixel of rounding", {100, 18, 101, 19}, false},
        {"one line too wide", {80, 20, 100, 18}, true},
        {"two lines in one line's height", {200, 18, 150, 36}, true},
        {"a squeezed wrapped label", {120, 18, 120, 18, 54}, true},
        {"wrapped text with its height", {120, 54, 300, 18, 54}, false},
        {"elided by design, one line high", {80, 20, 300, 18, std::nullopt, true}, false},
        {"elided by design, squeezed in height", {80, 8, 300, 18, std::nullopt, true}, true},
        {"not laid out yet", {0, 0, 300, 18}, false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(textIsCut(row.room), row.cut) << row.what;
}

TEST(ScreenCheck, OverlapsOfLeavesLeaveOutFloatingOnesAndOwnControls) {
    std::vector<Leaf> leaves{
        {{0, 0, 100, 30}},          // 0: a button
        {{80, 10, 100, 30}},        // 1: a button drawn over 0
        {{100, 0, 50, 30}},         // 2: touches 0's edge only
        {{90, 5, 40, 20}, true},    // 3: the floating zoom badge over 0 and 1
        {{5, 5, 20, 20}, false, 0}, // 4: a label inside its own button 0
        {{300, 300, 10, 10}},       // 5: alone
        {{300, 309, 10, 10}},       // 6: one pixel row shared with 5
        {{0, 100, 100, 30}},        // 7
        {{50, 110, 0, 0}},          // 8: empty
        {{6, 6, 10, 10}, false, 4}, // 9: a mark in the label of button 0
    };
    // Leaves 0 and 1 share 20 by 20 px, 1 and 2 share 50 by 20. Leaf 9 belongs to 4 and 4 to 0, so
    // ownership has to be followed upwards, or 0 and 9 would be a pair. The single row shared by 5
    // and 6 is within the tolerance.
    EXPECT_EQ(overlaps(leaves), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

// A named symbol is real when it is both listed and drawn, the two flags after the name.
TEST(ScreenCheck, PlaceholderSymbols) {
    EXPECT_TRUE(isPlaceholder("person.crop.circle.badge.checkmark", false, false));
    EXPECT_TRUE(isPlaceholder("speaker.wave.2", true, false)) << "in the table, but nothing draws it here";
    EXPECT_FALSE(isPlaceholder("checkmark.circle.fill", true, true));
    EXPECT_FALSE(isPlaceholder("", false, false)) << "no symbol at all";
}

// A running step or a waiting window is each enough to justify the spinner.
TEST(ScreenCheck, ASpinnerAfterItsStepFailedIsStale) {
    EXPECT_TRUE(spinnerIsStale(false, false));
    EXPECT_FALSE(spinnerIsStale(true, false));
    EXPECT_FALSE(spinnerIsStale(false, true)) << "a window waiting for its run";
}

struct ContrastCase {
    const char* what;
    Colour text;
    Colour background;
    bool large;
    bool tooLow;
};

TEST(ScreenCheck, ContrastBelowTheLineIsReported) {
    const Colour white{255, 255, 255};
    const Colour window{240, 240, 243};
    // A fourth component is opacity, and the text is blended with its background before measuring.
    // Black at 170 of 255 on white becomes grey 85, about 7.5:1; at 60 it becomes grey 195, about
    // 1.8:1. Measured as opaque black, the faint row would pass.
    const ContrastCase cases[] = {
        {"label on white", {29, 29, 31}, white, false, false},
        {"yellow on a pale pill (1.3:1)", {255, 204, 0}, {255, 244, 204}, false, true},
        {"grey caption on the window", {142, 142, 147}, window, false, true},
        {"the same grey as a large title", {118, 118, 122}, window, true, false},
        {"secondary text on white", {110, 110, 115}, white, false, false},
        {"two-thirds black on white", {0, 0, 0, 170}, white, false, false},
        {"faint black on white", {0, 0, 0, 60}, white, false, true},
        {"white on the accent blue, bold title", white, {0, 122, 255}, true, false},
        {"white on orange body text", white, {242, 140, 0}, false, true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(contrastTooLow(row.text, row.background, row.large), row.tooLow)
            << row.what << " " << contrastRatio(row.text, row.background);
    // Black on white is the top of the scale, (1 + 0.05) / (0 + 0.05) = 21, and equal colours are
    // the bottom, 1.
    EXPECT_NEAR(contrastRatio({0, 0, 0}, white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(white, white), 1.0, 1e-9);
    // Text is large from 18 on, or from 14 when bold, both limits included.
    EXPECT_TRUE(isLargeText(18, false));
    EXPECT_TRUE(isLargeText(14, true));
    EXPECT_FALSE(isLargeText(17, false));
    EXPECT_FALSE(isLargeText(13, true));
}

TEST(ScreenCheck, ReadableColoursKeepTheirHueAndReachTheLine) {
    const Colour window{240, 240, 243};
    for (Colour tint : {Colour{242, 140, 0}, Colour{52, 168, 83}, Colour{0, 122, 255}, Colour{255, 204, 0}}) {
        Colour text = readableColour(tint, window, false);
        EXPECT_FALSE(contrastTooLow(text, window, false)) << contrastRatio(text, window);
        // On a light window contrast is gained by darkening, so neither red nor green may rise
        // above the tint.
        EXPECT_LE(text.red, tint.red);
        EXPECT_LE(text.green, tint.green);
        EXPECT_GE(contrastRatio(readableColour(tint, window, true), window), 3.0);
    }
    EXPECT_EQ(readableColour({29, 29, 31}, window, false), (Colour{29, 29, 31})) << "already reads";
}

TEST(ScreenCheck, TheBackgroundIsTheMostFrequentSample) {
    EXPECT_EQ(dominantColour({}), std::nullopt);
    std::vector<Colour> samples{{0, 0, 0}, {250, 250, 250}, {251, 250, 252}, {0, 0, 0}, {249, 250, 250}};
    // Near colours count together: the three samples around 250 outnumber the two black ones,
    // whereas counting exact values would pick black.
    EXPECT_EQ(dominantColour(samples), (Colour{250, 250, 250}));
    EXPECT_EQ(dominantColour({{1, 2, 3}, {200, 0, 0}}), (Colour{1, 2, 3})) << "a tie goes to the first";
}

TEST(ScreenCheck, ControlsCutWithoutAScrollAreaAreOutOfReach) {
    // The two flags tell whether the surroundings scroll sideways and downwards, and a cut is
    // excused only by scrolling in its own direction. A control wholly out of view has an empty
    // visible box, and downward scrolling is enough to excuse it.
    EXPECT_TRUE(isOutOfReach({0, 700, 100, 40}, {0, 700, 100, 20}, false, false))
        << "below the window's edge";
    EXPECT_FALSE(isOutOfReach({0, 700, 100, 40}, {0, 700, 100, 20}, false, true))
        << "its scroll area brings it";
    EXPECT_TRUE(isOutOfReach({1200, 0, 100, 40}, {1200, 0, 80, 40}, false, true)) << "it scrolls only down";
    EXPECT_FALSE(isOutOfReach({0, 0, 100, 40}, {0, 0, 100, 40}, false, false));
    EXPECT_FALSE(isOutOfReach({0, 0, 100, 40}, {0, 0, 99, 40}, false, false)) << "a pixel of rounding";
    EXPECT_TRUE(isOutOfReach({1300, 0, 100, 40}, {}, false, false)) << "wholly outside";
    EXPECT_FALSE(isOutOfReach({0, 2000, 100, 40}, {}, false, true)) << "scrolled out of its view";
}

TEST(ScreenCheck, FindingLinesNameScenarioStepRuleAndWidget) {
    // Steps count from 0 in the code and from 1 in the line, so 2 prints as 3. A missing step or
    // an empty text leaves out its part of the line, and a long text keeps its first 40 letters
    // and gets an ellipsis.
    EXPECT_EQ(findingLine("cafe-report", 2, Rule::textCut, "QLabel", "아이스 아메리카노"),
              "Dravik: 화면 검사: cafe-report 3단계 글자가 잘림: QLabel \"아이스 아메리카노\"");
    EXPECT_EQ(findingLine("dental-crew", std::nullopt, Rule::overlap, "approve", ""),
              "Dravik: 화면 검사: dental-crew 겹침: approve");
    EXPECT_EQ(findingLine("s", 0, Rule::lowContrast, "QLabel", std::string(50, 'a') + "\nb"),
              "Dravik: 화면 검사: s 1단계 대비 부족: QLabel \"" + std::string(40, 'a') + "…\"");
}

TEST(ScreenCheck, Boxes) {
    EXPECT_EQ(intersection({0, 0, 10, 10}, {5, 5, 10, 10}), (Box{5, 5, 5, 5}));
    EXPECT_TRUE(intersection({0, 0, 10, 10}, {10, 0, 10, 10}).isEmpty());
    // Shared edges count as inside, so a box contains itself; the next one ends at 11 and leaves a
    // box that ends at 10.
    EXPECT_TRUE(contains({0, 0, 10, 10}, {0, 0, 10, 10}));
    EXPECT_FALSE(contains({0, 0, 10, 10}, {1, 1, 10, 10}));
}

TEST(ScreenCheck, HintsNameButtonsInBrackets) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Digits alone are a reference and quoted entries are a list, so neither gives a button name.
    // Doubled brackets give the inner name once; empty or unclosed ones give nothing.
    const Case cases[] = {
        {"[시작] → [다음: 인식]을 누르면", {"시작", "다음: 인식"}},
        {"근거 [2]와 [12]", {}},
        {"답: [\"발치 당일\",\"혈압약\"]", {}},
        {"설정 [\n  \"대기실\"\n]", {}},
        {"[[다음: 번역]]을", {"다음: 번역"}},
        {"[]와 [닫히지 않은", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(bracketedNames(each.text), each.names);
    }
    const std::vector<std::string> titles{"시작", "다음: 모델별 답 비교"};
    EXPECT_TRUE(namesAButton("다음: 모델별 답 비교", titles));
    EXPECT_FALSE(namesAButton("다음: 세 답", titles));
}

// A hint is judged against the buttons as they are at that moment: what it says to press now is shown now;
// only a name an arrow leads to may be a title the step button takes later.
TEST(ScreenCheck, HintsNameTheButtonsOfThatMoment) {
    struct Case {
        const char* text;
        std::vector<std::string> now;
        std::vector<std::string> later;
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        // Before the first step.
        {"[시작] → [다음: 그림 그리기]를 누르면", {"시작"}, {"다음: 그림 그리기", "다음: 포스터"}, {}},
        // The first step failed: the bar offers it again, the start hint's buttons are gone.
        {"[시작] → [다음: 그림 그리기]를 누르면", {"다시: 요청"}, {"다음: 그림 그리기"}, {"시작"}},
        {"그림 그리기가 실패했어요 — [다시: 그림 그리기]를 누르면",
         {"다시: 그림 그리기"},
         {"다음: 포스터"},
         {}},
        // The second step failed: its "다음" title is not the button of this moment.
        {"[다음: 그림 그리기]를 누르면", {"다시: 그림 그리기"}, {"다음: 포스터"}, {"다음: 그림 그리기"}},
        // A later title is never what to press now, nor a title the run has passed.
        {"[다음: 포스터]를 누르면", {"다음: 그림 그리기"}, {"다음: 포스터"}, {"다음: 포스터"}},
        {"[다음: 번역] → [다음: 요청]", {"다음: 번역"}, {}, {"다음: 요청"}},
        {"사진을 고르고 [시작] → [다음: 착용 점검]", {"시작"}, {"다음: 착용 점검"}, {}},
        {"근거 [2]와 [스킬로 저장]", {"스킬로 저장"}, {}, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(unknownButtons(each.text, each.now, each.later), each.unknown);
    }
    // The flag is set for the name right after an arrow. It does not carry over the comma, so 저장
    // has to be a button of the present moment again.
    EXPECT_EQ(namedButtons("[시작] → [다음: 인식]을, [저장]"),
              (std::vector<NamedButton>{{"시작", false}, {"다음: 인식", true}, {"저장", false}}));
}

TEST(ScreenCheck, SeriesOfOneColourAreFound) {
    const std::vector<Colour> colours{{255, 149, 0}, {175, 82, 222}, {250, 150, 10}, {52, 199, 89}};
    // Channels 5, 1 and 10 apart pass for one colour. The result holds pairs of indices into the
    // input, not colours.
    EXPECT_EQ(alikeColours(colours), (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_TRUE(alikeColours({{0, 0, 0}, {40, 0, 0}}).empty()) << "40 apart is two colours";
}

TEST(ScreenCheck, AResultIsInViewWhenItsFirstParagraphShowsWhole) {
    struct Case {
        Box paragraph;
        // The visible part of the text, which may reach past the paragraph: 150 to 600 covers a
        // paragraph from 200 to 260.
        Box shown;
        Box view;
        bool inView;
    };
    const Box view{0, 100, 400, 500};
    // A paragraph taller than the view cannot show whole, so it passes when its top is visible and
    // it runs on to the bottom edge. One that starts at 80 in a view from 100 has lost its top and
    // fails.
    const Case cases[] = {
        {{0, 600, 400, 60}, {}, view, false},                 // below the fold
        {{0, 560, 400, 60}, {0, 560, 400, 40}, view, false},  // its last line cut at the bottom edge
        {{0, 560, 400, 60}, {0, 560, 400, 41}, view, false},  // a pixel of slack, no more
        {{0, 540, 400, 60}, {0, 540, 400, 60}, view, true},   // whole at the bottom
        {{0, 540, 400, 60}, {0, 540, 400, 59}, view, true},   // a pixel of slack
        {{0, 80, 400, 60}, {0, 100, 400, 40}, view, false},   // its first line cut at the top edge
        {{0, 200, 400, 60}, {0, 150, 400, 450}, view, true},  // in the middle of a longer text
        {{0, 100, 400, 900}, {0, 100, 400, 500}, view, true}, // taller than the view, filling it
        {{0, 300, 400, 900}, {0, 300, 400, 300}, view, true}, // taller, from its top to the bottom
        {{0, 80, 400, 900}, {0, 100, 400, 500}, view, false}, // taller, its top cut
        {{0, 0, 0, 0}, {}, view, true},                       // nothing to show
    };
    for (const auto& each : cases)
        EXPECT_EQ(paragraphInView(each.paragraph, each.shown, each.view), each.inView)
            << each.paragraph.y << " " << each.paragraph.height << " / " << each.shown.y << " "
            << each.shown.height;
}

// A failed step's result place names the button that takes the step again, whatever part of an answer
// stood there before.
TEST(ScreenCheck, AFailedResultSaysSoByNamingItsButton) {
    const std::pair<const char*, bool> cases[] = {
        {"‘답 쓰기’ 단계가 실패했어요. 이유는 아래 막대에 있고, [다시: 답 쓰기]를 누르면 다시 합니다", true},
        {"Qwen3.5 9B의 의견을 받지 못했어요. [다시: 답 쓰기]를 누르면 다시 묻습니다", true},
        {"윤재혁 원장님, 이번", false},
        {"[다음: 답 쓰기]를 누르면", false},
        {"{\"cautions\":[\"없음\"", false},
        {"", false},
    };
    // The title is passed without brackets but stands in them in the text. The second row passes
    // without the word for failure, and the same step name behind 다음 is not enough.
    for (const auto& [shown, says] : cases)
        EXPECT_EQ(saysFailure(shown, "다시: 답 쓰기"), says) << shown;
}

TEST(ScreenCheck, CountsShownTwiceMustAgree) {
    EXPECT_EQ(countIn("15/15 준비됨"), "15/15");
    EXPECT_EQ(countIn("치과 0/15"), "0/15");
    // The first two numbers around a slash are taken, so a date gives its year and month.
    EXPECT_EQ(countIn("2026/12/16"), "2026/12");
    EXPECT_EQ(countIn("준비됨"), std::nullopt);
    EXPECT_EQ(countIn("a/b 3/"), std::nullopt);
    // The counts are compared, not the whole texts, so "9/9" and "9/9 준비됨" agree. A key seen once
    // has nothing to differ from, and a key that disagrees is listed once.
    EXPECT_EQ(disagreeingCounts({{"package.dental", "0/15"},
                                 {"package.dental", "15/15 준비됨"},
                                 {"package.cafe", "9/9"},
                                 {"package.cafe", "9/9 준비됨"},
                                 {"package.sales", "3/4"}}),
              (std::vector<std::string>{"package.dental"}));
}

} // namespace
