/*
 * Checks the two halves of showing pictures: BoxedImage, which fits a picture into a widget and
 * draws labelled frames over it, and ImageBox, which loads files through a cache shared by the
 * whole process. The cache tests follow a file from its path and version to a decoded picture,
 * directly or by a worker thread, and look at what is kept, dropped or refused. Because the cache
 * is shared, the fixture empties it around each test, and the counts start from zero.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ComponentsTestSupport.h"
#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/Model/App/AppServices.h"
#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "QuarnSupport/MainQueue.h"
#include "common/ClaimingPNG.h"
#include "common/TempDir.h"

using dravik::BoxedImage;
using dravik::ImageBox;

namespace {

class ImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        apptest::application();
        // Pictures left by an earlier test would otherwise change cachedCount() here.
        ImageBox::clear();
    }
    void TearDown() override { ImageBox::clear(); }
};

void setPictureModified(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The highest resident size the process has reached so far, which Linux gives in kilobytes. It
// never falls, so a difference of two readings shows a new peak in between, even if the memory was
// freed again.
long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST_F(ImagesTest, BoxesOverAFittedPicture) {
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QColor orange(242, 140, 0);
    BoxedImage boxed(picture, {{QRectF(0.5, 0.5, 0.25, 0.25), orange, "컵"}});
    boxed.resize(800, 300);
    // The smaller scale wins: 800/400 = 2, 300/200 = 1.5. At 1.5 the picture is 600 by 300, and
    // the 200 points left over are split into 100 on each side.
    EXPECT_EQ(boxed.shownImageRect(), QRectF(100, 0, 600, 300));
    // Box fractions refer to the shown picture, not the widget: x = 100 + 0.5 × 600 = 400, y = 0.5
    // × 300 = 150, and a quarter of each side gives 150 by 75.
    EXPECT_EQ(boxed.frameRect(0), QRectF(400, 150, 150, 75));
    // There is one box, so index 1 is past the end and gives an empty rectangle.
    EXPECT_EQ(boxed.frameRect(1), QRectF());
    EXPECT_EQ(BoxedImage::fitted(QSizeF(400, 200), QRectF(0, 0, 300, 300)), QRectF(0, 75, 300, 150));

    QImage drawn(800, 300, QImage::Format_ARGB32_Premultiplied);
    // A transparent ground, so that alpha 0 afterwards means nothing was drawn there.
    drawn.fill(Qt::transparent);
    boxed.render(&drawn);
    // The border inside the frame, the label's ground raised above it, nothing beside the picture and
    // the picture's corners rounded off.
    EXPECT_EQ(drawn.pixelColor(401, 200), orange);
    EXPECT_EQ(drawn.pixelColor(402, 150 - BoxedImage::labelRaise + 1), orange);
    // Inside the frame, which covers x 400 to 550 and y 150 to 225, the picture shows through:
    // only the border is coloured.
    EXPECT_EQ(drawn.pixelColor(450, 200), QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(50, 150).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(100, 0).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(110, 10), QColor(Qt::white));
}

TEST_F(ImagesTest, LoadsEachVersionOfAFileOnce) {
    // No path and an empty path both mean "no picture" and are no error.
    EXPECT_FALSE(ImageBox::load(std::nullopt));
    EXPECT_FALSE(ImageBox::load(std::filesystem::path()));

    auto fixture = ImageBox::load(dravik::fixtures::picture(componenttest::fixtures()));
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->size(), QSize(400, 200));
    auto again = ImageBox::load(dravik::fixtures::picture(componenttest::fixtures()));
    ASSERT_TRUE(again);
    // From the cache: the very same pixels.
    EXPECT_EQ(again->cacheKey(), fixture->cacheKey());
    EXPECT_EQ(ImageBox::cachedCount(), 1);

    quarntest::TempDir folder;
    const auto file = folder / "사진.png";
    quarntest::writeFile(file, componenttest::pngOf({8, 8}, Qt::red));
    // The time is set by hand, so the version does not depend on how fast the test runs.
    setPictureModified(file, 1'700'000'000, 100'000'000);
    EXPECT_EQ(ImageBox::load(file)->pixelColor(0, 0), QColor(Qt::red));
    // Rewritten within the same second: the new picture.
    quarntest::writeFile(file, componenttest::pngOf({8, 8}, Qt::blue));
    setPictureModified(file, 1'700'000'000, 600'000'000);
    EXPECT_EQ(ImageBox::load(file)->pixelColor(0, 0), QColor(Qt::blue));
    // The same time to the nanosecond, another size.
    quarntest::writeFile(file, componenttest::pngOf({9, 8}, Qt::green));
    setPictureModified(file, 1'700'000'000, 600'000'000);
    EXPECT_EQ(ImageBox::load(file)->size(), QSize(9, 8));

    ImageBox::clear();
    EXPECT_EQ(ImageBox::cachedCount(), 0);
}

namespace {
// A pressure source whose events the test sends.
class SentPressure final : public dravik::PressureSource {
  public:
    void start(std::function<void()> onEvent) override { onEvent_ = std::move(onEvent); }
    Level level() const override { return level_; }
    // The level is stored before the event goes out, because the receiver asks level() from inside
    // its handler. start() has to come first: calling an empty std::function throws.
    void send(Level level) {
        level_ = level;
        onEvent_();
    }

  private:
    std::function<void()> onEvent_;
    Level level_ = Level::normal;
};
} // namespace

TEST_F(ImagesTest, AMemoryWarningEmptiesTheCacheBeforeTheModelHearsIt) {
    auto sent = std::make_shared<SentPressure>();
    auto source = ImageBox::clearingOnWarning(sent);
    // Each entry is taken inside the handler, so the count is the state of the cache at the moment
    // the event arrives, not after send() returns.
    std::vector<std::pair<dravik::PressureSource::Level, int>> heard;
    source->start([&] { heard.emplace_back(source->level(), ImageBox::cachedCount()); });
    const auto picture = dravik::fixtures::picture(componenttest::fixtures());
    using Level = dravik::PressureSource::Level;
    for (Level level : {Level::normal, Level::warning, Level::critical}) {
        // Loaded anew each round, since a warning empties the cache. One picture is there before
        // each event: a normal level leaves it (1), the other two find it gone (0).
        ASSERT_TRUE(ImageBox::load(picture));
        sent->send(level);
    }
    const std::vector<std::pair<Level, int>> expected = {
        {Level::normal, 1}, {Level::warning, 0}, {Level::critical, 0}};
    EXPECT_EQ(heard, expected);
}

TEST_F(ImagesTest, AFailedLoadIsNotRemembered) {
    quarntest::TempDir folder;
    const auto file = folder / "broken.png";
    quarntest::writeFile(file, "이건 그림이 아니다");
    setPictureModified(file, 1'700'000'000, 0);
    EXPECT_FALSE(ImageBox::load(file));
    EXPECT_EQ(ImageBox::cachedCount(), 0);
    // The same version, now a picture: tried again.
    quarntest::writeFile(file, componenttest::pngOf({4, 4}, Qt::red));
    EXPECT_TRUE(ImageBox::load(file));

    // A truncated picture, a folder, a FIFO and a missing file are nothing too; none blocks.
    const std::string png = componenttest::pngOf({64, 64}, Qt::red);
    // The first half keeps a valid start of a PNG, so the failure comes from the missing picture
    // data and not from an unknown format.
    quarntest::writeFile(folder / "half.png", png.substr(0, png.size() / 2));
    std::filesystem::create_directory(folder / "folder.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    for (const char* name : {"half.png", "folder.png", "pipe.png", "missing.png"})
        EXPECT_FALSE(ImageBox::load(folder / name)) << name;
    // The one entry is broken.png, loaded after it became a picture; none of the four names added
    // anything.
    EXPECT_EQ(ImageBox::cachedCount(), 1);
}

TEST_F(ImagesTest, AtMostEightyPictures) {
    quarntest::TempDir folder;
    const std::string png = componenttest::pngOf({2, 2}, Qt::red);
    // The bytes are the same in all 81 files, but the path is part of the cache key, so each file
    // is an entry of its own and the last goes beyond eighty.
    for (int i = 0; i < 81; ++i) {
        const auto file = folder / (std::to_string(i) + ".png");
        quarntest::writeFile(file, png);
        ASSERT_TRUE(ImageBox::load(file)) << i;
    }
    EXPECT_LE(ImageBox::cachedCount(), ImageBox::capacity);
    // Making room may drop pictures, but must not leave the cache empty after a successful load.
    EXPECT_GT(ImageBox::cachedCount(), 0);
}

TEST_F(ImagesTest, PicturesClaimingTooManyPixelsAreNotDecoded) {
    quarntest::TempDir folder;
    const long before = peakKilobytes();
    // Large in different ways: both sides huge, 108 million pixels in an ordinary shape, a single
    // row of about two billion, and a square of 400 million. At 4 bytes a pixel even the second
    // would take 432 MB.
    for (auto [width, height] : std::vector<std::pair<uint32_t, uint32_t>>{
             {100'000, 100'000}, {12'000, 9'000}, {0x7fffffff, 1}, {20'000, 20'000}}) {
        const auto file = folder / (std::to_string(width) + "x" + std::to_string(height) + ".png");
        quarntest::writeFile(file, quarntest::claimingPNG(width, height));
        EXPECT_FALSE(ImageBox::load(file)) << file;
    }
    // Not even the first row of such a picture was allocated.
    EXPECT_LT(peakKilobytes() - before, 64 * 1024);
    EXPECT_EQ(ImageBox::cachedCount(), 0);

    // A vector drawing names no pixel size of its own.
    quarntest::writeFile(folder / "drawing.svg",
                         R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"></svg>)");
    EXPECT_FALSE(ImageBox::load(folder / "drawing.svg"));
}

TEST_F(ImagesTest, LoadsLaterOnAWorkerIntoTheCacheAndAtOnceFromIt) {
    // The process has one shared main queue, so it is installed only if no other test has done so,
    // and kept in a static to outlive this test.
    static auto queue = quarn::MainQueue::hasShared() ? nullptr : dravik::QtMainQueue::install();
    // What each load handed over, in the order they were asked for.
    std::vector<std::optional<std::optional<QImage>>> got(4);
    // The outer optional tells whether an answer came, the inner one whether it holds a picture.
    // An empty slot is thus "still waiting", while a slot holding nullopt is "answered: nothing to
    // show". The vector keeps its four slots, so the captured reference and index stay valid.
    auto receiver = [&got](size_t slot) {
        return [&got, slot](std::optional<QImage> image) { got[slot] = std::move(image); };
    };

    // Nothing to load: the answer comes before the call returns.
    ImageBox::loadLater(std::nullopt, receiver(0));
    ASSERT_TRUE(got[0]);
    EXPECT_FALSE(*got[0]);

    quarntest::TempDir folder;
    const auto file = folder / "사진.png";
    quarntest::writeFile(file, componenttest::pngOf({8, 8}, Qt::red));
    const auto notAPicture = folder / "메모.png";
    quarntest::writeFile(notAPicture, "그림이 아닌 글");
    ImageBox::loadLater(file, receiver(1));
    ImageBox::loadLater(notAPicture, receiver(2));
    // Decoded off the main thread: the screen that asked is not held up.
    EXPECT_FALSE(got[1]);
    EXPECT_FALSE(got[2]);
    // The test waits for both answers, as the two loads may finish in either order.
    ASSERT_TRUE(apptest::spinUntil([&] { return got[1] && got[2]; }));
    ASSERT_TRUE(*got[1]);
    EXPECT_EQ((*got[1])->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(*got[2]);
    // Only the picture is kept, and a second screen gets the very same pixels at once.
    EXPECT_EQ(ImageBox::cachedCount(), 1);
    ImageBox::loadLater(file, receiver(3));
    // Checked without waiting: a cached picture is handed over before loadLater returns.
    ASSERT_TRUE(got[3] && *got[3]);
    EXPECT_EQ((*got[3])->cacheKey(), (*got[1])->cacheKey());
    // load() and loadLater() share one cache: an equal cacheKey means the same image data, not a
    // second decode.
    EXPECT_EQ(ImageBox::load(file)->cacheKey(), (*got[1])->cacheKey());
}
