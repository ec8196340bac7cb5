// Screens whole: narrow lines end in "…" between whole characters, wrapped lines use the card's width, and
// the pieces nobody could look at are in the gallery.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <filesystem>
#include <string>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Model/Pages/MacCardLines.h"
#include "Dravik/Model/Pages/VoiceToolLines.h"
#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

// Whether `shown` is `whole` cut at a boundary between user-perceived characters, followed by "…".
bool cutBetweenCharacters(const QString& whole, const QString& shown) {
    // The ellipsis must be there, so a text shown in full fails this check; callers use it only
    // where a cut is expected.
    const QString ellipsis = QStringLiteral("…");
    if (!shown.endsWith(ellipsis)) return false;
    const QString kept = shown.chopped(ellipsis.size());
    // What is left must be a true prefix and strictly shorter than the whole, so "…" added after a
    // complete text is not accepted as a cut.
    if (!whole.startsWith(kept) || kept.size() >= whole.size()) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    // Both the kept length and the finder's position count UTF-16 units, so the length serves
    // directly as the place of the cut.
    finder.setPosition(kept.size());
    return finder.isAtBoundary();
}

class ScreensWhole : public ::testing::Test {
  protected:
    // Qt needs an application object before any widget is constructed, so it is requested before
    // each test body.
    void SetUp() override { apptest::application(); }
};

} // namespace

TEST_F(ScreensWhole, TheVoiceCardEndsItsAttributionInAnEllipsisAtNarrowWidths) {
    // 64-bit on purpose: 64 * gib is 68,719,476,736, which would overflow a 32-bit int.
    constexpr int64_t gib = int64_t{1} << 30;
    auto nothing = [](vel::VoiceModel) { return false; };
    for (int width : {280, 360}) {
        SCOPED_TRACE(width);
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        // Without margins the card can use the full page width, so its edges can be compared with
        // `width` directly.
        column->setContentsMargins(0, 0, 0, 0);
        auto* card = new dravik::VoiceToolCard(dravik::voiceToolLines(64 * gib, {}, nothing),
                                               std::filesystem::path("/licence.txt"), nullptr);
        // Adding the card to the layout makes the page its parent, so the page on the stack
        // deletes it at the end of each round.
        column->addWidget(card);
        page.resize(width, 400);
        page.show();
        // Positions and widths are read only after the pending show and layout events have run.
        QApplication::processEvents();
        auto* note = page.findChild<dravik::OneLineLabel*>("voice.attributionNote");
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().startsWith("· Fish Audio Drama 3는"));
        // text() still holds the whole line while shownText() holds what is painted, so the two
        // can be compared.
        EXPECT_TRUE(cutBetweenCharacters(note->text(), note->shownText())) << note->shownText().toStdString();
        // The line stays inside the card, and so does the licence link after it.
        EXPECT_LE(note->mapTo(&page, QPoint(note->width(), 0)).x(), width);
        ASSERT_NE(card->licenseButton(), nullptr);
        // The button's right edge is mapped into page coordinates. The limit is the requested
        // width, not page.width(), because a layout with a larger minimum size would widen the
        // page and hide the overflow.
        EXPECT_LE(card->licenseButton()->mapTo(&page, QPoint(card->licenseButton()->width(), 0)).x(), width);
    }
}

// The credit of Fish Audio Drama 3 is shown only where it is the voice and can run.
TEST_F(ScreensWhole, TheVoiceCreditStandsOnlyWhereTheVoiceRuns) {
    constexpr int64_t gib = int64_t{1} << 30;
    auto nothing = [](vel::VoiceModel) { return false; };
    dravik::VoiceToolEnvironment released;
    released.mlxRuns = false;
    // The first two rows share 64 GiB and differ only in the environment; the first and third
    // share the environment and differ only in memory. Each condition is therefore shown to hide
    // the credit by itself.
    const struct {
        int64_t memory;
        dravik::VoiceToolEnvironment environment;
        bool shown;
    } cases[] = {{64 * gib, {}, true}, {64 * gib, released, false}, {32 * gib, {}, false}};
    for (const auto& each : cases) {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* card = new dravik::VoiceToolCard(dravik::voiceToolLines(each.memory, each.environment, nothing),
                                               std::nullopt, nullptr);
        column->addWidget(card);
        page.show();
        QApplication::processEvents();
        auto* attribution = page.findChild<QWidget*>("voice.attribution");
        // The credit's widget has to exist in every case, hidden or not. isVisible() is also false
        // while the page is unshown, hence page.show() above.
        ASSERT_NE(attribution, nullptr);
        EXPECT_EQ(attribution->isVisible(), each.shown) << each.memory / gib << " " << each.environment.mlxRuns;
        // The rows of engines that cannot run claim neither "온디바이스" nor the credit.
        for (auto* detail : page.findChildren<dravik::OneLineLabel*>("voice.detail")) {
            if (each.environment.mlxRuns) continue;
            EXPECT_EQ(detail->text().toStdString(), std::string(dravik::unavailableDetail));
        }
    }
}

TEST_F(ScreensWhole, ElisionKeepsWholeSyllablesAndClusters) {
    const QFont font = dravik::Theme::font(dravik::TextStyle::caption);
    const QFontMetrics metrics(font);
    // Precomposed syllables, the same in conjoining jamo (three code points a syllable), an emoji sequence.
    const QString composed = QString::fromUtf8("한국어 음성 인식을 지원하지 않는다");
    // Decomposed, "한" grows from one code unit to three, so a cut after the first or second would
    // split the syllable.
    const QString jamo = composed.normalized(QString::NormalizationForm_D);
    // The emoji is three surrogate pairs and two joiners, eight code units forming one cluster. It
    // starts at offset 3, so a cut may fall at 3 or 11 but nowhere between.
    const QString family = QString::fromUtf8("가족 👨‍👩‍👧 사진 설명입니다");
    for (const QString& text : {composed, jamo, family}) {
        const int full = metrics.horizontalAdvance(text);
        // A width exactly equal to the text's advance counts as fitting, and nothing is cut.
        EXPECT_EQ(dravik::elideAtGrapheme(text, metrics, full), text);
        // Every width here is below the full advance, so each result must be shortened; steps of
        // three pixels move the cut through the text.
        for (int width = 12; width < full; width += 3) {
            const QString shown = dravik::elideAtGrapheme(text, metrics, width);
            ASSERT_TRUE(shown == QStringLiteral("…") || cutBetweenCharacters(text, shown))
                << width << ": " << shown.toStdString();
            // A lone "…" is exempt from the width limit, since at the narrowest widths even the
            // ellipsis may not fit.
            EXPECT_TRUE(shown == QStringLiteral("…") || metrics.horizontalAdvance(shown) <= width) << width;
        }
    }
}

// A wrapped line takes the width of its card; before, it wrapped at its own narrow size hint.
TEST_F(ScreensWhole, WrappedSymbolLinesUseTheWholeWidth) {
    QWidget card;
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(0, 0, 0, 0);
    auto* line =
        new dravik::SymbolLabel(QString::fromUtf8("점심시간에 몰리는 예약 전화를 놓치지 않고, 통화 내용을 "
                                                  "받아 적어 차트에 옮기는 일을 줄이고 싶어요"),
                                std::string("minus"), dravik::Theme::font(dravik::TextStyle::callout),
                                dravik::Theme::label(), dravik::Theme::secondaryLabel());
    line->setWrapping();
    column->addWidget(line);
    // The stretch takes the spare height. Otherwise the line could be given all 300 pixels, and
    // the height check at the end would prove nothing.
    column->addStretch(1);
    card.resize(420, 300);
    card.show();
    QApplication::processEvents();
    QLabel* text = line->textLabel();
    ASSERT_TRUE(text->wordWrap());
    // The icon and 6 pixels beside it are not available to the text. With an icon 14 wide, the
    // text must get at least 420 - 20 - 2 = 398.
    const int symbolSide = line->iconLabel()->width() + 6;
    EXPECT_GE(text->width(), 420 - symbolSide - 2);
    // Two lines at most at that width, and the label tall enough for all of them.
    const QRect needed =
        text->fontMetrics().boundingRect(QRect(0, 0, text->width(), 10000), Qt::TextWordWrap, text->text());
    // With a line spacing of 20 the limit is 42, so a third line would exceed it.
    EXPECT_LE(needed.height(), 2 * text->fontMetrics().lineSpacing() + 2);
    // A label lower than its wrapped text would clip the last line.
    EXPECT_GE(text->height(), needed.height());
}

TEST_F(ScreensWhole, TheGalleryHoldsTheUpdateScreensTheAboutWindowTheBannerAndTheDemoBars) {
    quarntest::TempDir folder;
    // The gallery is a separate executable in the build tree and must be built before this test
    // runs.
    auto gallery = std::filesystem::path(QUARN_BINARY_DIR) / "Dravik" / "dravik-gallery";
    // The offscreen platform needs no display, and a scale factor of 1 keeps picture pixels equal
    // to layout pixels, which the exact width below depends on.
    auto result = quarntest::runProgram(gallery, {"--out", (folder / "g").string()},
                                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_SCALE_FACTOR", "1"}});
    // A failed run stops here with the program's own error output instead of a failure for each
    // picture.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // These are file names without ".png", so renaming a piece in the gallery means renaming it
    // here too.
    for (const char* piece : {
             "update-band-needs-newer-os",
             "update-band-awaiting-track",
             "update-band-downloading",
             "update-band-installing",
             "update-band-deferred-manual",
             "update-band-deferred-automatic",
             "update-band-failed",
             "update-overlay-deferred",
             "update-overlay-regressed",
             "update-overlay-acknowledged",
             "update-track-menu-public",
             "update-track-menu-beta",
             "update-track-menu-branch",
             "about-release",
             "about-beta",
             "about-branch",
             "about-branch-no-description",
             "lease-banner",
             "state-banner",
             "demo-start",
             "demo-start-header",
             "demo-start-steps",
             "demo-start-controls",
             "demo-start-notes",
             "demo-working",
             "demo-working-header",
             "demo-failed",
             "demo-failed-controls",
             "demo-failed-notes",
             "demo-finished",
             "demo-finished-controls",
         }) {
        QImage picture(QString::fromStdString((folder / "g" / (std::string(piece) + ".png")).string()));
        // A missing or undecodable file gives a null image, whose height is 0. These checks do not
        // stop the loop, so one run names every bad piece.
        EXPECT_FALSE(picture.isNull()) << piece;
        EXPECT_GT(picture.height(), 10) << piece;
    }
    QImage window(QString::fromStdString((folder / "g" / "demo-working.png").string()));
    EXPECT_EQ(window.width(), 1440);
}
