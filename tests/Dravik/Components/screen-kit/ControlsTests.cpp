/*
 * Checks the controls and helpers that screens share: text entry, copying, the segmented picker,
 * the disclosure group, scrolling, file picking and image conversion. Widgets are shown, driven
 * with Qt's key and mouse events and read back, and the event loop is turned wherever a layout or
 * an answer comes later. Scrolling is mostly measured on a column of rows, whose positions give
 * the expected values. The last test runs the gallery program as a process of its own and loads
 * the pictures it writes.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/UI/Components/Clipboard.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Components/FilePicker.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/ImageConversion.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "ScreenKitSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

// A shown scroll area, 300×200, over a column of 40 rows 50 pixels high.
struct RowsArea {
    // With none the rows touch, so that rows next to each other add up to exact heights; with
    // layouts the column keeps the spacing and margins its style gives it.
    enum class Spacing { layouts, none };

    explicit RowsArea(Spacing spacing = Spacing::layouts) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        if (spacing == Spacing::none) {
            column->setSpacing(0);
            column->setContentsMargins(0, 0, 0, 0);
        }
        for (int i = 0; i < 40; ++i) {
            auto* row = new QWidget;
            row->setFixedHeight(50);
            column->addWidget(row);
            rows.push_back(row);
        }
        // The scroll area owns the content from here on, and the rows are the content's children,
        // so the pointers in rows hold as long as the area lives.
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(300, 200);
        area.show();
        // Lets the layout run, so that the rows have their places before a test reads them.
        QCoreApplication::processEvents();
    }

    QScrollArea area;
    std::vector<QWidget*> rows;
};

TEST(GrowingTextEditTest, ReturnSubmitsAltReturnBreaksEscapeExits) {
    kittest::application();
    // The two numbers are the fewest and the most lines the field shows; the next test measures
    // them.
    dravik::GrowingTextEdit field(1, 3);
    int submits = 0, exits = 0;
    field.onSubmit = [&] { ++submits; };
    field.onExit = [&] { ++exits; };
    field.resize(300, field.sizeHint().height());
    field.show();
    QTest::keyClicks(&field, "ab");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(submits, 1);
    // Return submits and leaves the text alone. Only with Alt does it add a line break, and then
    // it does not submit.
    EXPECT_EQ(field.text().toStdString(), "ab");
    QTest::keyClick(&field, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(field.text().toStdString(), "ab\n");
    EXPECT_EQ(submits, 1);
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(exits, 1);
}

TEST(GrowingTextEditTest, GrowsBetweenItsLineLimits) {
    kittest::application();
    dravik::GrowingTextEdit field(1, 3);
    // The field sets its own height from its text, so the 10 given here is not meant to last.
    field.resize(300, 10);
    field.show();
    QCoreApplication::processEvents();
    const int one = field.height();
    field.setText("1\n2");
    QCoreApplication::processEvents();
    const int two = field.height();
    EXPECT_GT(two, one);
    field.setText("1\n2\n3\n4\n5\n6");
    QCoreApplication::processEvents();
    const int many = field.height();
    EXPECT_GT(many, two);
    // Six lines of text are cut to the limit of 3.
    EXPECT_EQ(field.visibleLines(), 3);
    field.setText("");
    QCoreApplication::processEvents();
    // Compared for equality with the first height, so that a field emptied after growing is back
    // where it began.
    EXPECT_EQ(field.height(), one);
}

TEST(ClipboardTest, CopyLeavesOnlyPlainText) {
    kittest::application();
    // The clipboard takes over this object, so the test does not delete it.
    auto* rich = new QMimeData;
    // The clipboard starts with HTML, so the check on the formats shows that copying replaces the
    // whole content and not just its text.
    rich->setHtml("<b>old</b>");
    rich->setText("old");
    QGuiApplication::clipboard()->setMimeData(rich);
    dravik::copyPlainText("a");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text().toStdString(), "a");
}

TEST(SegmentedPickerTest, PicksIntsAndStrings) {
    kittest::application();
    dravik::SegmentedPicker numbers({{"하나", 1}, {"둘", 2}, {"셋", 3}}, 240);
    // The width holds before the picker is shown or laid out.
    EXPECT_EQ(numbers.width(), 240);
    EXPECT_FALSE(numbers.selected().has_value());
    std::vector<dravik::SegmentedPicker::Value> picked;
    numbers.onChange = [&](const dravik::SegmentedPicker::Value& value) { picked.push_back(value); };
    numbers.setSelected(2);
    EXPECT_TRUE(picked.empty()) << "setting from the run is not a pick";
    EXPECT_EQ(numbers.selected(), dravik::SegmentedPicker::Value(2));
    numbers.show();
    // Buttons count from 0 but the values here start at 1, so button 2 carries the value 3.
    QTest::mouseClick(numbers.button(2), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(std::get<int>(picked[0]), 3);
    EXPECT_TRUE(numbers.button(2)->isChecked());
    EXPECT_FALSE(numbers.button(1)->isChecked());
    // The chosen segment picked again changes nothing, also when the run set it.
    QTest::mouseClick(numbers.button(2), Qt::LeftButton);
    // The value 1 sits on button 0, so pressing that button next picks what is already chosen, and
    // the count stays at 1.
    numbers.setSelected(1);
    QTest::mouseClick(numbers.button(0), Qt::LeftButton);
    EXPECT_EQ(picked.size(), 1u);
    QTest::mouseClick(numbers.button(1), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(std::get<int>(picked[1]), 2);
    // No segment has the value 99, so nothing is selected afterwards, not the segment chosen
    // before.
    numbers.setSelected(99);
    EXPECT_FALSE(numbers.selected().has_value());

    // The values are spelled out as std::string so that they hold the type that std::get reads
    // below.
    dravik::SegmentedPicker words({{"한국어", std::string("ko")}, {"영어", std::string("en")}});
    words.setSelected(std::string("en"));
    EXPECT_EQ(std::get<std::string>(*words.selected()), "en");
}

TEST(SegmentedPickerTest, AWrappingPickerBreaksTitlesBetweenWordsToShowThemWhole) {
    kittest::application();
    const std::vector<QString> titles = {"예약 변경 전화", "갑작스러운 치통 전화", "스케일링 보험 문의 전화"};
    // Wide enough for every title on one line, then narrower than their sum.
    for (const int width : {900, 440, 330}) {
        // Names the width in the message of any check that fails in this round.
        SCOPED_TRACE(width);
        dravik::SegmentedPicker picker({{titles[0], 0}, {titles[1], 1}, {titles[2], 2}});
        picker.setWrapping(true);
        picker.resize(width, picker.sizeHint().height());
        picker.show();
        QCoreApplication::processEvents();
        // Sized a second time, because the height depends on how the titles break, and that
        // depends on the width the picker was given above.
        picker.resize(width, picker.sizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_LE(picker.width(), width);
        for (size_t index = 0; index < titles.size(); ++index) {
            auto* segment = picker.button(index);
            const QString shown = segment->text();
            // The same words in order, only the breaks differ.
            EXPECT_EQ(QString(shown).replace('\n', ' '), titles[index]);
            // Measured with the segment's own font: each line must fit across the segment, and all
            // of its lines must fit in its height.
            const QFontMetrics metrics(segment->font());
            for (const QString& line : shown.split('\n'))
                EXPECT_LE(metrics.horizontalAdvance(line), segment->width()) << line.toStdString();
            // Breaks plus one: a title with one break is two lines and needs twice the line
            // spacing.
            const int lines = static_cast<int>(shown.count('\n')) + 1;
            EXPECT_GE(segment->height(), lines * metrics.lineSpacing()) << shown.toStdString();
            if (width == 900) EXPECT_EQ(shown, titles[index]);
        }
    }
    // No word fits a width of 1, so every space becomes a break, yet the words themselves stay
    // whole.
    EXPECT_EQ(dravik::SegmentedPicker::wrapped("스케일링 보험 문의 전화", QFontMetrics(QFont()), 1),
              "스케일링\n보험\n문의\n전화");
}

TEST(DisclosureGroupTest, StartsClosedAndOpensOnClick) {
    kittest::application();
    auto* content = new QWidget;
    dravik::DisclosureGroup group("근거", content);
    group.show();
    EXPECT_FALSE(group.isExpanded());
    // The group itself is shown, so content that is not visible was hidden by the group.
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(apptest::symbolOf(group.header()), "chevron.right");
    bool toggled = false;
    // The flag starts as false, so it turns true only if the click calls back with the new state.
    group.onToggle = [&](bool expanded) { toggled = expanded; };
    QTest::mouseClick(group.header(), Qt::LeftButton);
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(toggled);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(apptest::symbolOf(group.header()), "chevron.down");
}

TEST(ScrollIntoViewTest, LandsAtOnceWithAnimationsOff) {
    kittest::application();
    RowsArea view;
    QScrollArea& area = view.area;
    const std::vector<QWidget*>& rows = view.rows;
    // A duration is asked for, yet the next line already reads the final value, because animations
    // are off.
    dravik::scrollIntoView(&area, rows[20], dravik::Align::top, 400);
    // The rows lie directly in the scrolled content, so a row's y is also the scroll value that
    // puts its top at the view's top.
    EXPECT_EQ(area.verticalScrollBar()->value(), rows[20]->y());
    dravik::scrollIntoView(&area, rows[30], dravik::Align::bottom, 400);
    // For the bottom edge the value is the row's lower end less the height of the view.
    EXPECT_EQ(area.verticalScrollBar()->value(),
              rows[30]->y() + rows[30]->height() - area.viewport()->height());
    // Past the end: clamped to what can scroll.
    dravik::scrollIntoView(&area, rows[39], dravik::Align::top);
    EXPECT_EQ(area.verticalScrollBar()->value(), area.verticalScrollBar()->maximum());
    // A widget outside the area is ignored.
    QWidget stranger;
    dravik::scrollIntoView(&area, &stranger, dravik::Align::top);
    EXPECT_EQ(area.verticalScrollBar()->value(), area.verticalScrollBar()->maximum());
}

TEST(ScrollIntoViewTest, AnimatesWhenOn) {
    kittest::application();
    QScrollArea area;
    auto* content = new QWidget;
    // The content is 2000 high and the target starts at 1000, so the view can scroll far enough to
    // bring its top exactly to the edge.
    content->setFixedSize(200, 2000);
    auto* target = new QWidget(content);
    target->setGeometry(0, 1000, 200, 40);
    area.setWidget(content);
    area.resize(260, 200);
    area.show();
    QCoreApplication::processEvents();
    dravik::setAnimationsEnabled(true);
    dravik::scrollIntoView(&area, target, dravik::Align::top, 60);
    // Switched off again at once so that later tests land without waiting. The scroll already
    // under way goes on and still reaches 1000.
    dravik::setAnimationsEnabled(false);
    EXPECT_LT(area.verticalScrollBar()->value(), 1000) << "under way, not there yet";
    EXPECT_TRUE(apptest::spinUntil([&] { return area.verticalScrollBar()->value() == 1000; }));
}

// A target kept at its edge while the layout changes under it, however many turns that takes, until
// something else scrolls the area.
TEST(ScrollIntoViewTest, KeepsTheTargetAtItsEdgeUntilSomethingElseScrolls) {
    kittest::application();
    RowsArea view;
    QScrollArea& area = view.area;
    const std::vector<QWidget*>& rows = view.rows;
    QScrollBar* bar = area.verticalScrollBar();
    // Worked out anew on each call, because the row's place, its height and the view's height all
    // change during the test.
    auto bottomAligned = [&] {
        return bar->value() == rows[30]->y() + rows[30]->height() - area.viewport()->height();
    };
    // A duration of 0 lands at once, so the position can be checked on the next line.
    dravik::scrollIntoView(&area, rows[30], dravik::Align::bottom, 0);
    ASSERT_TRUE(bottomAligned());

    // The target grows, and a row above it: laid out on later turns, followed there.
    rows[30]->setFixedHeight(130);
    // Row 10 grows by 40 and pushes the target down, and the target itself grows by 80, so the
    // scroll value has to rise by 120 to keep the lower edge in place.
    rows[10]->setFixedHeight(90);
    EXPECT_TRUE(apptest::spinUntil([&] { return rows[30]->height() == 130 && bottomAligned(); }));
    // The view gets shorter.
    area.resize(300, 150);
    EXPECT_TRUE(apptest::spinUntil([&] { return area.viewport()->height() < 150 && bottomAligned(); }));

    // The presenter scrolls: the area is theirs, and a later change moves it no more.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    const int theirs = bar->value();
    rows[30]->setFixedHeight(200);
    // Waits for the new height and then empties the event queue. Checked any earlier, the value
    // could look unchanged only because a later turn had not moved it yet.
    ASSERT_TRUE(apptest::spinUntil([&] { return rows[30]->height() == 200; }));
    ASSERT_TRUE(apptest::drainEvents());
    EXPECT_EQ(bar->value(), theirs);

    // A program's own scroll ends the keeping as well.
    dravik::scrollIntoView(&area, rows[20], dravik::Align::top, 0);
    ASSERT_EQ(bar->value(), rows[20]->y());
    bar->setValue(rows[5]->y());
    // Row 19 lies just above the earlier target, so its growth moves that target and would pull
    // the view along if it were still kept.
    rows[19]->setFixedHeight(80);
    ASSERT_TRUE(apptest::spinUntil([&] { return rows[19]->height() == 80; }));
    ASSERT_TRUE(apptest::drainEvents());
    EXPECT_EQ(bar->value(), rows[5]->y());
}

// A stretch of widgets is brought whole into view where it fits, from its top where it does not; nothing
// moves while it is whole in view, and it is kept so as the layout changes.
TEST(ScrollIntoViewTest, BringsAStretchWholeIntoViewAndKeepsItSo) {
    kittest::application();
    // Without gaps, rows 20 and 21 make a stretch of exactly 100, which the assertion on the
    // view's height builds on.
    RowsArea view(RowsArea::Spacing::none);
    QScrollArea& area = view.area;
    const std::vector<QWidget*>& rows = view.rows;
    QScrollBar* bar = area.verticalScrollBar();
    // Read from the viewport, because the frame and a scroll bar can take some of the area's 200.
    const int room = area.viewport()->height();
    ASSERT_GE(room, 100) << "two rows fit";
    dravik::bringIntoView(&area, rows[20], rows[21], 0);
    // The view starts at the top, above the stretch, so it moves down just far enough: row 21 ends
    // at 22 × 50 = 1100, and the value is 1100 less the view's height.
    EXPECT_EQ(bar->value(), rows[21]->y() + 50 - room) << "whole, its bottom at the view's bottom";
    const int shown = bar->value();
    // The view now ends at 1100 and is at least 100 high, so row 20, from 1000 to 1050, lies
    // within it and nothing may move.
    dravik::bringIntoView(&area, rows[20], rows[20], 0);
    EXPECT_EQ(bar->value(), shown) << "already whole in view";
    // Grown past the view's height: from its top.
    rows[20]->setFixedHeight(room + 40);
    // The last call made row 20 alone the stretch that is kept. It is now 40 taller than the view,
    // so its top goes to the view's top without another call.
    EXPECT_TRUE(apptest::spinUntil([&] { return bar->value() == rows[20]->y(); }));
}

TEST(FilePickerTest, RecordingPickerRecordsAndAnswersLater) {
    kittest::application();
    dravik::RecordingFilePicker picker;
    // Queues one answer of two paths. The first pick uses it up, and the second finds none.
    picker.answer({"/tmp/a.txt", "/tmp/folder"});
    // Picks go through the base type, as in code that takes any picker; the answers and the record
    // of requests belong to the recording one.
    dravik::FilePicker& seam = picker;
    // Optional, so that a callback not yet called differs from a cancelled pick, which brings an
    // empty list.
    std::optional<std::vector<std::filesystem::path>> chosen;
    dravik::FilePicker::Request request{"문서 고르기", true, true, true, {}};
    seam.pick(nullptr, request, [&](std::vector<std::filesystem::path> paths) { chosen = std::move(paths); });
    EXPECT_FALSE(chosen.has_value()) << "answered on a later turn, as a dialog would";
    ASSERT_TRUE(apptest::spinUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, (std::vector<std::filesystem::path>{"/tmp/a.txt", "/tmp/folder"}));
    ASSERT_EQ(picker.requests().size(), 1u);
    EXPECT_EQ(picker.requests()[0], request);
    // No answer left: cancelled.
    chosen.reset();
    seam.pick(nullptr, request, [&](std::vector<std::filesystem::path> paths) { chosen = std::move(paths); });
    ASSERT_TRUE(apptest::spinUntil([&] { return chosen.has_value(); }));
    EXPECT_TRUE(chosen->empty());
}

// The dialog itself confirms with "선택" and offers the request's file types.
TEST(FilePickerTest, TheDialogConfirmsInKoreanWithTheRequestsTypes) {
    kittest::application();
    QWidget parent;
    parent.show();
    dravik::DialogFilePicker picker;
    std::optional<std::vector<std::filesystem::path>> chosen;
    dravik::FilePicker::Request request{"문서 고르기", true, true, true, {"문서 (*.txt *.pdf)"}};
    picker.pick(&parent, request,
                [&](std::vector<std::filesystem::path> paths) { chosen = std::move(paths); });
    // The dialog is looked up once pick has returned, so pick must open it under this parent
    // without waiting for the answer; a call that blocked would never get here.
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept).toStdString(), "선택");
    EXPECT_EQ(dialog->labelText(QFileDialog::Reject).toStdString(), "취소");
    EXPECT_EQ(dialog->nameFilters(), QStringList{"문서 (*.txt *.pdf)"});
    // Cancelling must call back too, with no paths, so that a caller is not left waiting.
    dialog->reject();
    ASSERT_TRUE(apptest::spinUntil([&] { return chosen.has_value(); }));
    EXPECT_TRUE(chosen->empty());
}

TEST(ImageConversionTest, EveryPixelSurvivesBothWays) {
    kittest::application();
    quarn::Image image;
    image.width = 3;
    image.height = 2;
    // Four bytes a pixel in the order red, green, blue, alpha, row by row: 3 × 2 × 4 = 24. Alphas
    // as low as 0 and 1 are included because a premultiplied picture would lose the colours
    // beneath them, and the way back must give the same bytes.
    image.rgba = {255, 0,  0,  255, 0,   255, 0,  128, 0, 0, 255, 0,
                  10,  20, 30, 40,  200, 100, 50, 1,   7, 7, 7,   255};
    QImage converted = dravik::toQImage(image);
    ASSERT_FALSE(converted.isNull());
    EXPECT_EQ(converted.size(), QSize(3, 2));
    // Column 1 of row 0 is the second group of four bytes: 0, 255, 0 and alpha 128.
    EXPECT_EQ(converted.pixelColor(1, 0), QColor(0, 255, 0, 128));
    auto back = dravik::toImage(converted);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, image);
    // From a premultiplied picture with no transparency, exact as well.
    QImage opaque(4, 4, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(QColor(12, 34, 56));
    auto fromOpaque = dravik::toImage(opaque);
    ASSERT_TRUE(fromOpaque.has_value());
    EXPECT_EQ(fromOpaque->pixel(3, 3)[0], 12);
    EXPECT_EQ(fromOpaque->pixel(3, 3)[3], 255);
    // Nothing in gives nothing out, each way in its own form: a null QImage for an empty image,
    // and no value for a null QImage.
    EXPECT_TRUE(dravik::toQImage(quarn::Image{}).isNull());
    EXPECT_FALSE(dravik::toImage(QImage()).has_value());
}

TEST(ScreenKitGalleryTest, DrawsEveryPiece) {
    // Holds the pictures, so it has to last until they have been loaded below.
    quarntest::TempDir folder;
    // The program is taken from the build directory, so it must be built before this test runs.
    const auto gallery = std::filesystem::path(QUARN_BINARY_DIR) / "Dravik" / "dravik-gallery";
    // The offscreen platform lets Qt draw without a display, and a scale factor of 1 keeps the
    // screen's own scaling out of the pictures.
    auto result = quarntest::runProgram(gallery, {"--out", (folder / "gallery").string()},
                                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_SCALE_FACTOR", "1"}});
    // Stops here if the program failed and prints its error output; otherwise each missing picture
    // would fail in turn and hide the cause.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    for (const char* piece :
         {"writing-card", "writing-card-no-engine", "mic-bar-silent", "mic-bar-loud", "mic-bar-over-track",
          "pdf-preview-two-pages", "pdf-preview-page-break", "pdf-preview-missing", "drawing-pad",
          "drawing-pad-white", "drawing-pad-rendered", "screen-kit-controls"}) {
        // A QImage is null when its file is missing or cannot be decoded, so this proves that a
        // picture was written, not what it shows.
        QImage picture(QString::fromStdString((folder / "gallery" / (std::string(piece) + ".png")).string()));
        EXPECT_FALSE(picture.isNull()) << piece;
    }
}

} // namespace
