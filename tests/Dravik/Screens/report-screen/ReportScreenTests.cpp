/*
 * Checks the report screen at three levels: plain functions that turn values into texts, symbols
 * and chart marks, single cards laid out at fixed sizes, and a whole view driven by a run. The
 * whole-view tests go through ReportScreen, which writes sample data to a temporary folder, starts
 * a fake model server and ties a ReportRun to a ReportView. Tests that step the run begin at step
 * 0 and settle the view before they read its widgets. ReportScreen sets the process-wide
 * DRAVIK_HOME and unsets it at its end, so two of them must not live at once.
 */
#include <gtest/gtest.h>

#include "Dravik/UI/Components/StartHint.h"

#include <QAbstractButton>
#include <QBarCategoryAxis>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Demo/ScreenCheck.h"
#include "Dravik/Model/Screens/ReportLook.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Shell/app-base/ScreenFit.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Screens/ReportCards.h"
#include "Dravik/UI/Screens/ReportView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "FakeOllama.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/TempDir.h"

namespace {

using dravik::TrendLook;
using nlohmann::json;

// The static's initializer runs once, at the first call, and later calls return the same object.
// Tests that build widgets must come through here first, either directly or through ReportScreen's
// first member, because Qt widgets need an existing application object. The installed queue is
// static as well, so it lasts until the process ends.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        dravik::setAnimationsEnabled(false);
        return made;
    }();
    return app;
}

// The arrow follows the trend alone, while the tone sets the trend against upIsGood. A rise with
// upIsGood false is bad, a fall with the same flag is good, and a flat value is neutral.
TEST(ReportLook, TrendColoursFollowWhetherARiseIsGood) {
    struct Case {
        vel::KPI::Trend trend;
        bool upIsGood;
        TrendLook look;
    };
    const std::vector<Case> cases{
        {vel::KPI::Trend::up, false, {"arrow.up.right", TrendLook::Tone::bad}},
        {vel::KPI::Trend::up, true, {"arrow.up.right", TrendLook::Tone::good}},
        {vel::KPI::Trend::down, false, {"arrow.down.right", TrendLook::Tone::good}},
        {vel::KPI::Trend::flat, false, {"minus", TrendLook::Tone::neutral}},
    };
    for (const auto& test : cases) {
        vel::KPI kpi{
            .title = "t", .value = "1", .delta = "+1%", .trend = test.trend, .upIsGood = test.upIsGood};
        EXPECT_EQ(dravik::trendLook(kpi), test.look);
        // Drawn from the symbol table, not as the placeholder.
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(test.look.symbol)) << test.look.symbol;
    }
}

TEST(ReportLook, ChartMarksSortSeriesAndEmphasizeEachSeriesOwnLastBar) {
    // The two series are uneven on purpose for the checks below: "이전" has four values for three
    // labels, "이번" only two. A value without a label gets no mark, so the count is 2 + 3 = 5.
    vel::ChartSpec chart{.title = "c",
                         .kind = vel::ChartSpec::Kind::bar,
                         .labels = {"7월", "8월", "9월"},
                         .series = {{"이전", {1, 2, 3, 4}}, {"이번", {5, 6}}},
                         .unit = "만원",
                         .emphasizesLast = true};
    // "이번" comes before "이전" although it is given second, since 번 has the lower code point of the
    // two syllables that differ.
    EXPECT_EQ(dravik::chartSeriesOrder(chart), (std::vector<std::string>{"이번", "이전"}));
    // A table of the report lists them first in its own order; names it lacks follow in code-point order.
    const vel::TableSpec classes{"반별 현황", {"반"}, {{"중1 A반"}, {"이전"}}, {}};
    // The table's rows name "중1 A반" and then "이전", so these lead in that order. "고1 B반" and "이번"
    // are not in the table and follow by code point, 고 before 이.
    vel::ChartSpec byClass = chart;
    byClass.series["중1 A반"] = {1};
    byClass.series["고1 B반"] = {1};
    EXPECT_EQ(dravik::chartSeriesOrder(byClass, {classes}),
              (std::vector<std::string>{"중1 A반", "이전", "고1 B반", "이번"}));
    // Marks come series by series in the sorted order, and within a series by label. The second
    // value of "이번" is its last, so it gets full opacity at "8월" even though the chart goes on to
    // "9월". The last value of "이전" is the fourth, which has no mark, so its three bars all stay at
    // 0.75.
    auto marks = dravik::chartMarks(chart);
    ASSERT_EQ(marks.size(), 5u);
    EXPECT_EQ(marks[0], (dravik::ChartMark{"이번", "7월", 5, 0.75}));
    EXPECT_EQ(marks[1], (dravik::ChartMark{"이번", "8월", 6, 1.0}));
    // More numbers than labels: no bar of that series is the last one.
    for (size_t index = 2; index < 5; ++index)
        EXPECT_EQ(marks[index].opacity, 0.75);
    // emphasizesLast is still true here, so this shows that the fading belongs to bars: marks of a
    // line chart are all fully opaque.
    chart.kind = vel::ChartSpec::Kind::line;
    for (const auto& mark : dravik::chartMarks(chart))
        EXPECT_EQ(mark.opacity, 1.0);
}

TEST(ReportLook, OpinionTextsAndMarks) {
    // One opinion is taken through its states by changing a field at a time. While waiting it
    // shows the hub's note, then "…" as long as no text has come. The footer stays empty until
    // done is set, and after that it either states that no unknown number was found or counts and
    // lists them.
    vel::Opinion opinion;
    opinion.waiting = true;
    EXPECT_EQ(dravik::opinionBody(opinion), std::string(vel::EngineHub::oneAtATimeNote));
    opinion.waiting = false;
    EXPECT_EQ(dravik::opinionBody(opinion), "…");
    EXPECT_EQ(dravik::opinionFooter(opinion), std::nullopt);
    opinion.done = true;
    EXPECT_EQ(dravik::opinionFooter(opinion), "입력에 없는 숫자 없음");
    opinion.unverified = {"12", "999만원", "3"};
    EXPECT_EQ(dravik::opinionFooter(opinion), "입력에 없는 숫자 3개: 12, 999만원, 3");

    // The pair {0, 2} covers the "12" at the very start. The second "12" later in the sentence is
    // not reported, and "7", which does not occur in the text, adds no entry.
    const std::string text = "12명이 늘고 또 12명";
    EXPECT_EQ(dravik::unverifiedRanges(text, {"12", "7"}), (std::vector<std::pair<size_t, size_t>>{{0, 2}}));
    // Since the text begins with the marked number, the span has to open at position 0. Searching
    // again from position 1 proves that the repeated number stays unmarked.
    auto html = dravik::markedOpinionText(text, {"12"}).toStdString();
    EXPECT_EQ(html.find("<span"), 0u);
    EXPECT_EQ(html.find("<span", 1), std::string::npos) << html;

    EXPECT_EQ(dravik::reportBadgeText(), "숫자는 프로그램 코드가 계산 · AI는 해석만");
    EXPECT_EQ(dravik::reportDifferTitle(std::nullopt), "의견이 갈린 것");
    EXPECT_EQ(dravik::reportDifferTitle(std::string("원장님")), "의견이 갈린 것 — 원장님이 볼 것");
    EXPECT_EQ(dravik::reportComparingText(2),
              "주 모델이 진단 2개를 비교해 공통 지적과 갈린 의견을 정리하는 중…");
}

// Used twice over in the first common point of the comparison, which gives the height check of
// that section a text long enough to wrap.
const std::string kLong =
    "이번 달 진료 매출은 안정적입니다. 예약 취소가 몰린 요일을 먼저 살펴보시길 권합니다.";

// Members are built in the order they are declared: application, folder, server, run, view. The
// hub needs the server's address and the view needs the run, so that order must stay. Destruction
// goes the other way, so the view is gone before the run and the server it depends on.
struct ReportScreen {
    explicit ReportScreen(std::string sampleSet = "dental-clinic-data", bool mainFails = false)
        : ready(), server([mainFails] {
              auto script = fakeollama::FakeOllama::withModels({"big:9b", "small:1b"});
              // nlohmann::json reads a braced list as an object when each element is a pair
              // starting with a string, and as an array otherwise. So "content" of the comparison
              // is an object with two arrays, while answers itself is an array of entries. The
              // comparison is recognised by the fields asked for, the opinions by model name.
              json answers = {
                  {{"id", "compare"},
                   {"when", {{"fields", {"common", "differ"}}}},
                   {"content", {{"common", {kLong + " " + kLong, "예약 취소"}}, {"differ", {"인력"}}}}},
                  {{"id", "small"}, {"when", {{"model", "small:1b"}}}, {"content", "작은 모델: " + kLong}}};
              if (mainFails) {
                  // The main model's request finds no answer and fails as a chat.
                  script["chat"] = json::array({{{"error", "model runner has unexpectedly stopped"}}});
              } else {
                  // The input has no 777, so this number ends up in the opinion's unverified list.
                  // It is written twice so that a test can see that one occurrence alone is
                  // marked.
                  const json big = {{"id", "big"},
                                    {"when", {{"model", "big:9b"}}},
                                    {"content", "큰 모델: " + kLong + " 777명 늘고 또 777명"}};
                  // Inserting at index 1 keeps the comparison's entry ahead of this one, which
                  // applies to whatever is sent to "big:9b".
                  answers.insert(answers.begin() + 1, big);
              }
              script["answers"] = answers;
              return script;
          }()) {
        ::setenv("DRAVIK_HOME", folder.path().c_str(), 1);
        // The data is written under this fixed name whatever sampleSet says. A fixture built with
        // another name, such as "nowhere", therefore has no data to read, and its step 0 fails.
        auto samples = vel::AppPaths::samples() / "dental-clinic-data";
        std::filesystem::create_directories(samples);
        vel::SampleFactory::makeData("clinic", "dental-clinic-data", samples);
        // The catalog's path does not exist, so the models are filled in by hand. Their names must
        // agree with those given to the fake server above and to the plan below, or requests would
        // go to a model the server does not list.
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama("big:9b", "큰 모델", "f", 9'000'000'000, "l",
                                                           std::nullopt, false, false, false),
                                  quarn::ModelInfo::ollama("small:1b", "작은 모델", "f", 1'000'000'000, "l",
                                                           std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "big:9b";
        plan.second = "small:1b";
        plan.embed = "e";
        plan.context = 8192;
        auto hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                    false, false);
        vel::ReportConfig config;
        config.calculator = vel::ReportConfig::Calculator::clinic;
        config.sampleSet = sampleSet;
        config.periods = {"daily", "weekly", "monthly"};
        // Two entries here lead to two opinion cards, answered by the plan's main and second
        // model.
        config.opinions = {"main", "second"};
        config.instructions = "자문";
        config.reader = "원장님";
        vel::Scenario scenario;
        scenario.id = "t.report";
        // Tests address these steps by index: run(0) computes the figures, run(1) shows the
        // charts, run(2) asks for the opinions and compares them, and run(3) saves the report.
        // Moving a step changes what those calls test.
        scenario.steps = {{"숫자 계산", ""}, {"차트 보기", ""}, {"AI 의견 비교", ""}, {"리포트 저장", ""}};
        scenario.config = config;
        run = std::make_shared<vel::ReportRun>(scenario, config,
                                               vel::RunContext{.catalog = catalog, .hub = hub});
        view = std::make_unique<dravik::ReportView>(run, QColor(0, 122, 255));
        view->resize(1300, 900);
        view->show();
    }
    ~ReportScreen() { ::unsetenv("DRAVIK_HOME"); }
    // Events come first because they can still change the run's state. Flushing the binding
    // afterwards brings the view up to date with those changes at once, instead of at some later
    // turn of the event loop.
    void settle() {
        QCoreApplication::processEvents();
        view->binding().flush();
    }

    // Exists for its position: as the first member it creates the application before the server,
    // the run and the widgets are built.
    struct Ready {
        Ready() { application(); }
    } ready;
    quarntest::TempDir folder;
    fakeollama::FakeOllama server;
    std::shared_ptr<vel::ReportRun> run;
    std::unique_ptr<dravik::ReportView> view;
};

// Both kinds of chart run along the chart's own labels, and a line's dots add no legend entry of their own.
TEST(ChartCard, AxesCarryTheChartsLabelsAndTheLegendOneEntryASeries) {
    application();
    for (auto kind : {vel::ChartSpec::Kind::bar, vel::ChartSpec::Kind::line}) {
        vel::ChartSpec chart{"월별 예약 부도율 (%)", kind, {}, {}, "%", true};
        // The twelve values climb from 4.8 to 11.4. The comparison with the axis maximum further
        // down subtracts 1e-9, so an axis that ends exactly at 11.4 passes too.
        for (int month = 1; month <= 12; ++month) {
            chart.labels.push_back((month < 10 ? "0" : "") + std::to_string(month) + "월");
            chart.series["부도율"].push_back(4.2 + month * 0.6);
        }
        dravik::ChartCard card(chart, QColor("#0a8f8f"));
        card.resize(520, 300);
        card.show();
        QApplication::processEvents();
        auto* view = card.findChild<QChartView*>();
        ASSERT_NE(view, nullptr);
        auto bottom = view->chart()->axes(Qt::Horizontal);
        ASSERT_EQ(bottom.size(), 1);
        auto* categories = qobject_cast<QBarCategoryAxis*>(bottom.front());
        ASSERT_NE(categories, nullptr);
        EXPECT_EQ(categories->categories().front(), "01월");
        EXPECT_EQ(categories->categories().back(), "12월");
        auto left = view->chart()->axes(Qt::Vertical);
        ASSERT_EQ(left.size(), 1);
        auto* values = qobject_cast<QValueAxis*>(left.front());
        ASSERT_NE(values, nullptr);
        // The highest value stays inside the plot.
        EXPECT_GT(values->max(), 4.2 + 12 * 0.6 - 1e-9);
        // Hidden markers are left out of the count, so a helper series may exist as long as its
        // legend entry is not visible. The loop after this one does cover helper series: each has
        // to be attached to both axes, or it would not be drawn on the same scale as the rest.
        int shown = 0;
        for (auto* marker : view->chart()->legend()->markers())
            shown += marker->isVisible() ? 1 : 0;
        EXPECT_EQ(shown, 1);
        for (auto* series : view->chart()->series())
            EXPECT_EQ(series->attachedAxes().size(), 2) << series->name().toStdString();
    }
}

// Two series in one chart: each in its own colour that a reader tells apart from the other, whatever the
// screen's tint; the legend shows both.
TEST(ChartCard, TwoSeriesReadApartInEveryTint) {
    application();
    // Hue is an angle, so the shorter way round the circle counts. Hues 350 and 10 differ by 340
    // when subtracted, but the result is min(340, 20) = 20.
    auto hueDistance = [](const QColor& one, const QColor& other) {
        int distance = std::abs(one.hslHue() - other.hslHue());
        return std::min(distance, 360 - distance);
    };
    for (const char* name : {"orange", "teal", "purple", "blue", "green", "pink", "indigo"}) {
        SCOPED_TRACE(name);
        const QColor tint = dravik::tintColor(name);
        vel::ChartSpec chart{"메뉴별 판매 (잔)", vel::ChartSpec::Kind::bar, {}, {}, "잔", true};
        chart.labels = {"아메리카노", "카페라테", "바닐라라테"};
        chart.series["평일"] = {30, 20, 10};
        chart.series["주말"] = {40, 25, 12};
        dravik::ChartCard card(chart, tint);
        card.resize(520, 300);
        card.show();
        QApplication::processEvents();
        auto* view = card.findChild<QChartView*>();
        ASSERT_NE(view, nullptr);
        // Colours are taken from the visible legend markers, which is where a reader looks them
        // up. The size is asserted before the two entries are indexed.
        std::vector<QColor> colors;
        for (auto* marker : view->chart()->legend()->markers()) {
            if (marker->isVisible()) colors.push_back(marker->brush().color());
        }
        ASSERT_EQ(colors.size(), 2u);
        EXPECT_GE(hueDistance(colors[0], colors[1]), 40)
            << colors[0].name().toStdString() << " " << colors[1].name().toStdString();
    }
}

// Every label along the bottom shows whole inside the chart, the first and the last too, at the widths a
// half card has in windows from 1280 to 1920 points wide, with long menu names and with short months.
TEST(ChartCard, EveryCategoryLabelShowsWholeInsideTheChart) {
    application();
    // Two opposite strains on the bottom axis: eight long names with two bars each, and twelve
    // short names along a line. Both charts are tried at each of the four widths.
    vel::ChartSpec menu{"메뉴별 판매량", vel::ChartSpec::Kind::bar, {}, {}, "개", true};
    menu.labels = {"아이스 아메리카노", "아메리카노",  "말차 라떼",  "카페 라떼", "소금빵",
                   "버터 스콘",         "바닐라 라떼", "레몬 마들렌"};
    menu.series["이번"] = {1357, 1080, 1040, 830, 800, 500, 460, 350};
    menu.series["이전"] = {2230, 1130, 430, 840, 820, 520, 460, 400};
    vel::ChartSpec months{"월별 예약 부도율 (%)", vel::ChartSpec::Kind::line, {}, {}, "%", true};
    for (int month = 1; month <= 12; ++month) {
        months.labels.push_back(std::to_string(month) + "월");
        months.series["부도율"].push_back(4.2 + month * 0.6);
    }
    for (const auto* chart : {&menu, &months}) {
        for (int width : {300, 440, 520, 760}) {
            SCOPED_TRACE(chart->title + " " + std::to_string(width));
            dravik::ChartCard card(*chart, QColor(230, 120, 26));
            card.resize(width, 300);
            card.show();
            // Handling one round of events can post more, such as a new layout after a resize, so
            // several rounds pass before positions are measured.
            for (int turn = 0; turn < 4; ++turn)
                QApplication::processEvents();
            auto* view = card.findChild<QChartView*>();
            ASSERT_NE(view, nullptr);
            // Labels live in scene coordinates, so the visible part of the view is mapped there
            // before the two are compared.
            const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
            for (const auto& label : chart->labels) {
                const QString text = QString::fromStdString(label);
                // A label is found by its exact text. One that had been shortened with an ellipsis
                // would match nothing and stop the test at the assertion below.
                const QGraphicsTextItem* item = nullptr;
                for (auto* candidate : view->scene()->items()) {
                    auto* textItem = dynamic_cast<QGraphicsTextItem*>(candidate);
                    if (textItem && textItem->toPlainText() == text) item = textItem;
                }
                ASSERT_NE(item, nullptr) << label;
                EXPECT_TRUE(item->isVisible()) << label;
                // For a turned label this is the upright rectangle around it, so its corners are
                // held to the visible area as well.
                const QRectF box = item->sceneBoundingRect();
                EXPECT_TRUE(shown.contains(box)) << label << " at " << box.x() << "," << box.y() << " "
                                                 << box.width() << "x" << box.height();
            }
            // The plot keeps its room above the labels.
            EXPECT_GE(view->chart()->plotArea().height(), 90)
                << view->height() << " " << view->chart()->size().height() << " angle "
                << qobject_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Horizontal).front())
                       ->labelsAngle();
        }
    }
}

// Lines of classes at different levels all stay inside the value axis' range, so none runs out of the plot.
TEST(ChartCard, EveryLineStaysInsideTheValueAxis) {
    application();
    vel::ChartSpec chart{"반별 출석률 (%)", vel::ChartSpec::Kind::line, {}, {}, "%", false};
    // The values run from 87.5, for "중3 A반" in June, to 98.8, for "중2 A반" in September. An axis
    // fitted to "고1 A반" alone would span about 92.6 to 94.3 and leave both other lines outside.
    chart.labels = {"04월", "05월", "06월", "07월", "08월", "09월"};
    chart.series["고1 A반"] = {92.8, 93.7, 94.3, 92.8, 92.6, 93.5};
    chart.series["중2 A반"] = {97.1, 96.4, 98.2, 97.5, 96.9, 98.8};
    chart.series["중3 A반"] = {88.2, 89.0, 87.5, 90.1, 91.3, 90.4};
    dravik::ChartCard card(chart, QColor("#4f46e5"));
    card.resize(900, 320);
    card.show();
    QApplication::processEvents();
    auto* view = card.findChild<QChartView*>();
    ASSERT_NE(view, nullptr);
    auto* values = qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).front());
    ASSERT_NE(values, nullptr);
    for (const auto& [name, series] : chart.series) {
        for (double value : series) {
            EXPECT_GE(value, values->min()) << name;
            EXPECT_LE(value, values->max()) << name;
        }
    }
}

// An opinion's text shows whole at its wrapped height, beside another opinion or alone, at the widths the
// report's column has from 1280 to 1920 points.
TEST(OpinionCard, TheWholeTextShowsAtItsWrappedHeight) {
    application();
    vel::Opinion opinion;
    opinion.engine.title = "Qwen3.5 9B";
    opinion.done = true;
    opinion.text =
        "카페 온도 사장님, 계산 결과를 보면 주말과 평일의 메뉴 흐름이 뚜렷하게 다릅니다. 주말에 잘 팔린 "
        "메뉴는 오전부터 넉넉히 준비해 두세요.\n- 평일 오후에 손님이 적은 시간대에는 세트 구성을 "
        "시험해 볼 만합니다.\n- 판매가 줄어든 메뉴는 진열 위치나 설명을 바꿔 반응을 살펴보세요.";
    for (int cards : {1, 2}) {
        for (int width : {560, 900, 1400}) {
            SCOPED_TRACE(std::to_string(cards) + " " + std::to_string(width));
            QWidget row;
            // The row lies on the stack and owns the cards once they are in its layout, so they
            // are deleted with it at the end of each pass. Equal stretch shares the width: two
            // cards in 560 pixels get (560 - 12) / 2 = 274 each.
            auto* line = new QHBoxLayout(&row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            std::vector<dravik::OpinionCard*> made;
            for (int index = 0; index < cards; ++index) {
                made.push_back(new dravik::OpinionCard(opinion, QColor(230, 120, 26)));
                line->addWidget(made.back(), 1, Qt::AlignTop);
            }
            // The height of 200 is provisional. The height the wrapped text needs depends on the
            // final width, so the row is laid out once and then resized to what heightForWidth()
            // returns.
            row.resize(width, 200);
            row.show();
            for (int turn = 0; turn < 3; ++turn)
                QApplication::processEvents();
            row.resize(width, row.heightForWidth(width));
            QApplication::processEvents();
            for (auto* card : made) {
                // One pixel of slack allows for rounding between the height given and the height
                // computed.
                EXPECT_GE(card->body()->height() + 1, card->body()->heightForWidth(card->body()->width()));
                for (const auto& fault : apptest::screenfit::squeezed(card))
                    ADD_FAILURE() << fault;
            }
        }
    }
}

// A tile at the grid's narrowest keeps a long value whole, on two lines if need be.
TEST(KPITile, ALongValueStaysWholeInANarrowTile) {
    application();
    vel::KPI kpi{
        .title = "1위 메뉴", .value = "아이스 아메리카노", .delta = "+12%", .trend = vel::KPI::Trend::up};
    QWidget grid;
    auto* column = new QVBoxLayout(&grid);
    column->setContentsMargins(0, 0, 0, 0);
    // With no margins the tile gets the full 170 pixels of the grid. The stretch added below it
    // takes up the spare height, so the tile is not pulled to 400 pixels, which would hide a value
    // that is cut off.
    auto* tile = new dravik::KPITile(kpi, QColor(230, 120, 26));
    column->addWidget(tile);
    column->addStretch(1);
    grid.resize(170, 400);
    grid.show();
    QApplication::processEvents();
    for (const auto& fault : apptest::screenfit::squeezed(tile))
        ADD_FAILURE() << fault;
    // Each word of the value fits the tile's width.
    for (const auto& word : tile->value()->text().split(' '))
        EXPECT_LE(tile->value()->fontMetrics().horizontalAdvance(word), tile->value()->width())
            << word.toStdString();
}

TEST(ReportView, SectionsFollowTheStepsAndScrollOnlyOnChanges) {
    ReportScreen screen;
    auto& view = *screen.view;
    ASSERT_TRUE(view.periodPicker());
    EXPECT_TRUE(view.periodPicker()->isEnabled());
    EXPECT_EQ(view.badge()->text().toStdString(), "숫자는 프로그램 코드가 계산 · AI는 해석만");
    EXPECT_TRUE(view.opinionsSection()->isHidden());
    EXPECT_TRUE(view.pdfSection()->isHidden());
    EXPECT_EQ(view.scrollCount(), 0);

    // Starting the first step locks the period picker, since the figures now belong to the chosen
    // period. The title then names that period, while charts have to wait for step 1.
    screen.run->run(0);
    screen.settle();
    EXPECT_FALSE(view.periodPicker()->isEnabled());
    EXPECT_EQ(view.title()->text().toStdString(), "2026년 9월 경영 리포트");
    // The widgets have no meta-object of their own: they are counted by their C++ type.
    auto chartCount = [&view] {
        int charts = 0;
        for (auto* child : view.dataSection()->findChildren<QWidget*>())
            charts += dynamic_cast<dravik::ChartCard*>(child) ? 1 : 0;
        return charts;
    };
    EXPECT_EQ(chartCount(), 0);

    screen.run->run(1);
    screen.settle();
    int charts = chartCount();
    EXPECT_GE(charts, 1);
    EXPECT_LE(charts, 2);

    auto* area = view.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(area, nullptr);
    // Gives a section's top in the coordinates of the scrolled page, the same ones the scroll
    // bar's value is counted in, so the two can be compared directly.
    auto topIn = [area](QWidget* section) { return section->mapTo(area->widget(), QPoint(0, 0)).y(); };
    // Qt lays out a newly shown section through posted events, so the page's height and the scroll
    // position are read only after a few more turns.
    auto letScroll = [] {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    };

    screen.run->run(2);
    screen.settle();
    letScroll();
    ASSERT_EQ(view.opinionCards().size(), 2u);
    EXPECT_FALSE(view.opinionsSection()->isHidden());
    EXPECT_FALSE(view.compareSection()->isHidden());
    EXPECT_GE(view.scrollCount(), 1);
    // The view ends at the bottom of the comparison that has just appeared.
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_GT(bar->value(), 0);
    // The bar's value plus the viewport's height is the lowest visible line of the page. For
    // instance, a section at 900 that is 300 high ends at 1200, and in a viewport of 800 the bar
    // then has to stand at 400.
    EXPECT_NEAR(topIn(view.compareSection()) + view.compareSection()->height(),
                bar->value() + area->viewport()->height(), 1);
    // Points that wrap keep the height their lines need, every symbol is in the table.
    for (const auto& fault : apptest::screenfit::squeezed(view.compareSection()))
        ADD_FAILURE() << fault;
    for (auto* widget : view.findChildren<QWidget*>()) {
        const std::string symbol = apptest::symbolOf(widget);
        if (!symbol.empty() && widget->isVisibleTo(&view)) {
            EXPECT_TRUE(dravik::SymbolIcon::isKnown(symbol)) << symbol;
        }
    }
    for (auto* card : view.opinionCards())
        EXPECT_FALSE(card->spinner()->isVisibleTo(card)) << "a finished opinion stops spinning";
    // The first occurrence of the unverified "777명" alone is marked.
    auto body = view.opinionCards()[0]->body()->text().toStdString();
    EXPECT_NE(body.find("<span"), std::string::npos);
    EXPECT_EQ(body.find("<span", body.find("<span") + 1), std::string::npos);
    EXPECT_FALSE(view.opinionCards()[0]->footer()->isHidden());

    // Step 2 may scroll more than once, so its count is only checked from below. Taking the count
    // here lets the save step be held to exactly one further scroll.
    int before = view.scrollCount();
    screen.run->run(3);
    screen.settle();
    letScroll();
    EXPECT_FALSE(view.pdfSection()->isHidden());
    EXPECT_EQ(view.scrollCount(), before + 1);
    // The saved report's top at the top of the view, or as near as the page's end allows.
    EXPECT_EQ(bar->value(), std::min(topIn(view.pdfSection()), bar->maximum()));
    // A refresh with nothing changed scrolls nowhere.
    view.binding().schedule();
    view.binding().flush();
    EXPECT_EQ(view.scrollCount(), before + 1);
}

TEST(ReportView, PickerStaysDisabledAfterAFailedFirstStep) {
    // No data was made for this name, so the figures cannot be computed. The picker stays locked
    // even so, and nothing scrolls because no new section has appeared.
    ReportScreen screen("nowhere");
    screen.run->run(0);
    screen.settle();
    EXPECT_EQ(screen.run->state().statusOf(0).kind, vel::StepStatus::Kind::failed);
    EXPECT_FALSE(screen.view->periodPicker()->isEnabled());
    EXPECT_EQ(screen.view->scrollCount(), 0);
    // Where the figures would be, the failure and the bar's button, not the start hint.
    auto* hint = screen.view->dataSection()->findChild<dravik::StartHint*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text().toStdString(), *dravik::failureText(screen.run->state()));
}

// When the main model fails, the step ends: neither card spins on, and the one that never started no
// longer says it waits its turn.
TEST(ReportView, OpinionCardsStopSpinningWhenTheirStepFails) {
    ReportScreen screen("dental-clinic-data", true);
    screen.run->run(0);
    screen.settle();
    screen.run->run(1);
    screen.settle();
    screen.run->run(2);
    // The failure arrives over the event loop some time after run(2), so the state is polled. Each
    // poll settles the view too, which keeps the cards in step with the run.
    ASSERT_TRUE(apptest::spinUntil([&] {
        screen.settle();
        return screen.run->state().statusOf(2).kind == vel::StepStatus::Kind::failed;
    }));
    screen.settle();
    ASSERT_EQ(screen.view->opinionCards().size(), 2u);
    const std::string waitingNote(vel::EngineHub::oneAtATimeNote);
    // A card left without an opinion says it failed and names the bar's button that asks again.
    const std::string retry = dravik::pressText(screen.run->state().scenario, 2, true);
    // Only a lower bound is checked, as a card may already hold a finished opinion when the step
    // fails. Those without one must show the failure text with the retry button's wording.
    int failedCards = 0;
    for (auto* card : screen.view->opinionCards()) {
        EXPECT_FALSE(card->spinner()->isVisibleTo(card));
        const std::string body = card->body()->text().toStdString();
        EXPECT_EQ(body.find(waitingNote), std::string::npos);
        EXPECT_NE(body, "…");
        if (body.find("의견을 받지 못했어요") != std::string::npos) {
            ++failedCards;
            EXPECT_NE(body.find(retry + " 누르면 다시 묻습니다"), std::string::npos) << body;
        }
    }
    EXPECT_GE(failedCards, 1);
    // From here on the rules are checked without a screen. The second argument of opinionBody()
    // tells whether the step is still running, the third is the wording of the retry button. A
    // waiting opinion shows its note only while the step runs.
    vel::Opinion waiting;
    waiting.waiting = true;
    EXPECT_EQ(dravik::opinionBody(waiting, true), waitingNote);
    EXPECT_EQ(dravik::opinionBody(waiting, false), "…");
    vel::Opinion blank;
    blank.engine.title = "Qwen3.5 9B";
    // Text made up of white space counts as no text, so this opinion gets the failure message once
    // the step is over and "…" before that.
    blank.text = " \n ";
    EXPECT_EQ(dravik::opinionBody(blank, false, std::string("[다시: AI 의견 비교]를")),
              "Qwen3.5 9B의 의견을 받지 못했어요. [다시: AI 의견 비교]를 누르면 다시 묻습니다");
    EXPECT_EQ(dravik::opinionBody(blank, true, std::string("[다시: AI 의견 비교]를")), "…") << "still asked";
    // Whatever part of an opinion had arrived, one that did not finish says so; a whole one stands.
    vel::Opinion cut = blank;
    cut.text = "윤재혁 원장님, 이번";
    EXPECT_EQ(dravik::opinionBody(cut, false, std::string("[다시: AI 의견 비교]를")),
              "Qwen3.5 9B의 의견을 받지 못했어요. [다시: AI 의견 비교]를 누르면 다시 묻습니다");
    EXPECT_EQ(dravik::opinionBody(cut, true, std::string("[다시: AI 의견 비교]를")), cut.text)
        << "still coming";
    // The difference from the cut opinion is done, not length: once it is set, the text stays on
    // show even though the step has ended.
    vel::Opinion whole = cut;
    whole.text = "윤재혁 원장님, 이번 달 매출이 늘었습니다.";
    whole.done = true;
    EXPECT_EQ(dravik::opinionBody(whole, false, std::string("[다시: AI 의견 비교]를")), whole.text);
    // "같은 숫자, 각자 해석" heads several opinions, never one.
    EXPECT_EQ(dravik::reportOpinionsTitle(1), "AI 진단");
    EXPECT_EQ(dravik::reportOpinionsTitle(2), "AI 진단 — 같은 숫자, 각자 해석");
    EXPECT_TRUE(dravik::opinionSpins(waiting, true));
    EXPECT_FALSE(dravik::opinionSpins(waiting, false));
}

TEST(ReportView, PickingAPeriodSetsTheRunsPeriod) {
    ReportScreen screen;
    // Button 0 stands for "daily", the first entry of the fixture's periods. The click has to
    // reach the run directly, before a step has started.
    screen.view->periodPicker()->button(0)->click();
    EXPECT_EQ(screen.run->period().get(), vel::ReportPeriod::daily);
}

// Every series of a chart has its own colour, on every package's tint and past the palette (an academy
// class chart has six lines; the falling one must not share its colour).
TEST(ChartCardColours, EverySeriesHasItsOwnColourOnEveryTint) {
    for (const char* tint : {"purple", "teal", "indigo", "orange", "pink", "green", "blue"}) {
        SCOPED_TRACE(tint);
        std::vector<dravik::ScreenCheck::Colour> colours;
        // Twelve is twice the six lines of a class chart. An empty result from alikeColours()
        // means that no two of these colours were found too close, and index 0 must return the
        // tint unchanged.
        for (size_t index = 0; index < 12; ++index) {
            const QColor colour = dravik::ChartCard::seriesColor(index, dravik::tintColor(tint));
            colours.push_back({colour.red(), colour.green(), colour.blue(), 255});
        }
        EXPECT_TRUE(dravik::ScreenCheck::alikeColours(colours).empty());
        EXPECT_EQ(dravik::ChartCard::seriesColor(0, dravik::tintColor(tint)), dravik::tintColor(tint))
            << "the first series is the package's own";
    }
}

} // namespace
