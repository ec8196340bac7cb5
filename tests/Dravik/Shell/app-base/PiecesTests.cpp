/*
 * Checks the small visual building blocks: chips, pills, tint colors, symbols, fonts, cards and
 * labels. Widgets are built directly and then read back through their text, their tint, their size
 * or the symbol name that the test support reports for them. Lookups by name are checked for their
 * fallback as well as for known names. Most of these widgets are never shown; the card is, because
 * its geometry depends on a real layout pass.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

#include "AppTestSupport.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Prepare/ReadinessChip.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"

using vel::ResourceID;
using vel::ScenarioReadiness;

namespace {

class PiecesTest : public ::testing::Test {
  protected:
    // Qt needs its application object before a widget is constructed, and the tests build widgets
    // as their first step.
    void SetUp() override { apptest::application(); }
};

} // namespace

TEST_F(PiecesTest, ReadinessChipShowsEachCase) {
    struct Case {
        ScenarioReadiness readiness;
        const char* text;
        const char* symbol;
        dravik::SystemColor tint;
    };
    // Progress is cut down to whole percent, not rounded: 0.999 shows 99%, so 100% appears only
    // for a full 1.0. Even then the chip stays in the preparing state, because the case and not
    // the number decides the symbol and tint. A ready scenario with a non-empty list changes the
    // text alone.
    const Case cases[] = {
        {ScenarioReadiness::ready(), "준비됨", "checkmark.circle.fill", dravik::SystemColor::green},
        {ScenarioReadiness::ready({"x"}), "준비됨 · 대체", "checkmark.circle.fill",
         dravik::SystemColor::green},
        {ScenarioReadiness::preparing(0), "준비 중 0%", "arrow.down.circle", dravik::SystemColor::blue},
        {ScenarioReadiness::preparing(0.999), "준비 중 99%", "arrow.down.circle", dravik::SystemColor::blue},
        {ScenarioReadiness::preparing(1.0), "준비 중 100%", "arrow.down.circle", dravik::SystemColor::blue},
        {ScenarioReadiness::needsPreparation({ResourceID::ollama()}), "준비 필요", "arrow.down.to.line",
         dravik::SystemColor::orange},
        {ScenarioReadiness::blocked("아무 이유"), "이 컴퓨터에서 불가", "xmark.octagon",
         dravik::SystemColor::red},
    };
    for (const auto& c : cases) {
        dravik::ReadinessChip chip(c.readiness);
        EXPECT_EQ(chip.text().toStdString(), c.text);
        EXPECT_EQ(apptest::symbolOf(&chip), c.symbol) << c.text;
        EXPECT_EQ(chip.tint(), dravik::Theme::color(c.tint)) << c.text;
        // The chip is expected unfilled in each state, so the tint can't be read from a filled
        // background.
        EXPECT_FALSE(chip.filled());
    }
}

TEST_F(PiecesTest, PillWithoutIconIsTheTextAlone) {
    dravik::Pill withIcon("로컬", std::string("cpu"), dravik::tintColor("blue"), true);
    dravik::Pill without("로컬", std::nullopt, dravik::tintColor("blue"), true);
    EXPECT_EQ(apptest::symbolOf(&withIcon), "cpu");
    EXPECT_EQ(apptest::symbolOf(&without), "");
    // The width check holds only while this is the very font the pill draws with; changing the
    // pill's text style or weight means changing it here too.
    QFontMetrics metrics(dravik::Theme::font(dravik::TextStyle::caption, QFont::Medium));
    // Insets of 8 on both sides and nothing else: no gap where an icon would be.
    EXPECT_EQ(without.sizeHint().width(), metrics.horizontalAdvance("로컬") + 16);
    // The icon must add more than 4 pixels, so a leftover gap without a picture of real width
    // would not pass.
    EXPECT_GT(withIcon.sizeHint().width(), without.sizeHint().width() + 4);
}

TEST_F(PiecesTest, TintColorsByExactName) {
    QColor blue = dravik::tintColor("blue");
    // QColor stores channels as 16-bit integers, so 0.14 comes back slightly off and needs a
    // tolerance. An alpha of 1.0 is exact.
    EXPECT_NEAR(blue.redF(), 0.14, 1e-4);
    EXPECT_NEAR(blue.greenF(), 0.45, 1e-4);
    EXPECT_NEAR(blue.blueF(), 0.85, 1e-4);
    EXPECT_EQ(blue.alphaF(), 1.0);
    EXPECT_NEAR(dravik::tintColor("teal").greenF(), 0.56, 1e-4);
    // The lookup is case-sensitive. "Purple" falls back to the accent color, while "purple" below
    // has a color of its own that must differ from the accent.
    EXPECT_EQ(dravik::tintColor("Purple"), dravik::Theme::accent());
    EXPECT_EQ(dravik::tintColor(""), dravik::Theme::accent());
    EXPECT_NE(dravik::tintColor("purple"), dravik::Theme::accent());
}

TEST_F(PiecesTest, EngineAndFlowSymbols) {
    using Kind = quarn::EngineLabel::Kind;
    // The "debug.x" identifier decides before the kind does: both kinds give the same document
    // symbol here, while identifier "a" with the apple kind gives another.
    EXPECT_EQ(dravik::engineSymbolName({"debug.x", "", "", Kind::apple}), "doc.text");
    EXPECT_EQ(dravik::engineSymbolName({"debug.x", "", "", Kind::ollama}), "doc.text");
    EXPECT_EQ(dravik::engineSymbolName({"a", "", "", Kind::apple}), "apple.intelligence");
    EXPECT_EQ(dravik::engineSymbolName({"a", "", "", Kind::embedding}),
              "point.3.connected.trianglepath.dotted");
    EXPECT_EQ(dravik::flowSymbolName(vel::FlowKind::call), "phone.arrow.down.left");
    EXPECT_EQ(dravik::flowSymbolName(vel::FlowKind::writing), "pencil.and.outline");
    EXPECT_EQ(dravik::flowSymbolName(vel::FlowKind::redact), "eye.slash");
    // Every symbol of the tables is drawn from the icon theme or our own art, never the neutral glyph.
    for (vel::FlowKind flow : vel::FlowKind::allCases())
        EXPECT_NE(dravik::SymbolIcon::source(dravik::flowSymbolName(flow)),
                  dravik::SymbolIcon::Source::fallback)
            << dravik::flowSymbolName(flow);
    // This list is written out by hand, unlike the flows above, so a new engine kind must be added
    // here to be covered.
    for (Kind kind : {Kind::apple, Kind::ollama, Kind::vision, Kind::speech, Kind::voice, Kind::translation,
                      Kind::image, Kind::embedding})
        EXPECT_NE(dravik::SymbolIcon::source(dravik::engineSymbolName({"a", "", "", kind})),
                  dravik::SymbolIcon::Source::fallback);
    EXPECT_EQ(dravik::SymbolIcon::source("no.such.symbol"), dravik::SymbolIcon::Source::fallback);
    // An unknown name still yields a picture of the requested size, so callers needn't handle an
    // empty pixmap for it.
    QImage unknown = dravik::SymbolIcon::pixmap("no.such.symbol", 16, Qt::black).toImage();
    EXPECT_EQ(unknown.size(), QSize(16, 16));
}

TEST_F(PiecesTest, HangulFontIsThere) {
    EXPECT_TRUE(QFontDatabase::families().contains(dravik::Theme::fontFamily));
    QFont font = dravik::Theme::font(dravik::TextStyle::body);
    // QFontInfo reports the font that was actually resolved, whereas QFont would just repeat the
    // requested family and hide a substitution.
    EXPECT_EQ(QFontInfo(font).family(), dravik::Theme::fontFamily);
    EXPECT_GT(QFontMetrics(font).horizontalAdvance(QString("가")), 0);
    // pixelSize() returns -1 for a font set in points, so this also requires that the theme sizes
    // its fonts in pixels.
    EXPECT_EQ(dravik::Theme::font(dravik::TextStyle::largeTitle).pixelSize(), 26);
    EXPECT_EQ(dravik::Theme::font(dravik::TextStyle::caption2).pixelSize(), 10);
    EXPECT_EQ(dravik::Theme::font(dravik::TextStyle::headline).weight(), QFont::DemiBold);
    EXPECT_EQ(dravik::Theme::font(dravik::TextStyle::body).weight(), QFont::Normal);
}

TEST_F(PiecesTest, CardSpansTheWidthWithContentAtTheLeadingEdge) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QLabel("짧음");
    auto* card = new dravik::Card(12, content);
    layout->addWidget(card);
    page.resize(500, 200);
    page.show();
    // The card gets its width when the page's layout is activated, so the position checks must
    // wait for it.
    ASSERT_TRUE(apptest::spinUntil([&] { return card->width() == 500; }));
    EXPECT_EQ(content->x(), 12);
    // If the content were stretched to the card it would be about 500 - 24 = 476 wide; staying
    // under 200 shows that it keeps its own width.
    EXPECT_LT(content->width(), 200);
    EXPECT_EQ(content->y(), 12);
}

TEST_F(PiecesTest, LabelsKeepTheirSymbol) {
    dravik::SectionTitle withIcon("메모리", std::string("memorychip"));
    dravik::SectionTitle plain("메모리");
    EXPECT_EQ(apptest::symbolOf(&withIcon), "memorychip");
    EXPECT_EQ(apptest::symbolOf(&plain), "");
    // isHidden() is true only for an explicit hide, whereas isVisible() would be false for both
    // titles because neither was shown. A hidden label also takes no room in a Qt layout.
    EXPECT_TRUE(plain.iconLabel()->isHidden());
    EXPECT_EQ(withIcon.textLabel()->font().weight(), QFont::DemiBold);
    dravik::UnavailableView unavailable("패키지를 찾지 못했어요", "shippingbox");
    EXPECT_EQ(apptest::symbolOf(&unavailable), "shippingbox");
    EXPECT_EQ(unavailable.title(), "패키지를 찾지 못했어요");
}
