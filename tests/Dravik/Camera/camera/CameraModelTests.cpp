// The camera model on scripted backends, with the main queue driven by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Dravik/UI/Camera/CameraModel.h"
#include "FakeCameraBackend.h"

namespace {

using cameratest::FakeCamera;
using cameratest::FakeCameraBackend;
using cameratest::Frame;
using cameratest::frameOf;
using Failure = dravik::CameraBackend::Failure;

// Tests the camera model's states (denied, latest frame, stopped) against a scripted camera. A
// test fills in the script, builds a model on it, starts it and then pumps the manual queue until
// the model's published values show the expected result. The script object is shared between
// fixture and backend, so its counters can still be read after the model is gone. Those counters
// are read under the script's mutex.
class CameraModelTest : public testing::Test {
  protected:
    // Uses whatever `camera` points to at the time of the call, so a test that replaces the script
    // must do so before building the model.
    std::unique_ptr<dravik::CameraModel> makeModel() {
        return std::make_unique<dravik::CameraModel>(std::make_unique<FakeCameraBackend>(camera), queue);
    }

    // Runs the queue until `done` holds; gives up after a bound far beyond any loaded machine.
    bool runUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The condition is tested before any work is run, so one that already holds returns at
        // once and leaves queued work pending.
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            // Sleeps only when the queue had nothing to run, giving the backend time to post
            // without spinning the processor.
            if (queue.runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    quarn::ManualMainQueue queue;
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
};

TEST_F(CameraModelTest, ACameraThatCannotBeUsedIsDeniedAndGivesNoFrame) {
    for (Failure failure : {Failure::noDevice, Failure::notPermitted, Failure::noUsableFormat}) {
        camera = std::make_shared<FakeCamera>();
        camera->failure = failure;
        auto model = makeModel();
        // Declared before the subscription that writes to it, so it outlives the callback.
        bool heard = false;
        auto watch = model->denied().subscribe([&](bool denied) { heard = denied; });
        // Denial has to come from starting; a model that has merely been built reports nothing
        // wrong.
        EXPECT_FALSE(model->denied().get());
        model->start();
        ASSERT_TRUE(runUntil([&] { return heard; }));
        EXPECT_TRUE(model->denied().get());
        EXPECT_EQ(model->latest().get(), nullptr);
    }
}

TEST_F(CameraModelTest, AModelWithoutABackendIsDenied) {
    dravik::CameraModel model(nullptr, queue);
    // With no backend the denial is set inside start() itself: the queue is never pumped before
    // the check.
    model.start();
    EXPECT_TRUE(model.denied().get());
}

TEST_F(CameraModelTest, ObserversEndWithTheLatestFrame) {
    camera->frames = {frameOf(8, 6, 0xff0000ff), frameOf(8, 6, 0x00ff00ff), frameOf(8, 6, 0x0000ffff)};
    auto model = makeModel();
    Frame seen;
    auto watch = model->latest().subscribe([&](const Frame& frame) { seen = frame; });
    model->start();
    // Waits for the last frame alone; red and green may be skipped or seen on the way without
    // affecting the result.
    ASSERT_TRUE(runUntil([&] { return seen == camera->frames.back(); }));
    EXPECT_EQ(model->latest().get(), camera->frames.back()) << "the very picture, not a copy";
    EXPECT_FALSE(model->denied().get());
}

TEST_F(CameraModelTest, StopEndsStreamingForGood) {
    camera->frames = {frameOf(8, 6, 0xff0000ff)};
    camera->endless = true;
    auto model = makeModel();
    model->start();
    ASSERT_TRUE(runUntil([&] { return model->latest().get() != nullptr; }));
    model->stop();
    {
        // Nothing is pumped after stop(), so streaming must have ended by the time it returns. The
        // inner scope frees the mutex before start() is called again.
        std::lock_guard lock(camera->mutex);
        EXPECT_FALSE(camera->streaming);
        EXPECT_EQ(camera->stops, 1);
    }
    model->start();
    // Declared after the model, so it is released before the model's destructor runs.
    std::lock_guard lock(camera->mutex);
    EXPECT_EQ(camera->starts, 1) << "a stopped model is not started again";
}

TEST_F(CameraModelTest, DroppingAStreamingModelStopsItsBackend) {
    camera->frames = {frameOf(8, 6, 0xff0000ff)};
    camera->endless = true;
    auto model = makeModel();
    model->start();
    ASSERT_TRUE(runUntil([&] {
        // Locked anew for each check and released before the queue runs, so deliveries aren't held
        // up by the wait.
        std::lock_guard lock(camera->mutex);
        return camera->delivered > 10;
    }));
    model.reset();
    // Deliveries posted before the end find nothing to tell.
    queue.runUntilIdle();
    std::lock_guard lock(camera->mutex);
    EXPECT_FALSE(camera->streaming);
}

} // namespace
