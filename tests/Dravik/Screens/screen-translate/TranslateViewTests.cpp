/*
 * Plays translation runs against a fake translation backend, and against a local fake model server
 * where the model has to answer, then checks what the screen's widgets show. Step 1 translates and
 * step 2 saves. A test calls a step on its own thread, or on a worker thread when it has to look
 * at the screen while the step is still going. The view catches up through its binding, so the
 * event loop has to turn between a change and the check of it. The tests at the end call the text
 * and section rules directly, with no window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "Dravik/Components/screen-kit/ScreenKitSupport.h"
#include "Dravik/Model/Screens/TranslateLook.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Screens/TranslateView.h"
#include "Dravik/UI/Screens/TranslationPieces.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Theme.h"
#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/RunState.h"
#include "common/FakeTranslationBackend.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dravik::MenuCard;
using dravik::TranslateView;
using quarn::TranslationRoute;
using vel::TranslateConfig;
using vel::TranslateRun;
using Status = quarn::TranslationBackend::Status;

// One name ties the pieces together: the plan's main model, the catalog entry and the fake
// server's model list have to agree. The catalog entry adds the display name, which the progress
// card shows in place of this tag.
constexpr const char* mainModel = "qwen3.5:9b";

// Three dishes with different gaps. The second has neither a name nor a price, and the third costs
// less than 1,000, so its price has no separator. Names and descriptions together make 2 + 1 + 2 =
// 5 lines to translate, which is why a scripted model reply for this menu carries five items.
TranslateConfig menuConfig() {
    TranslateConfig config;
    config.layout = TranslateConfig::Layout::menu;
    config.title = "카페 온도 메뉴";
    config.items = {
        {"아메리카노", "진한 커피", 4000, std::map<std::string, std::string>{{"en", "Americano"}}},
        {std::nullopt, "이름 없는 디저트", std::nullopt, std::nullopt},
        {"유자 에이드", "새콤한 음료", 950, std::nullopt}};
    config.targets = {"en", "ja"};
    return config;
}

// Two paragraphs without names or prices, so a scripted reply needs two items. There is one target
// language, hence one translated column and one badge.
TranslateConfig textConfig() {
    TranslateConfig config;
    config.layout = TranslateConfig::Layout::text;
    config.title = "제안 요약";
    config.items = {{std::nullopt, "첫 문단", std::nullopt, std::nullopt},
                    {std::nullopt, "둘째 문단", std::nullopt, std::nullopt}};
    config.targets = {"en"};
    return config;
}

// What the fake desktop was asked to do.
struct Desk {
    // Files and addresses the screen asked to open, in click order.
    std::vector<QUrl> opened;
    // One entry for each request to show files in their folder; each entry is the whole list of
    // URIs passed.
    std::vector<QStringList> shown;
    // The callbacks capture this Desk by address, so it must stay where it was built for as long
    // as a view can call them.
    dravik::Workspace workspace{
        dravik::Workspace::Backend{[this](const QUrl& url) {
                                       opened.push_back(url);
                                       return true;
                                   },
                                   [this](const QStringList& uris, std::function<void(bool)> done) {
                                       shown.push_back(uris);
                                       // The answer comes inside the call itself, so a test can
                                       // check the result of a click without turning the event
                                       // loop.
                                       done(true);
                                   },
                                   [](const QUrl&) { return true; }}};
};

class TranslateViewTest : public ::testing::Test {
  protected:
    // The application has to exist before a widget is made. Overwriting DRAVIK_HOME points the
    // test at its own temporary folder, replacing the value an earlier test left in the
    // environment.
    void SetUp() override {
        kittest::application();
        ::setenv("DRAVIK_HOME", home.path().c_str(), 1);
        // With this status the languages are translated by the backend and no model server is
        // needed. A test that wants the model's route sets unsupported before it starts the run.
        backend->scriptedStatus = Status::installed;
    }

    std::shared_ptr<TranslateRun> runOf(const TranslateConfig& config,
                                        const std::string& base = "http://127.0.0.1:9") {
        vel::Scenario scenario;
        scenario.id = "t.translate";
        scenario.title = "번역";
        scenario.flow = vel::FlowKind::translate;
        // The indexes used throughout are positions in this list: 0 is the source, 1 the
        // translation, 2 the saving. The hints expected on the screen quote the second and third
        // titles.
        scenario.steps = {{"원래 메뉴", ""}, {"번역", ""}, {"메뉴판 저장", ""}};
        scenario.config = config;
        // The folder does not exist, so the model list is filled by hand on the next line.
        auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama(mainModel, "Qwen3.5 9B", "qwen", 1'000'000,
                                                           "license", std::nullopt, false, false, false)};
        quarn::ModelPlan plan;
        plan.tier = "t";
        // Has to match the catalog entry above, or the display name could not be found for this
        // model.
        plan.main = mainModel;
        plan.embed = "embed:1";
        plan.context = 8192;
        vel::RunContext context;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(base), false, true);
        // The backend is shared with the fixture, so a status set there also holds for this run.
        return std::make_shared<TranslateRun>(scenario, config, context, backend);
    }

    // Runs a step on the test's thread and lets the screen catch up.
    void step(TranslateRun& run, TranslateView& view, int index) {
        run.run(index);
        // Read after the step has returned, so the wait below is for a refresh that happens while
        // the loop turns. The wait also asks that nothing is pending; otherwise a check could run
        // between two refreshes and see a half-updated screen.
        const int before = view.binding().refreshCount();
        apptest::spinUntil(
            [&] { return view.binding().refreshCount() > before && !view.binding().isPending(); });
    }

    quarntest::TempDir home;
    std::shared_ptr<quarntest::FakeTranslationBackend> backend =
        std::make_shared<quarntest::FakeTranslationBackend>();
    // Views get a plain pointer to this workspace. They are locals of the test body and are
    // destroyed before the fixture, so the pointer stays valid for their whole life.
    Desk desk;
};

TEST_F(TranslateViewTest, AMenuBeforeTheStartShowsTheSourceCardAndTheStartHint) {
    auto run = runOf(menuConfig());
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    // With no translation yet there is just the source card, which has no route and therefore no
    // badge.
    ASSERT_EQ(view.menuCards().size(), 1u);
    const MenuCard* source = view.menuCards()[0];
    EXPECT_EQ(source->badge(), nullptr);
    view.resize(1140, 600);
    view.show();
    // Delivers the layout requests still in the queue; widths read before that may not be the
    // final ones.
    QApplication::sendPostedEvents();
    EXPECT_EQ(source->width(), MenuCard::cardWidth) << "a card alone keeps its own width";
    // Each dish gives name, price and description in that order, and a missing part stays as an
    // empty text. Three dishes therefore give nine texts, with the nameless dessert at positions 3
    // to 5 as "", "" and its description.
    EXPECT_EQ(source->dishTexts(), (QStringList{"아메리카노", "4,000원", "진한 커피", "", "",
                                                "이름 없는 디저트", "유자 에이드", "950원", "새콤한 음료"}));
    EXPECT_FALSE(view.startHint()->isHidden());
    EXPECT_EQ(view.startHint()->text(), "[시작] → [다음: 번역]을 누르세요. 인터넷을 끊고 해 봐도 됩니다");
    EXPECT_TRUE(view.writingCard()->isHidden());
    EXPECT_EQ(view.savedCard(), nullptr);
    EXPECT_EQ(view.saveNext(), nullptr);
    EXPECT_TRUE(view.pdfSection()->isHidden());
}

TEST_F(TranslateViewTest, TheProgressCardFollowsTheLanguageInWorkBelowTheFinishedOnes) {
    // Turns the on-device route off, so the run has to ask the model on the fake server.
    backend->scriptedStatus = Status::unsupported;
    // The reply is a JSON text inside the JSON script, hence the inner dump(). With "hold" set, a
    // reply stays back until release() is called, which lets the test look at the screen in the
    // middle of a language.
    nlohmann::json plan{
        {"content", {nlohmann::json{{"items", {"Americano", "Coffee", "Cake", "Yuja", "Ade"}}}.dump()}},
        {"hold", 0}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({mainModel}, {{"chat", {plan}}}));
    auto run = runOf(menuConfig(), server.baseURL());
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    // The step blocks while a reply is held. It runs on its own thread so that this one can keep
    // turning the event loop and call release().
    std::thread worker([&] { run->run(1); });
    ASSERT_TRUE(apptest::spinUntil([&] { return !view.writingCard()->isHidden(); }));
    // The count is of languages: English is the first of the two targets.
    EXPECT_EQ(view.writingCard()->title(), "Qwen3.5 9B · 영어로 번역하는 중… (1/2)");
    EXPECT_EQ(view.writingCard()->detail(),
              "로컬 AI Qwen3.5 9B가 이 컴퓨터 안에서 옮기고 있어요. 끝나면 오른쪽에 영어 번역이 생깁니다.");
    EXPECT_TRUE(view.startHint()->isHidden()) << "the progress card stands where the hint was";
    server.release();
    // Both conditions are awaited together: the English card has joined the source card, and the
    // progress title has moved on to the second language.
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return view.menuCards().size() == 2 && view.writingCard()->title().endsWith("(2/2)"); }));
    EXPECT_EQ(view.writingCard()->title(), "Qwen3.5 9B · 일본어로 번역하는 중… (2/2)");
    const MenuCard* english = view.menuCards()[1];
    ASSERT_NE(english->badge(), nullptr);
    EXPECT_EQ(english->badge()->text(), "AI 번역 · 검수 필요");
    EXPECT_EQ(english->badge()->tint(), dravik::Theme::color(dravik::SystemColor::orange));
    EXPECT_EQ(english->dishTexts().mid(0, 3), (QStringList{"Americano", "4,000원", "Coffee"}));
    // Lets the second language finish. This has to come before join(), which would otherwise wait
    // for a step that is still held.
    server.release();
    worker.join();
    // The worker is done, but its last changes reach the widgets only when this thread's event
    // loop turns.
    ASSERT_TRUE(apptest::spinUntil([&] { return view.saveNext() != nullptr; }));
    EXPECT_TRUE(view.writingCard()->isHidden());
    EXPECT_TRUE(view.startHint()->isHidden());
    EXPECT_EQ(view.saveNext()->text(),
              "[다음: 메뉴판 저장]을 누르면 이 번역으로 인쇄용 PDF 메뉴판을 만들어 여기에 보여 줍니다");
    EXPECT_EQ(view.saveNext()->icon(), "doc.richtext");
}

// The source and three languages side by side within the screen's room of a 1440 × 920 and a 1280 × 800
// window: no column cut at the edge, none behind a scroll bar.
TEST_F(TranslateViewTest, EveryColumnOfTheBoardFitsTheScreensWidth) {
    auto config = menuConfig();
    // Three targets plus the source make the four cards expected below.
    config.targets = {"en", "ja", "zh"};
    auto run = runOf(config);
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    step(*run, view, 1);
    ASSERT_EQ(view.menuCards().size(), 4u);
    // Both sizes are 300 narrower than the windows named above: 1440 - 300 = 1140 and 1280 - 300 =
    // 980. The same view is resized for the second round, so the cards must also be able to shrink
    // after a wider layout.
    for (const QSize size : {QSize(1140, 600), QSize(980, 505)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        view.show();
        QApplication::sendPostedEvents();
        // Positions are taken relative to the viewport, not the scrolled content, so a column
        // hidden behind a horizontal scroll would fall outside the range.
        QWidget* room = view.scrollArea()->viewport();
        for (const MenuCard* card : view.menuCards()) {
            const QRect place(card->mapTo(room, QPoint(0, 0)), card->size());
            EXPECT_GE(place.left(), 0);
            EXPECT_LE(place.right(), room->width()) << place.right();
            EXPECT_LE(card->width(), MenuCard::cardWidth);
            EXPECT_GE(card->height(), card->heightForWidth(card->width())) << "every wrapped line shows";
        }
    }
}

TEST_F(TranslateViewTest, SavingScrollsToTheSavedCardAboveTheBoardAndItsButtonsReachTheDesktop) {
    auto run = runOf(menuConfig());
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    view.resize(1000, 700);
    view.show();
    step(*run, view, 1);
    ASSERT_NE(view.saveNext(), nullptr);
    // The starting point for the scroll check: translating must leave the view at the top, so the
    // movement found later comes from saving.
    EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), 0);
    step(*run, view, 2);
    ASSERT_NE(view.savedCard(), nullptr);
    // The hint and the saved card exclude each other; once the document is there, nothing is left
    // to announce.
    EXPECT_EQ(view.saveNext(), nullptr);
    EXPECT_EQ(view.savedCard()->title(), "저장한 번역 문서 · 번역.md");
    // Both languages were translated on the device: that is the only mark the card names.
    EXPECT_EQ(view.savedCard()->detail(),
              "원문과 2개 언어를 표 하나로 저장했어요. 언어마다 기기 번역 표시가 함께 들어 있어요.");
    ASSERT_FALSE(view.pdfSection()->isHidden());
    EXPECT_TRUE(view.pdfPreview()->hasDocument());
    EXPECT_EQ(view.pdfPreview()->height(), TranslateView::previewHeight);
    // Both tops are measured inside the scrolled content, so the comparison holds wherever the bar
    // stands.
    EXPECT_GT(view.pdfSection()->mapTo(view.scrollArea()->widget(), QPoint()).y(),
              view.savedCard()->mapTo(view.scrollArea()->widget(), QPoint()).y())
        << "the saved card stands above the board";

    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    const int savedTop = view.savedCard()->mapTo(view.scrollArea()->widget(), QPoint()).y();
    // Without this check the next one could pass with no scrolling at all, if the card sat at the
    // top or the content fitted the window.
    EXPECT_GT(bar->value(), 0);
    // The view aims for the card's top but the bar stops at its maximum. With a top of 900 and a
    // maximum of 700 it would rest at 700.
    EXPECT_EQ(bar->value(), std::min(savedTop, bar->maximum()));

    // Both paths are optional and are set by a successful save. The two assertions on the saved
    // card and the PDF section above come first so that these dereferences have a value.
    const fs::path document = *run->document().get();
    const fs::path pdf = *run->pdf().get();
    view.savedCard()->openButton()->click();
    view.savedCard()->revealButton()->click();
    view.openPdfButton()->click();
    // The document was clicked before the PDF, and the reveal button goes to the other list, so
    // exactly two openings are expected, in that order.
    ASSERT_EQ(desk.opened.size(), 2u);
    EXPECT_EQ(desk.opened[0], QUrl::fromLocalFile(QString::fromStdString(document.string())));
    EXPECT_EQ(desk.opened[1], QUrl::fromLocalFile(QString::fromStdString(pdf.string())));
    ASSERT_EQ(desk.shown.size(), 1u);
    EXPECT_EQ(desk.shown[0],
              QStringList{QUrl::fromLocalFile(QString::fromStdString(document.string())).toString()});
}

TEST_F(TranslateViewTest, ABoardWithoutItsTableScrollsNothingAndAFirstShowScrollsNothing) {
    auto run = runOf(menuConfig());
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    view.resize(1000, 700);
    view.show();
    step(*run, view, 1);
    // The table cannot be written: the board is saved, the step fails, and only the board shows.
    fs::create_directory(run->state().outputFolder() / "번역.md");
    step(*run, view, 2);
    EXPECT_EQ(run->state().statusOf(2).kind, vel::StepStatus::Kind::failed);
    // The board's path is set before the table is attempted, so it outlives the failure of the
    // step; the document's path stays empty. That difference is what decides that the preview
    // shows without a saved card.
    ASSERT_TRUE(run->pdf().get());
    EXPECT_FALSE(run->document().get());
    EXPECT_FALSE(view.pdfSection()->isHidden());
    EXPECT_EQ(view.savedCard(), nullptr);
    EXPECT_EQ(view.saveNext(), nullptr) << "step 2 is no longer waiting";
    EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), 0);

    // Takes away the directory that blocked the file name, so the same step can be run again and
    // succeed.
    fs::remove(run->state().outputFolder() / "번역.md");
    run->run(2);
    ASSERT_TRUE(run->document().get());
    // A second view on a run that is already saved. Its first refresh finds the document there and
    // has not seen it arrive, so it must show the card and leave the bar alone.
    TranslateView later(run, Qt::darkCyan, &desk.workspace);
    later.resize(1000, 700);
    later.show();
    apptest::spinUntil([&] { return !later.binding().isPending(); });
    ASSERT_NE(later.savedCard(), nullptr);
    EXPECT_EQ(later.scrollArea()->verticalScrollBar()->value(), 0) << "no scroll on first show";
}

TEST_F(TranslateViewTest, ATextShowsATableWithBadges) {
    backend->scriptedStatus = Status::unsupported;
    nlohmann::json plan{{"content", {nlohmann::json{{"items", {"First.", "Second."}}}.dump()}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({mainModel}, {{"chat", {plan}}}));
    auto run = runOf(textConfig(), server.baseURL());
    TranslateView view(run, Qt::darkCyan, &desk.workspace);
    // The first row holds the column headings and each further row one paragraph. Before the
    // translation there is just the source column.
    EXPECT_EQ(view.tableTexts(), (std::vector<std::vector<QString>>{{"한국어"}, {"첫 문단"}, {"둘째 문단"}}));
    step(*run, view, 1);
    // A finished language adds one cell to every row, heading included; reply item n lands beside
    // paragraph n.
    EXPECT_EQ(view.tableTexts(), (std::vector<std::vector<QString>>{
                                     {"한국어", "영어"}, {"첫 문단", "First."}, {"둘째 문단", "Second."}}));
    EXPECT_TRUE(view.menuCards().empty());
    // Widgets are collected as QWidget and picked out by dynamic_cast, which goes by the C++ type
    // and does not need Pill to have a Qt meta-object of its own.
    std::vector<dravik::Pill*> badges;
    for (auto* child : view.findChildren<QWidget*>())
        if (auto* pill = dynamic_cast<dravik::Pill*>(child)) badges.push_back(pill);
    // One pill for the one translated language; the source column has none.
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0]->text(), "AI 번역 · 검수 필요");
    ASSERT_NE(view.saveNext(), nullptr);
    // The text layout announces the document, where the menu layout announces a printable PDF;
    // text and icon both depend on the layout.
    EXPECT_EQ(view.saveNext()->text(),
              "[다음: 메뉴판 저장]을 누르면 이 표를 문서(번역.md)로 저장해 여기에 보여 줍니다");
    EXPECT_EQ(view.saveNext()->icon(), "square.and.arrow.down");
    step(*run, view, 2);
    EXPECT_NE(view.savedCard(), nullptr);
    // A text run saves its table without making a PDF, so the preview section stays hidden even
    // after the save.
    EXPECT_TRUE(view.pdfSection()->isHidden());
}

TEST_F(TranslateViewTest, MenuCardsPairLinesWithPricesAndKeepTheirWidth) {
    // Three lines: the unpaired last one shows nowhere. More dishes than prices: no price past them.
    MenuCard odd("영어", TranslationRoute::device, {"Americano", "Coffee", "Stray"}, {4000}, Qt::darkCyan);
    EXPECT_EQ(odd.dishTexts(), (QStringList{"Americano", "4,000원", "Coffee"}));
    EXPECT_EQ(odd.badge()->text(), "기기 번역");
    EXPECT_EQ(odd.badge()->tint(), dravik::Theme::color(dravik::SystemColor::green));
    // Four lines make two dishes, (a, b) and (c, d). The first price is absent and the second dish
    // lies past the end of the price list; both show as an empty text.
    MenuCard longer("일본어", TranslationRoute::needsDownload, {"a", "b", "c", "d"}, {std::nullopt},
                    Qt::darkCyan);
    EXPECT_EQ(longer.dishTexts(), (QStringList{"a", "", "b", "c", "", "d"}));
    EXPECT_EQ(longer.badge()->text(), "언어 받기 필요");
    EXPECT_EQ(longer.badge()->tint(), dravik::Theme::color(dravik::SystemColor::orange));
    // The description is 400 characters without a space, so it offers no break between words. The
    // card must still keep its fixed width instead of growing with the line.
    MenuCard wordy("한국어", std::nullopt, {"이름", std::string(400, 'x')}, {12000}, Qt::darkCyan);
    wordy.adjustSize();
    EXPECT_EQ(wordy.width(), MenuCard::cardWidth);
    EXPECT_EQ(wordy.dishTexts()[1], "12,000원");
    // One line is not a pair, so the card has no dish, and the empty price list is not reached.
    MenuCard empty("영어", TranslationRoute::ai, {"only"}, {}, Qt::darkCyan);
    EXPECT_TRUE(empty.dishTexts().isEmpty());
}

TEST_F(TranslateViewTest, TheScreenIsRegisteredForTranslateRuns) {
    dravik::ScreenRegistry registry;
    dravik::registerFlowScreens(registry);
    auto run = runOf(menuConfig());
    // No parent is passed, so the test owns the widget. The cast proves that the registry chose
    // this screen from the run it was given.
    std::unique_ptr<QWidget> screen(registry.make(run, Qt::darkCyan));
    EXPECT_NE(dynamic_cast<TranslateView*>(screen.get()), nullptr);
}

TEST(TranslateLookTest, SaveSectionFollowsTheDocumentAndTheSteps) {
    using dravik::TranslateLook::SaveSection;
    using vel::StepStatus;
    // Positions in the lists below are step indexes; the rule looks at step 1 for the translation
    // and step 2 for the saving.
    const auto waiting = StepStatus::waiting(), done = StepStatus::done(), running = StepStatus::running();
    struct Case {
        bool document;
        std::vector<StepStatus> status;
        SaveSection expected;
    };
    // The next-step hint needs step 1 done and step 2 still waiting; a running or failed step 2
    // removes it. The last case has two steps and so no step 2 to wait for, which must give none
    // and not read past the end.
    const std::vector<Case> cases{
        {false, {done, waiting, waiting}, SaveSection::none},
        {false, {done, running, waiting}, SaveSection::none},
        {false, {done, done, waiting}, SaveSection::next},
        {false, {done, done, running}, SaveSection::none},
        {false, {done, done, StepStatus::failed("x")}, SaveSection::none},
        {true, {done, done, done}, SaveSection::saved},
        {false, {done, done}, SaveSection::none},
    };
    // The index is added to the message because the cases have no names.
    for (size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(dravik::TranslateLook::saveSection(cases[index].document, cases[index].status),
                  cases[index].expected)
            << index;
    EXPECT_EQ(dravik::TranslateLook::priceText(12000), "12,000원");
    EXPECT_EQ(dravik::TranslateLook::priceText(950), "950원");
    // No price stays no value, so it is told apart from a price of zero.
    EXPECT_EQ(dravik::TranslateLook::priceText(std::nullopt), std::nullopt);
}

// The saved card names the marks of the routes the languages were made by, and no other.
TEST(TranslateLookTest, TheSavedCardNamesOnlyTheRoutesUsed) {
    // Makes one result for each route, alike in everything else, so the sentence can differ only
    // by route and by the number of languages.
    const auto detail = [](std::vector<TranslationRoute> routes) {
        std::vector<quarn::TranslationResult> results;
        for (const auto& route : routes)
            results.push_back({"en", route, {"x"}, 1});
        return dravik::TranslateLook::savedDetail(results.size(), TranslateRun::routeMarks(results));
    };
    // Two languages by the same route name the mark once. The third case lists AI first yet
    // expects the device mark first, so the marks have a fixed order that does not follow the
    // results. With no result the second sentence is dropped.
    const struct {
        std::vector<TranslationRoute> routes;
        std::string detail;
    } cases[] = {
        {{TranslationRoute::ai, TranslationRoute::ai},
         "원문과 2개 언어를 표 하나로 저장했어요. 언어마다 AI 번역 표시가 함께 들어 있어요."},
        {{TranslationRoute::device},
         "원문과 1개 언어를 표 하나로 저장했어요. 언어마다 기기 번역 표시가 함께 들어 있어요."},
        {{TranslationRoute::ai, TranslationRoute::device},
         "원문과 2개 언어를 표 하나로 저장했어요. 언어마다 기기 번역·AI 번역 표시가 함께 들어 있어요."},
        {{}, "원문과 0개 언어를 표 하나로 저장했어요."},
    };
    for (const auto& each : cases)
        EXPECT_EQ(detail(each.routes), each.detail);
}

} // namespace
