// The Video4Linux camera on folders of our own making, and on this machine's camera when it has one.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include "Dravik/UI/Camera/V4L2CameraBackend.h"
#include "common/TempDir.h"

namespace {

using dravik::V4L2CameraBackend;
using Failure = dravik::CameraBackend::Failure;
namespace fs = std::filesystem;

// What a backend on `folder` reports first: a failure, or a frame (then nothing).
std::optional<Failure> firstReport(const fs::path& folder, bool* sawFrame = nullptr) {
    // Declared before the promise, so it outlives it; the explicit stop() further down is what
    // ends the callbacks while the promise still exists.
    V4L2CameraBackend backend(folder);
    std::promise<std::optional<Failure>> report;
    auto reported = report.get_future();
    // A camera goes on sending frames after the first, and a second set_value on a promise throws.
    // The flag lets just the first report through, whichever of the two callbacks it comes from.
    auto once = std::make_shared<std::once_flag>();
    dravik::CameraBackend::Events events;
    events.unavailable = [&, once](Failure failure) {
        std::call_once(*once, [&] { report.set_value(failure); });
    };
    events.frame = [&, once](std::shared_ptr<const quarn::Image>) {
        std::call_once(*once, [&] { report.set_value(std::nullopt); });
    };
    backend.start(std::move(events));
    // The wait is bounded so that a backend that never reports fails the test instead of hanging
    // it.
    const bool answered = reported.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Both callbacks hold references to the locals of this function, so the backend has to be
    // stopped before any return.
    backend.stop();
    EXPECT_TRUE(answered) << "no report from " << folder;
    if (!answered) return std::nullopt;
    const auto failure = reported.get();
    // Left untouched on a timeout, which also returns nullopt: a caller that starts with false can
    // tell "a frame came" from "nothing came".
    if (sawFrame) *sawFrame = !failure;
    return failure;
}

// A node named like a camera that this user cannot open: a file without permissions for a user, a
// read-only kernel attribute for root (its owner refuses writers whatever their rights).
bool makeForbiddenNode(const fs::path& node) {
    // Root passes permission bits, so a file with mode none refuses ordinary users only.
    if (::geteuid() != 0) {
        quarntest::writeFile(node, "");
        fs::permissions(node, fs::perms::none);
        return true;
    }
    const fs::path attribute = "/sys/kernel/uevent_seqnum";
    // Tries the open here first, since the attribute may be absent or behave differently on this
    // system.
    const int fd = ::open(attribute.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // errno is read only when the open failed, so the close() above cannot have changed it. Just
    // EACCES counts as a refusal; a missing attribute (ENOENT), for example, returns false and the
    // caller skips its test.
    if (fd >= 0 || errno != EACCES) return false;
    fs::create_symlink(attribute, node);
    return true;
}

TEST(V4L2CameraBackend, FoldersWithoutACaptureDeviceHaveNoDevice) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"empty folder", [](const fs::path&) {}},
        {"missing folder", [](const fs::path& folder) { fs::remove(folder); }},
        {"a regular file", [](const fs::path& folder) { quarntest::writeFile(folder / "video0", "frames"); }},
        {"a device that does not capture",
         [](const fs::path& folder) { fs::create_symlink("/dev/null", folder / "video0"); }},
        {"a folder", [](const fs::path& folder) { fs::create_directory(folder / "video0"); }},
        {"names that only look alike",
         [](const fs::path& folder) {
             fs::create_symlink("/dev/null", folder / "video");
             fs::create_symlink("/dev/null", folder / "video0x");
             fs::create_symlink("/dev/null", folder / "videox");
         }},
    };
    for (const Case& test : cases) {
        quarntest::TempDir folder;
        // Each case gets a fresh folder and may change the folder itself: "missing folder" removes
        // it before the backend looks.
        test.make(folder.path());
        EXPECT_EQ(firstReport(folder.path()), Failure::noDevice) << test.name;
    }
}

TEST(V4L2CameraBackend, ANodeThisUserCannotOpenIsNotPermitted) {
    quarntest::TempDir folder;
    if (!makeForbiddenNode(folder / "video0")) GTEST_SKIP() << "no node here refuses this user";
    // A second node that opens but does not capture. Alone it would give noDevice, as in the test
    // above; next to a refused node the refusal has to be the answer.
    fs::create_symlink("/dev/null", folder / "video1");
    EXPECT_EQ(firstReport(folder.path()), Failure::notPermitted);
}

TEST(V4L2CameraBackend, StopWithoutStartAndTwiceIsHarmless) {
    V4L2CameraBackend backend(fs::path("/nonexistent"));
    backend.stop();
    // Default Events carry no handlers of the test's own, and the folder does not exist, so the
    // backend has a failure to report and nobody to take it.
    backend.start({});
    backend.stop();
    backend.stop();
    EXPECT_EQ(backend.latest(), nullptr);
}

TEST(V4L2CameraBackend, ThisMachinesCameraGivesAFrameOrSaysWhyNot) {
    // With an error code the iterator's constructor does not throw: a /dev that cannot be listed
    // leaves the loop empty and the test is skipped.
    std::error_code error;
    bool any = false;
    for (const auto& entry : fs::directory_iterator("/dev", error))
        any |= entry.path().filename().string().starts_with("video");
    if (!any) GTEST_SKIP() << "this machine has no /dev/video*";
    bool sawFrame = false;
    const auto failure = firstReport("/dev", &sawFrame);
    // A frame and a failure are both good answers, since the camera may be busy or closed to this
    // user. Only silence fails: then sawFrame is still false and failure is empty.
    EXPECT_TRUE(sawFrame || failure.has_value());
}

} // namespace
