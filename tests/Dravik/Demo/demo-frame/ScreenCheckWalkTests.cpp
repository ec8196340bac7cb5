// The screen check's walk over real widgets: each fault of a small window is reported once, in its line,
// and a window without faults reports nothing.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Demo/ScreenCheckWalk.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace {

using dravik::ScreenCheckWalk::Context;
using dravik::ScreenCheckWalk::findings;

// Plain text keeps Qt from reading the string as rich text, so the walk sees the characters as
// written. The colour goes into the palette's WindowText role, which is what QLabel draws its text
// with. The parent owns the label.
QLabel* label(const QString& text, QWidget* parent, QColor color = dravik::Theme::label()) {
    auto* made = new QLabel(text, parent);
    made->setTextFormat(Qt::PlainText);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, color);
    made->setPalette(palette);
    return made;
}

// Posted events are sent before the picture is taken, so that pending layout requests are done and
// widgets and pixels agree. The step index 1 appears as "2단계" in the lines.
std::vector<std::string> check(QWidget& window, bool running = false) {
    window.show();
    QApplication::sendPostedEvents();
    QImage picture = window.grab().toImage();
    return findings(&window, picture, Context{"t.walk", 1, running});
}

bool has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Gives an empty string for no findings, so a test that expects none can compare with "" and have
// the unexpected lines printed when it fails.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class ScreenCheckWalkTest : public ::testing::Test {
  protected:
    // Made before the window below.
    QApplication& application = apptest::application();

    // The fixed size gives the tests that place widgets by hand a known edge, and the white fill
    // gives text colours a known background.
    void SetUp() override {
        window.resize(600, 400);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
    }
    // A QWidget needs an existing QApplication, and members are initialised in the order they are
    // declared. As the parent, the window deletes the widgets the tests create with new.
    QWidget window;
};

TEST_F(ScreenCheckWalkTest, AWholeScreenReportsNothing) {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(label("가까운 매장의 이번 주 매출", &window));
    auto* wrapped =
        label("긴 설명은 여러 줄로 접혀도 모두 보입니다. 긴 설명은 여러 줄로 접혀도 모두 보입니다.", &window);
    wrapped->setWordWrap(true);
    column->addWidget(wrapped);
    column->addWidget(new QPushButton("저장", &window));
    auto* symbol = label({}, &window);
    symbol->setPixmap(dravik::SymbolIcon::pixmap("checkmark.circle.fill", 16, Qt::black));
    column->addWidget(symbol);
    column->addStretch(1);
    EXPECT_EQ(joined(check(window)), "");
}

TEST_F(ScreenCheckWalkTest, EachFaultIsReported) {
    auto* squeezed = label(
        "접힌 글이 한 줄 높이에 갇혀 있으면 아래 줄이 잘려서 보이지 않습니다. 그 뒤도 마찬가지.", &window);
    squeezed->setWordWrap(true);
    // One line high, while the text wraps to several lines at a width of 120.
    squeezed->setGeometry(10, 10, 120, 18);
    auto* first = new QPushButton("거절", &window);
    first->setGeometry(10, 60, 100, 30);
    auto* second = new QPushButton("승인", &window);
    // Covers x 60 to 160 and y 70 to 100, so it shares 50 by 20 px with the first button.
    second->setGeometry(60, 70, 100, 30);
    // About 1.3:1 on the white window.
    auto* faint = label("엇갈림: 두 모델의 답이 달라요", &window, QColor(225, 225, 228));
    faint->setGeometry(10, 120, 300, 20);
    auto* missing = label({}, &window);
    // The label has no text of its own, so the finding has to name the symbol.
    missing->setPixmap(dravik::SymbolIcon::pixmap("no.such.symbol", 16, Qt::black));
    missing->setGeometry(10, 150, 16, 16);
    auto* spinner = new dravik::Spinner(16, &window);
    spinner->setGeometry(40, 150, 16, 16);
    auto* below = new QPushButton("저장", &window);
    // Runs from 390 to 420 in a window 400 high, with no scroll area to bring up the rest.
    below->setGeometry(10, 390, 100, 30);
    auto* badge = new QPushButton("크게 보기", &window);
    // The badge lies over both buttons and would add two overlaps without this property.
    badge->setProperty("floating", true);
    badge->setGeometry(20, 65, 80, 20);

    auto lines = check(window);
    EXPECT_TRUE(has(lines, "t.walk 2단계 글자가 잘림: QLabel \"접힌 글이")) << joined(lines);
    EXPECT_TRUE(has(lines, "겹침: QPushButton \"거절\" ↔ QPushButton \"승인\"")) << joined(lines);
    EXPECT_TRUE(has(lines, "대비 부족: QLabel \"엇갈림: 두 모델의 답이 달라요\"")) << joined(lines);
    EXPECT_TRUE(has(lines, "빈 기호: QLabel \"no.such.symbol\"")) << joined(lines);
    EXPECT_TRUE(has(lines, "멈춘 단계의 진행 표시")) << joined(lines);
    EXPECT_TRUE(has(lines, "창 밖: QPushButton \"저장\"")) << joined(lines);
    EXPECT_FALSE(has(lines, "크게 보기\" ↔")) << "the floating badge overlaps nothing";
    EXPECT_FALSE(has(lines, "↔ QPushButton \"크게 보기\"")) << joined(lines);
    // One line for each of the six faults: this catches a fault reported twice or a widget
    // reported under a second rule, which the searches above would let through.
    EXPECT_EQ(lines.size(), 6u) << joined(lines);

    // While a step runs its spinner is right.
    EXPECT_FALSE(has(check(window, true), "멈춘 단계의 진행 표시"));
}

TEST_F(ScreenCheckWalkTest, WhatAScrollAreaCanBringIntoViewIsInReach) {
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 300, 200);
    // Made without a parent because setWidget() takes ownership. Its size is set by hand, since a
    // scroll area does not resize its content by default; 600 px of content in an area of 200
    // leaves the button at 500 out of sight but within scrolling range.
    auto* content = new QWidget;
    content->resize(280, 600);
    auto* deep = new QPushButton("아래 버튼", content);
    deep->setGeometry(10, 500, 120, 30);
    area->setWidget(content);
    EXPECT_EQ(joined(check(window)), "");
}

TEST_F(ScreenCheckWalkTest, HintsColoursResultsAndCountsAreChecked) {
    auto* column = new QVBoxLayout(&window);
    // The fault among the hints: no button and no later title is called "다음: 세 답".
    column->addWidget(label("[시작] → [다음: 세 답]을 누르면", &window));
    column->addWidget(label("[시작] → [다음: 모델별 답 비교]를 누르면", &window));
    auto* stepButton = new QPushButton("시작", &window);
    column->addWidget(stepButton);
    column->addWidget(label("[저장]을 누르세요. 근거 [2]", &window));
    auto* later = label("[끝내기]로 멈춥니다", &window);
    // The hint itself lists the names that are allowed to be missing for now.
    later->setProperty("buttonsShownLater", QStringList{"끝내기"});
    column->addWidget(later);
    column->addWidget(new QPushButton("저장", &window));
    auto* hidden = new QPushButton("스킬로 저장", &window);
    hidden->hide();
    column->addWidget(label("[스킬로 저장]은 답 아래에", &window));

    auto* plot = new QChart;
    // The first and third colours differ by 3, 1 and 4 in their channels, too little to tell the
    // lines apart.
    for (const auto& [name, colour] : std::vector<std::pair<const char*, QColor>>{
             {"고1 B반", QColor(255, 149, 0)}, {"중2 A반", QColor(0, 122, 255)}, {"중3 A반", QColor(252, 150, 4)}}) {
        auto* line = new QLineSeries;
        line->setName(name);
        line->setColor(colour);
        line->append(0, 1);
        plot->addSeries(line);
    }
    auto* chart = new QChartView(plot, &window);
    chart->setMinimumHeight(120);
    column->addWidget(chart);

    auto* sidebarCount = label("0/15", &window);
    // Labels with the same key show the same count, so 0/15 here contradicts 15/15 on the card.
    sidebarCount->setProperty("countKey", "package.dental");
    auto* cardCount = label("15/15 준비됨", &window);
    cardCount->setProperty("countKey", "package.dental");
    column->addWidget(sidebarCount);
    column->addWidget(cardCount);

    auto* area = new QScrollArea(&window);
    area->setFixedHeight(80);
    auto* content = new QWidget;
    content->resize(280, 600);
    auto* answer = label("아래쪽에 쓰인 답", content);
    // At 520 in an area 80 px high, so the answer is out of view until the area is scrolled.
    answer->setGeometry(10, 520, 200, 60);
    area->setWidget(content);
    column->addWidget(area);

    window.resize(600, 700);
    window.show();
    QApplication::sendPostedEvents();
    Context context{"t.walk", 1};
    context.laterTitles = {"다음: 모델별 답 비교"};
    context.produced = {answer};
    context.producedGrew = true;
    auto lines = findings(&window, window.grab().toImage(), context);
    EXPECT_TRUE(has(lines, "없는 버튼: QLabel \"[시작] → [다음: 세 답]을 누르면\" [다음: 세 답]")) << joined(lines);
    // The quoted hint contains the bracketed names too, so a search for the name alone would match
    // the line found above. The closing quote before the bracket limits the match to the name
    // reported as missing.
    EXPECT_FALSE(has(lines, "\" [다음: 모델별 답 비교]")) << "the step button's title after the one it shows";
    EXPECT_FALSE(has(lines, "\" [시작]")) << "the step button as it shows";
    EXPECT_FALSE(has(lines, "[저장]")) << "a button shown";
    EXPECT_FALSE(has(lines, "[끝내기]")) << "a button its hint says comes later";
    EXPECT_FALSE(has(lines, "[스킬로 저장]")) << "a button the window holds for later";
    EXPECT_TRUE(has(lines, "같은 색: QChartView \"고1 B반\" ↔ \"중3 A반\"")) << joined(lines);
    EXPECT_TRUE(has(lines, "결과가 보이지 않음: QLabel \"아래쪽에 쓰인 답\"")) << joined(lines);
    EXPECT_TRUE(has(lines, "다른 개수: package.dental \"0/15\" ↔ \"15/15 준비됨\"")) << joined(lines);
    EXPECT_EQ(lines.size(), 4u) << joined(lines);

    // Brought into view, the answer passes; counts set right agree.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    // The text still differs from the card's "15/15 준비됨"; equal counts are enough.
    sidebarCount->setText("15/15");
    lines = findings(&window, window.grab().toImage(), context);
    EXPECT_FALSE(has(lines, "결과가 보이지 않음")) << joined(lines);
    EXPECT_FALSE(has(lines, "다른 개수")) << joined(lines);

    // The first step failed: the bar offers it again, and the start hints name buttons no longer there.
    stepButton->setText("다시: 질문 고르기");
    lines = findings(&window, window.grab().toImage(), context);
    // 시작 has no arrow before it and must be on a button now, which the new title ends. The name
    // after the arrow is still covered by the later titles.
    EXPECT_TRUE(has(lines, "없는 버튼: QLabel \"[시작] → [다음: 모델별 답 비교]를 누르면\" [시작]"))
        << joined(lines);
    EXPECT_FALSE(has(lines, "\" [다음: 모델별 답 비교]")) << joined(lines);
}

// A result is in view when its first paragraph shows whole: a text in a scroll area scrolled so that the
// first paragraph's last line is sliced at the bottom edge fails, though far more than a line of it shows.
TEST_F(ScreenCheckWalkTest, AResultsFirstParagraphShowsWholeNoLineCutAtTheEdge) {
    // Hides the fixture's window, so this test works on its own window and size.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* area = new QScrollArea(&window);
    // Without a frame the view is exactly the 200 px the cases reckon with.
    area->setFrameShape(QFrame::NoFrame);
    area->setFixedHeight(200);
    auto* content = new QWidget;
    content->resize(380, 900);
    auto* answer = new QTextEdit(content);
    answer->setFrameShape(QFrame::NoFrame);
    answer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each line break starts a new block in the document, yet the first paragraph runs on to the
    // empty line. It is therefore four blocks high, and the height of the first block serves as
    // the line height.
    answer->setPlainText("첫 문단 첫째 줄\n첫 문단 둘째 줄\n첫 문단 셋째 줄\n첫 문단 넷째 줄\n\n둘째 문단");
    answer->document()->setTextWidth(360);
    const int paragraph = static_cast<int>(answer->document()->size().height());
    // The extra 40 px leave room for the whole text, so that the scroll area's edge is what cuts
    // it and not the text widget's own.
    answer->setGeometry(0, 160, 380, paragraph + 40);
    area->setWidget(content);
    column->addWidget(area);
    window.resize(420, 240);
    window.show();
    QApplication::sendPostedEvents();
    Context context{"t.walk", 1};
    context.produced = {answer};
    context.producedGrew = true;
    const QTextBlock first = answer->document()->firstBlock();
    const int lineHeight =
        static_cast<int>(answer->document()->documentLayout()->blockBoundingRect(first).height());
    struct Case {
        // Where the answer's top lies in the view.
        int top;
        bool inView;
    };
    // The view is 200 px high; the text's first paragraph is four lines.
    const int fourLines = 4 * lineHeight;
    // With lines of 20 px and margins left aside, the tops are 110, 134, -10 and 0. The paragraph
    // then ends at 190, inside the view; ends at 214, with its last line cut; loses half of its
    // first line; or starts exactly at the top edge.
    for (const auto& each : std::vector<Case>{{200 - fourLines - 10, true},
                                              {200 - fourLines + lineHeight / 2 + 4, false},
                                              {-lineHeight / 2, false},
                                              {0, true}}) {
        SCOPED_TRACE(each.top);
        // The answer sits at 160 in the content, so scrolling by 160 - top puts it at top: a top
        // of 110 needs a scroll of 50.
        area->verticalScrollBar()->setValue(160 - each.top);
        QApplication::sendPostedEvents();
        const auto lines = findings(&window, window.grab().toImage(), context);
        EXPECT_EQ(!has(lines, "결과가 보이지 않음"), each.inView) << joined(lines);
    }
}

} // namespace

// After a failed step, the texts that came in while it ran say it failed and name the button that takes it
// again, whatever part of the answer had arrived; a part the step finished (marked) stands.
TEST_F(ScreenCheckWalkTest, AFailedStepsResultPlaceSaysItFailed) {
    auto* column = new QVBoxLayout(&window);
    auto* half = label("윤재혁 원장님, 이번", &window);
    // The two answer texts wrap and the title below does not, which is what tells a result's place
    // from a heading here.
    half->setWordWrap(true);
    auto* finished = label("매출이 늘었습니다.", &window);
    finished->setWordWrap(true);
    finished->setProperty("finished", true);
    // A one-line title that changed while the step ran is no answer's place.
    auto* title = label("AI 진단 — 같은 숫자, 각자 해석", &window);
    column->addWidget(title);
    column->addWidget(half);
    column->addWidget(finished);
    column->addWidget(new QPushButton("다시: AI 의견 비교", &window));
    window.show();
    QApplication::sendPostedEvents();
    Context context{"t.walk", 2};
    // All three labels are in both lists, so the finished text and the title have to be passed
    // over for what they are, not because they were left out.
    context.produced = {title, half, finished};
    context.grown = {title, half, finished};
    context.producedGrew = true;
    context.failedRetry = "다시: AI 의견 비교";
    auto lines = findings(&window, window.grab().toImage(), context);
    EXPECT_TRUE(has(lines, "실패한 단계의 결과 자리가 실패를 말하지 않음: QLabel \"윤재혁 원장님, 이번\""))
        << joined(lines);
    EXPECT_FALSE(has(lines, "매출이 늘었습니다")) << joined(lines);
    EXPECT_FALSE(has(lines, "AI 진단")) << joined(lines);

    // Names the retry button in brackets, and a button with that title is in the window, so the
    // hint is valid as well.
    half->setText("의견을 받지 못했어요. [다시: AI 의견 비교]를 누르면 다시 묻습니다");
    QApplication::sendPostedEvents();
    lines = findings(&window, window.grab().toImage(), context);
    EXPECT_FALSE(has(lines, "실패한 단계의 결과 자리")) << joined(lines);
    // A step that did not fail asks nothing of its texts.
    half->setText("윤재혁 원장님, 이번 달은");
    // The text again names no button, so the silence below comes from the missing retry title
    // alone.
    context.failedRetry.reset();
    lines = findings(&window, window.grab().toImage(), context);
    EXPECT_FALSE(has(lines, "실패한 단계의 결과 자리")) << joined(lines);
}
