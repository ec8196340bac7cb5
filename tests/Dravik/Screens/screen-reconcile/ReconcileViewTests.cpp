// The reconciliation screen offscreen, on a run put into fixed states.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Dravik/Model/Screens/ReconcileLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Screens/ReconcileView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"

namespace {

using dravik::ReconcileView;
using quarn::JSONValue;
using vel::DocRow;
using vel::MatchRow;
using vel::PageRead;
using vel::ScanSet;

// Sets up the application once for the whole test program. The main queue is installed after the
// application exists and kept in a static so that it stays in place between tests. Animations are
// off, so sizes and visibility can be read without waiting for a transition to end.
QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        dravik::setAnimationsEnabled(false);
        return made;
    }();
    return app;
}

// Builds a row with tax at a tenth of the supply price: 110000 gives 100000 and 10000. The
// divisions are on integers, so a total should be a multiple of 11; with 100 the parts would be 90
// and 9, one short of the total.
DocRow invoice(const char* supplier, int total) {
    return DocRow{{{"supplier", supplier},
                   {"bizno", "123-45-67890"},
                   {"date", "2026-09-28"},
                   {"item", "재료"},
                   {"supply", total / 11 * 10},
                   {"tax", total / 11},
                   {"total", total}}};
}

// Shows a view on a run whose reading is never started. Tests put results in through adopt and
// move the steps by hand with begin, finish and fail, so a state in the middle of a reading can be
// held still and looked at.
class ReconcileScreen : public testing::Test {
  protected:
    void SetUp() override {
        application();
        ScanSet scans;
        scans.templateName = "taxInvoice";
        scans.columns = ScanSet::taxInvoiceColumns();
        // Eight pages, of which numbers 3 and 6 are blurry and the rest clean. The names stay
        // regular because there are fewer than ten.
        for (int page = 1; page <= 8; ++page) {
            const std::string file = "invoice-0" + std::to_string(page) + ".jpg";
            scans.pages.push_back({file,
                                   page % 3 == 0 ? vel::ScanLevel::blurry : vel::ScanLevel::clean,
                                   file,
                                   {invoice("우리렌탈", 110000)}});
            // The picture goes into the set's sample folder under the name its page entry carries,
            // so the entry and the file match.
            quarn::OCREngine::writeJPEG(*quarn::Image::filled(200, 280, 0xf0f0f0ff),
                                        home.sampleFolder(set) / file, 0.8);
        }
        // The scans have to be on disk before the run is made, as the check below expects the run
        // to have them.
        reconciletest::writeScans(home, set, scans);
        run = reconciletest::makeRun("dental-tax-invoices", "http://127.0.0.1:9");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null view.
        ASSERT_TRUE(run->scans());
        view = std::make_unique<ReconcileView>(run, QColor("#7c3aed"));
        view->resize(1400, 800);
        // Widgets report themselves as visible only once their window is shown, and many checks
        // below rest on that.
        view->show();
    }

    // Lets the run's changes reach the screen.
    void settle() {
        // Events first, so that changes posted to the main queue arrive; then the flush applies
        // them to the widgets without waiting for the binding's own turn.
        QCoreApplication::processEvents();
        view->binding().flush();
    }

    // Collects the figures in the order they stand on the screen, so one comparison covers their
    // values, number and order.
    std::vector<QString> figureValues() const {
        std::vector<QString> values;
        for (auto* metric : view->metrics())
            values.push_back(metric->value());
        return values;
    }

    // Starts from the run's present pages and fills in two of them: the first read by Tesseract
    // with a full row, the second read by AI with a supplier and nothing else. The other six stay
    // waiting. A test may change the result further before it hands it to adopt.
    vel::ReconcileRun::Readings read() const {
        vel::ReconcileRun::Readings readings{run->pages().get()};
        readings.pages[0].method = PageRead::Method::vision;
        readings.pages[0].rows = {invoice("우리렌탈", 110000)};
        readings.pages[1].method = PageRead::Method::ai;
        readings.pages[1].rows = {DocRow{{{"supplier", "두리상사"}}}};
        // Two problems on one page; the screen's line under the title gives the first.
        readings.pages[1].problems = {"금액을 다 읽지 못함", "상호 없음"};
        return readings;
    }

    // The data home is declared first and so destroyed last, after the view and the run that use
    // its files.
    reconciletest::DataHome home;
    const std::string set = "dental-tax-invoices";
    std::shared_ptr<vel::ReconcileRun> run;
    std::unique_ptr<ReconcileView> view;
};

TEST_F(ReconcileScreen, FiguresFollowTheRun) {
    // Before a reading, counts stand at zero, while rates and times that have no basis yet show a
    // dash.
    EXPECT_EQ(figureValues(), (std::vector<QString>{"0/8", "0", "0", "—", "—", "—", "—"}));
    EXPECT_FALSE(view->reviewPane()->isVisible());

    auto readings = read();
    readings.visionAccuracy = 0.83;
    readings.finalAccuracy = 1.0;
    readings.readSeconds = 12.3;
    run->adopt(readings);
    settle();
    // Two of eight pages are read and hold two rows between them. The accuracies 0.83 and 1.0
    // become whole percentages, and 12.3 seconds lose their fraction.
    EXPECT_EQ(figureValues(),
              (std::vector<QString>{"2/8", "1", "2", "—", "—", "Tesseract 83% → +AI 100%", "12초"}));

    // Four matches, of which one carries a reason and so needs a person to look at it. The second
    // field is the page counted from zero, which the review text shows as page 2.
    readings.matches = {
        MatchRow{"a", 0, invoice("우리렌탈", 110000), std::nullopt, {}, std::nullopt},
        MatchRow{"b", 1, invoice("두리상사", 99000), std::nullopt, {"장부에 없음"}, std::nullopt},
        MatchRow{"c", 1, invoice("세나", 22000), std::nullopt, {}, std::nullopt},
        MatchRow{"d", 1, invoice("라온", 33000), std::nullopt, {}, std::nullopt}};
    readings.orphans = {DocRow{{{"total", 5000}, {"date", "2026-09-01"}}}};
    // Clearing one accuracy while the other stays tests the half-filled case.
    readings.visionAccuracy.reset();
    readings.readSeconds = 0;
    run->adopt(readings);
    settle();
    // With matches present the third figure counts those four and not the two rows read. Three of
    // the four have no reason, hence 75%. The missing accuracy reads as 0% beside the one that is
    // set, and zero seconds fall back to the dash.
    EXPECT_EQ(figureValues(),
              (std::vector<QString>{"2/8", "1", "4", "75%", "1", "Tesseract 0% → +AI 100%", "—"}));
    EXPECT_TRUE(view->reviewPane()->isVisible());
    // A match takes a line for page, supplier, business number and date, and another for its
    // reason. The ledger entry without a page lists the fields it has, with 5000 grouped and given
    // its currency.
    EXPECT_EQ(view->reviewTexts(),
              (std::vector<QString>{"확인 필요 1건", "2쪽 · 두리상사 · 123-45-67890 · 2026-09-28",
                                    "장부에 없음", "매입 장부에만 있음 1건", "2026-09-01 · 5,000원",
                                    "다른 것은 절대 자동 확정하지 않습니다 · 잘못 확정 0건"}));
}

TEST_F(ReconcileScreen, ThumbnailsPickThePageAndTheStripFollowsTheReading) {
    // The checks below index up to 7, so a wrong count has to stop the test here.
    ASSERT_EQ(view->thumbs().size(), 8u);
    run->adopt(read());
    settle();
    EXPECT_EQ(view->pageTitle()->text(), "1쪽 · 깨끗함");
    // The first page has no problems, so the line for them is hidden and not left blank.
    EXPECT_FALSE(view->problem()->isVisible());
    // Row 0 of the table is the heading, so the page's first data row is row 1. Column 6 is the
    // total.
    EXPECT_EQ(view->table()->cellText(0, 6), "합계");
    EXPECT_EQ(view->table()->cellText(1, 6), "110,000");
    EXPECT_TRUE(view->thumbs()[0]->isSelected());

    QTest::mouseClick(view->thumbs()[1], Qt::LeftButton);
    // The pick counts from zero although the titles count from one.
    EXPECT_EQ(view->picked(), 1);
    EXPECT_TRUE(view->thumbs()[1]->isSelected());
    EXPECT_EQ(view->problem()->text(), "Tesseract 검사: 금액을 다 읽지 못함");
    EXPECT_EQ(view->table()->cellText(1, 0), "두리상사");
    // The second page's row has no total, and the missing amount is shown as 0.
    EXPECT_EQ(view->table()->cellText(1, 6), "0");
    EXPECT_EQ(view->thumbs()[1]->badge()->pill()->text(), "AI가 다시 읽음");
    EXPECT_TRUE(view->thumbs()[1]->badge()->pill()->filled());
    EXPECT_EQ(view->thumbs()[0]->badge()->pill()->text(), "Tesseract");
    EXPECT_EQ(view->thumbs()[2]->badge()->pill()->text(), "대기");

    // The strip moves only as far as the page being read needs, and back to the top for the first.
    view->strip()->setFixedHeight(200);
    settle();
    // A page is marked as active only while the step is running, so the step has to begin before
    // the current page means anything on the strip.
    run->state().begin(1);
    auto readings = read();
    // The last page lies below the shortened strip, so showing it takes a scroll.
    readings.current = 7;
    run->adopt(readings);
    settle();
    EXPECT_TRUE(view->thumbs()[7]->isActive());
    EXPECT_TRUE(view->thumbs()[7]->spinner()->isVisible());
    // Kept to check that the strip stays where it is once no page is being read.
    const int scrolled = view->strip()->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // When the reading fails on that page, the page stops spinning beside the error.
    run->state().fail(1, std::runtime_error("읽지 못했어요"));
    settle();
    EXPECT_FALSE(view->thumbs()[7]->spinner()->isVisible());
    EXPECT_FALSE(view->thumbs()[7]->isActive());
    // No current page gives the strip nothing to follow, so the user's view of it is left alone.
    readings.current = std::nullopt;
    run->adopt(readings);
    settle();
    EXPECT_EQ(view->strip()->verticalScrollBar()->value(), scrolled);
    readings.current = 0;
    run->adopt(readings);
    settle();
    EXPECT_EQ(view->strip()->verticalScrollBar()->value(), 0);

    // At the smallest window every column stays inside the table, which does not scroll sideways.
    view->resize(980, 640);
    settle();
    QCoreApplication::processEvents();
    auto* tableArea = view->table()->findChild<QScrollArea*>();
    ASSERT_NE(tableArea, nullptr);
    for (auto* cell : tableArea->widget()->findChildren<QLabel*>()) {
        // Asks whether the label would show if the view were visible, which leaves out labels
        // hidden on purpose.
        if (!cell->isVisibleTo(view.get())) continue;
        // Maps the point just past the label's right edge, so it may equal the viewport's width
        // and still fit.
        const int right = cell->mapTo(tableArea->viewport(), QPoint(cell->width(), 0)).x();
        EXPECT_LE(right, tableArea->viewport()->width()) << cell->text().toStdString();
        // A wrapping label needs a height that depends on its width; the others have one fixed
        // height.
        const int needs =
            cell->hasHeightForWidth() ? cell->heightForWidth(cell->width()) : cell->sizeHint().height();
        EXPECT_GE(cell->height() + 1, needs) << cell->text().toStdString();
    }

    // A pick past the pages leaves the middle pane empty.
    view->pick(12);
    EXPECT_FALSE(view->pageTitle()->isVisible());
    EXPECT_FALSE(view->table()->isVisible());
}

// The screen area the demo window leaves beside its side panel, at the two window sizes it is shown at.
struct ScreenRoom {
    // The window's name serves as a label in failure messages; the size is what the view is given.
    const char* window;
    QSize size;
};

const ScreenRoom screenRooms[] = {{"1280x800", {979, 523}}, {"1440x920", {1139, 644}}};

// One scan set's columns with the longest values of the demo's sets.
struct TableCase {
    // The scenario picks the run, while the set names the folder that pictures and scans are
    // written to. The two differ for receipts and insurance, so they are kept apart.
    const char* scenario;
    const char* set;
    const char* templateName;
    std::vector<quarn::FieldSpec> columns;
    DocRow row;
};

// Long real-looking values make the columns compete for width. Amounts are numbers and the
// remaining fields text, as the table formats the two differently. The insurance columns come
// twice, with and without a reason, because an empty column has just its heading to claim width
// with.
std::vector<TableCase> tableCases() {
    return {
        {"dental-tax-invoices", "dental-tax-invoices", "taxInvoice", ScanSet::taxInvoiceColumns(),
         DocRow{{{"supplier", "한결덴탈상사"},
                 {"bizno", "886-45-36165"},
                 {"date", "2026-09-02"},
                 {"item", "임플란트 픽스처"},
                 {"supply", 1532000},
                 {"tax", 153200},
                 {"total", 1685200}}}},
        {"sales-receipts", "sales-card-receipts", "receipt", ScanSet::receiptColumns(),
         DocRow{{{"merchant", "커피온도 역삼점"},
                 {"date", "2026-09-25"},
                 {"time", "17:40"},
                 {"amount", 246000},
                 {"card", "4821"},
                 {"approval", "44632292"}}}},
        {"dental-insurance", "dental-insurance-scans", "insurance", ScanSet::insuranceColumns(),
         DocRow{{{"name", "안수빈"},
                 {"date", "2026-09-25"},
                 {"code", "U4520"},
                 {"claim", 183200},
                 {"paid", 180200},
                 {"reason", "중복 청구"}}}},
        // No adjustment on the page: the reason column is as wide as its heading alone.
        {"dental-insurance", "dental-insurance-scans", "insurance", ScanSet::insuranceColumns(),
         DocRow{{{"name", "김지호"},
                 {"date", "2026-09-03"},
                 {"code", "U2410"},
                 {"claim", 96000},
                 {"paid", 96000}}}},
    };
}

// Where `widget` lies inside `area`'s viewport, which shows it without sideways scrolling.
QRect inViewport(QWidget* widget, QScrollArea* area) {
    // mapTo needs the viewport to be an ancestor of the widget. The result is relative to the
    // visible part, so a widget pushed out to the right ends beyond the viewport's width.
    return QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
}

// A label gets the height its text needs at the width it has.
void expectWhole(QLabel* label) {
    // The height is asked for at the width the label really got, since a narrower label wraps into
    // more lines. One pixel is allowed for rounding.
    const int needs =
        label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height() + 1, needs) << label->text().toStdString();
    // A label that cannot wrap has to get its full natural width, or its text would be cut.
    if (!label->wordWrap())
        EXPECT_GE(label->width() + 1, label->sizeHint().width()) << label->text().toStdString();
    // A wrapping label breaks at its spaces only: every word fits its width ("조정사유" over an empty
    // column).
    const QFontMetrics metrics(label->font());
    // Measures word by word against the width inside the label's margins, because a word wider
    // than that would be broken or cut even when the height is enough.
    for (const auto& word : label->text().split(u' ', Qt::SkipEmptyParts))
        EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width() + 1) << word.toStdString();
}

// At both window sizes the pages, the page with its rows and the review pane sit side by side inside the
// screen, every column of the table inside its width and every review line whole.
TEST(ReconcileScreenRoom, ThreeColumnsShareTheWidthAndStayWhole) {
    application();
    // Four tables at two sizes make eight layouts. Each one gets its own data home, run and view,
    // so nothing carries over from the one before.
    for (const auto& table : tableCases()) {
        for (const auto& room : screenRooms) {
            SCOPED_TRACE(std::string(table.scenario) + " " + room.window);
            reconciletest::DataHome home;
            ScanSet scans;
            scans.templateName = table.templateName;
            scans.columns = table.columns;
            for (int page = 1; page <= 6; ++page) {
                const std::string file = "page-0" + std::to_string(page) + ".jpg";
                scans.pages.push_back({file, vel::ScanLevel::clean, file, {table.row, table.row}});
                quarn::OCREngine::writeJPEG(*quarn::Image::filled(600, 840, 0xf0f0f0ff),
                                            home.sampleFolder(table.set) / file, 0.8);
            }
            reconciletest::writeScans(home, table.set, scans);
            auto run = reconciletest::makeRun(table.scenario, "http://127.0.0.1:9");
            ASSERT_TRUE(run->scans());
            ReconcileView view(run, QColor("#0a84ff"));
            view.resize(room.size);
            view.show();

            // Takes the run's six pages as they are and fills them below, so the screen has its
            // fullest state to lay out.
            vel::ReconcileRun::Readings readings{run->pages().get()};
            for (auto& page : readings.pages) {
                page.method = PageRead::Method::ai;
                // Twelve rows a page, more than the two in the scans, make the table long enough
                // to scroll downwards.
                page.rows = std::vector<DocRow>(12, table.row);
                page.problems = {"머리글 칸이 모자람"};
            }
            // Eight matches with a long reason fill the review pane. The remainder keeps the page
            // inside the six: matches 6 and 7 go back to pages 0 and 1.
            for (int index = 0; index < 8; ++index)
                readings.matches.push_back(MatchRow{"m" + std::to_string(index),
                                                    index % 6,
                                                    table.row,
                                                    std::nullopt,
                                                    {"지급금액 다름 (서류 180,200원 · 기록 183,200원)"},
                                                    std::nullopt});
            readings.orphans = {table.row};
            run->adopt(readings);
            // One pass may post further layout work, and a flush may change widgets again, so
            // events and binding take turns until the sizes settle.
            for (int round = 0; round < 3; ++round) {
                QCoreApplication::processEvents();
                view.binding().flush();
            }
            QCoreApplication::processEvents();

            // Side by side, none cut at the screen's right edge.
            QWidget* columns[] = {view.strip(), view.pagePane(), view.reviewPane()};
            for (size_t index = 0; index < 3; ++index) {
                const QRect shown(columns[index]->mapTo(&view, QPoint(0, 0)), columns[index]->size());
                EXPECT_GE(shown.left(), 0) << index;
                EXPECT_LE(shown.right(), view.width() - 1) << index;
                if (index > 0) {
                    // The point just past the previous column's right edge. It may touch the next
                    // column's left edge but not go beyond it.
                    const int before =
                        columns[index - 1]->mapTo(&view, QPoint(columns[index - 1]->width(), 0)).x();
                    EXPECT_LE(before, shown.left()) << index;
                }
            }
            // However narrow the screen, the review pane keeps its minimum width, and the other
            // two share what is left.
            EXPECT_GE(view.reviewPane()->width(), ReconcileView::reviewNarrowest);

            // The table's columns inside its width, each cell and heading whole.
            auto* tableArea = view.table()->findChild<QScrollArea*>();
            ASSERT_NE(tableArea, nullptr);
            // Counted so that the loop cannot pass by finding no labels, or fewer than the table
            // should have.
            int cells = 0;
            for (auto* cell : tableArea->widget()->findChildren<QLabel*>()) {
                if (!cell->isVisibleTo(&view)) continue;
                ++cells;
                // A gap before the scroll bar, so a bold last letter is not drawn against it.
                EXPECT_LE(inViewport(cell, tableArea).right(), tableArea->viewport()->width() - 1 - 4)
                    << cell->text().toStdString();
                expectWhole(cell);
            }
            // Twelve rows and the heading make 13 lines; the seven invoice columns give 91 labels.
            EXPECT_EQ(cells, static_cast<int>(table.columns.size()) * 13);
            // A few rows in sight under the picture.
            EXPECT_GE(tableArea->viewport()->height(), 3 * 20) << tableArea->viewport()->height();

            // The finding under the page's title wraps rather than runs past the pane.
            ASSERT_TRUE(view.problem()->isVisible());
            EXPECT_LE(view.problem()->mapTo(view.pagePane(), QPoint(view.problem()->width(), 0)).x(),
                      view.pagePane()->width());
            expectWhole(view.problem());

            // The review lines wrap inside the pane.
            auto* reviewArea = static_cast<QScrollArea*>(view.reviewPane());
            for (auto* line : reviewArea->widget()->findChildren<QLabel*>()) {
                // Empty labels have no text to be cut, so they are left out along with the hidden
                // ones.
                if (!line->isVisibleTo(&view) || line->text().isEmpty()) continue;
                EXPECT_LE(inViewport(line, reviewArea).right(), reviewArea->viewport()->width() - 1)
                    << line->text().toStdString();
                expectWhole(line);
            }
            // The thumbnails fit the strip's width.
            for (auto* thumb : view.thumbs())
                EXPECT_LE(inViewport(thumb, view.strip()).right(), view.strip()->viewport()->width() - 1);
        }
    }
}

// The reading failed at page 3: the pages read keep their rows and method, the failed page is marked and
// shows what Tesseract made of it, and the pages after it say they were not read.
TEST_F(ReconcileScreen, AFailedReadingMarksItsPageAndThePagesNeverRead) {
    // Step 0 is finished and step 1 begun before the pages are adopted, the order a real reading
    // goes through. The failure comes last, with the third page still the current one.
    run->state().begin(0);
    run->state().finish(0);
    run->state().begin(1);
    auto readings = read();
    // The failed page keeps a row and a problem, which lets the test tell a page that failed from
    // one that was not reached.
    readings.pages[2].method = PageRead::Method::failed;
    readings.pages[2].rows = {invoice("세나", 22000)};
    readings.pages[2].problems = {"금액을 다 읽지 못함"};
    readings.current = 2;
    run->adopt(readings);
    run->state().fail(
        1, quarn::QuarnError("3쪽을 읽지 못했어요: Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요"));
    settle();
    EXPECT_EQ(view->thumbs()[0]->badge()->pill()->text(), "Tesseract");
    EXPECT_EQ(view->thumbs()[1]->badge()->pill()->text(), "AI가 다시 읽음");
    EXPECT_EQ(view->thumbs()[2]->badge()->pill()->text(), "읽기 실패");
    // From the fourth page on nothing was read. The failed step turns their badge from waiting to
    // not read, since no one is coming to them any more.
    for (size_t page = 3; page < view->thumbs().size(); ++page)
        EXPECT_EQ(view->thumbs()[page]->badge()->pill()->text(), "읽지 않음") << page;
    // Picking the failed page shows that the middle pane agrees with the strip about its badge.
    QTest::mouseClick(view->thumbs()[2], Qt::LeftButton);
    EXPECT_EQ(view->pageBadge()->pill()->text(), "읽기 실패");
    EXPECT_EQ(view->table()->cellText(1, 0), "세나") << "what Tesseract read of the failed page";
    EXPECT_EQ(figureValues()[0], "2/8") << "the failed page is not counted as read";
}

TEST(ReconcileScreenRules, BadgesSymbolsAndRegistration) {
    application();
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::vision).symbol, "viewfinder");
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::ai).symbol, "sparkles");
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::waiting).symbol, std::nullopt);
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::waiting).text, "대기");
    // The second argument says the reading is over for a page still waiting, which changes the
    // text from waiting to not read.
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::waiting, true).text, "읽지 않음");
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::failed).text, "읽기 실패");
    EXPECT_EQ(dravik::methodBadgeLook(PageRead::Method::failed).symbol, "exclamationmark.triangle");
    // The name has to lead back to the same method, so that a stored failed page is read as failed
    // again.
    EXPECT_EQ(vel::methodNamed(vel::methodName(PageRead::Method::failed)), PageRead::Method::failed);
    // These names are plain strings, so a misspelt one would compile; the lookup catches it here.
    for (const char* symbol : {"viewfinder", "sparkles", "exclamationmark.triangle", "doc.badge.ellipsis",
                               "shield.lefthalf.filled"})
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(symbol)) << symbol;
    // With no preferred fields the line goes by key in alphabetical order and stops after four:
    // the value of e is dropped.
    EXPECT_EQ(dravik::ReconcileLook::orphanLine(
                  DocRow{{{"e", "5"}, {"a", "1"}, {"c", "3"}, {"b", "2"}, {"d", "4"}}}),
              "1 · 2 · 3 · 4");
    // A card statement line: the fields it is matched by first, the merchant kept, the amount grouped in 원
    // as the review cards beside it give theirs.
    const DocRow statement{{{"merchant", "스타벅스 역삼점"},
                            {"date", "2026-09-03"},
                            {"amount", quarn::JSONValue(int64_t{12300})},
                            {"card", "1234"},
                            {"approval", "30012345"}}};
    // The preferred fields come first in the order given. One place is left of the four, and
    // approval takes it ahead of card by alphabet.
    EXPECT_EQ(dravik::ReconcileLook::orphanLine(statement, {"date", "amount", "merchant"}),
              "2026-09-03 · 12,300원 · 스타벅스 역삼점 · 30012345");
    // Without preferences the order is amount, approval, card, date, and the merchant falls out as
    // the fifth.
    EXPECT_EQ(dravik::ReconcileLook::orphanLine(statement), "12,300원 · 30012345 · 1234 · 2026-09-03");

    // A registry of the test's own, so the result does not depend on what other tests registered
    // in the shared one.
    dravik::ScreenRegistry registry;
    dravik::registerFlowScreens(registry);
    reconciletest::DataHome home;
    auto run = reconciletest::makeRun("dental-insurance", "http://127.0.0.1:9");
    std::unique_ptr<QWidget> screen(registry.make(run, QColor("#0a84ff")));
    EXPECT_NE(dynamic_cast<ReconcileView*>(screen.get()), nullptr);
}

} // namespace
