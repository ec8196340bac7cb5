// A picture dropped on a run's screen: decoded off the main thread, refused unless it is a real picture.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "QuarnAI/Image/ImageHelpers.h"
#include "VelCore/Flows/DroppedImage.h"
#include "VelCore/Flows/OCRFlow.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "common/TempDir.h"

namespace {

// The hub points at a local port with no server started for it, since decoding and handing over a
// picture ask no model. std::get throws if the scenario holds another kind of configuration.
std::shared_ptr<vel::OCRRun> makeRun() {
    reconciletest::ensureMainQueue();
    const vel::Scenario found = reconciletest::scenario("sales-ocr");
    vel::RunContext context;
    context.hub = reconciletest::hubAt("http://127.0.0.1:9");
    return std::make_shared<vel::OCRRun>(found, std::get<vel::OCRConfig>(found.config.storage()), context);
}

TEST(DroppedImage, OnlyRegularPicturesWithinTheLimitsDecode) {
    quarntest::TempDir folder;
    const auto picture = folder.path() / "사진.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(40, 30, 0xff0000ff), picture);
    // Plain text under a .png name, so the refusal has to come from the contents and not from the
    // extension.
    std::ofstream(folder.path() / "memo.png") << "그냥 글입니다";
    // A whole PNG header that claims 100,000 × 100,000 pixels.
    const char huge[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x86\xa0\x00\x01"
        "\x86\xa0\x08\x06\x00\x00\x00\xa8\x52\x0b\xc8";
    // The header holds zero bytes, so it is written by length, less the NUL that ends the literal;
    // binary mode keeps its newline bytes as they are.
    std::ofstream(folder.path() / "huge.png", std::ios::binary).write(huge, sizeof huge - 1);

    const auto decoded = vel::decodeDroppedImage(picture);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 40);
    EXPECT_EQ(decoded->height, 30);
    // The empty name leaves the folder itself as the path, which covers a path that is not a
    // regular file.
    for (const char* refused : {"memo.png", "huge.png", "없는.png", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(vel::decodeDroppedImage(folder.path() / refused), nullptr);
    }
}

TEST(DroppedImage, ReachesTheRunOnTheMainQueue) {
    quarntest::TempDir folder;
    const auto file = folder.path() / "scan.png";
    quarn::OCREngine::writePNG(*quarn::Image::filled(64, 48), file);
    auto run = makeRun();
    std::promise<bool> landed;
    vel::loadDroppedImage(run, file, [&](vel::DemoRun& target, std::shared_ptr<const quarn::Image> picture) {
        const bool onMain = target.state().queue().isMainThread();
        static_cast<vel::OCRRun&>(target).setCustom(std::move(picture));
        landed.set_value(onMain);
    });
    // Taking the future after the load has started is fine, as the promise keeps a value set
    // earlier.
    auto result = landed.get_future();
    // The bounded wait turns a callback that never comes into a failure instead of a hang.
    ASSERT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    // The run is read on its own queue. ASSERT_TRUE leaves just this lambda, which is enough to
    // keep the next line from dereferencing a null picture.
    dynamic_cast<quarn::ThreadMainQueue&>(quarn::MainQueue::shared()).sync([&] {
        ASSERT_TRUE(run->custom().get());
        EXPECT_EQ(run->custom().get()->width, 64);
        EXPECT_EQ(run->question().get(), "이 문서는 무슨 문서인가요?");
    });
}

} // namespace
