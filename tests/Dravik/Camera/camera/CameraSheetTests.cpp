// The camera sheet offscreen, on scripted cameras and on a device folder without a camera.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Camera/CameraModel.h"
#include "Dravik/UI/Camera/CameraPreview.h"
#include "Dravik/UI/Camera/CameraSheet.h"
#include "Dravik/UI/Camera/V4L2CameraBackend.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "FakeCameraBackend.h"
#include "common/TempDir.h"

namespace {

using cameratest::FakeCamera;
using cameratest::FakeCameraBackend;
using cameratest::Frame;
using cameratest::frameOf;
using dravik::CameraSheet;

// Drives the camera sheet as a user would, by showing it, clicking its buttons and grabbing the
// painted preview. Each sheet gets two callbacks: one receives the snapped frame, the other
// supplies a backend for a showing. Tests spin the event loop until a frame or the unavailable
// message arrives, then check the widgets and the scripted camera. The Qt application and its main
// queue have to exist before any sheet is built, so the fixture sets them up first.
void ensureApplication() {
    // The static initialiser runs once per process, however many tests call this. The application
    // is made before the queue, and the inner static keeps the queue installed until exit.
    static bool made = [] {
        apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        return true;
    }();
    (void)made;
}

// Holds the scripts, the count of those used and the frames handed over. The sheet's callbacks
// point back into this object, so a sheet must not outlive the fixture; sheets local to a test
// body are gone in time.
class CameraSheetTest : public testing::Test {
  protected:
    void SetUp() override { ensureApplication(); }

    // A sheet whose every showing gets the next scripted camera.
    std::unique_ptr<CameraSheet> makeSheet(std::vector<std::shared_ptr<FakeCamera>> showings) {
        // Replaces the scripts but leaves `made` where it is, so a second call within one test
        // would begin partway through the new list.
        cameras = std::move(showings);
        auto sheet =
            std::make_unique<CameraSheet>([this](Frame frame) { snapped.push_back(std::move(frame)); },
                                          [this]() -> std::unique_ptr<dravik::CameraBackend> {
                                              // Once the scripts run out, a further showing gets
                                              // no backend at all.
                                              if (made >= cameras.size()) return nullptr;
                                              return std::make_unique<FakeCameraBackend>(cameras[made++]);
                                          });
        return sheet;
    }

    static bool streaming(const FakeCamera& camera) {
        // Locking changes the mutex, hence the cast on a camera that is otherwise only read.
        std::lock_guard lock(const_cast<FakeCamera&>(camera).mutex);
        return camera.streaming;
    }

    std::vector<std::shared_ptr<FakeCamera>> cameras;
    size_t made = 0;
    std::vector<Frame> snapped;
};

std::shared_ptr<FakeCamera> deniedCamera() {
    auto camera = std::make_shared<FakeCamera>();
    camera->failure = dravik::CameraBackend::Failure::noDevice;
    return camera;
}

std::shared_ptr<FakeCamera> cameraWith(std::vector<Frame> frames) {
    auto camera = std::make_shared<FakeCamera>();
    camera->frames = std::move(frames);
    return camera;
}

void expectTheMessage(CameraSheet& sheet) {
    // A failed ASSERT leaves this helper only; the calling test carries on after it.
    ASSERT_TRUE(apptest::spinUntil([&] { return sheet.showsUnavailable(); }));
    EXPECT_EQ(sheet.unavailableView()->title(), "카메라를 쓸 수 없어요");
    EXPECT_EQ(sheet.unavailableView()->description(),
              "카메라를 연결하고, 이 사용자가 카메라 장치(/dev/video*)를 열 수 있게 해 주세요");
    EXPECT_EQ(sheet.unavailableView()->property("symbol").toString(), "camera.badge.ellipsis");
}

TEST_F(CameraSheetTest, AFolderWithoutACameraShowsTheMessageAndTheShutterDoesNothing) {
    // An empty folder stands in for the device directory, so the real backend runs but finds no
    // camera whatever the machine has attached. Declared before the sheet, it is removed after the
    // sheet is gone.
    quarntest::TempDir devices;
    std::vector<Frame> taken;
    CameraSheet sheet([&](Frame frame) { taken.push_back(frame); },
                      [&] { return std::make_unique<dravik::V4L2CameraBackend>(devices.path()); });
    sheet.show();
    expectTheMessage(sheet);
    // No frame has arrived, so there is nothing to hand over and the callback must stay silent.
    sheet.shutterButton()->click();
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(sheet.isVisible()) << "the sheet never closes itself";
}

TEST_F(CameraSheetTest, TheButtonsAreCancelAndTheShutter) {
    auto sheet = makeSheet({deniedCamera()});
    sheet->show();
    EXPECT_EQ(sheet->cancelButton()->text(), "취소");
    EXPECT_EQ(sheet->shutterButton()->text(), "찍기");
    EXPECT_EQ(sheet->shutterButton()->property("symbol").toString(), "camera.shutter.button");
    // Compares the edges of the two buttons: cancel must end before the shutter begins, without
    // overlap.
    EXPECT_LT(sheet->cancelButton()->geometry().right(), sheet->shutterButton()->geometry().left());
    EXPECT_EQ(sheet->preview()->parentWidget()->size(),
              QSize(CameraSheet::previewWidth, CameraSheet::previewHeight));
}

TEST_F(CameraSheetTest, FramesArePaintedFittedOnBlackAndTheShutterHandsOverTheLatest) {
    // 4:3 frames in a 16:9 preview: black bars left and right.
    auto camera = cameraWith({frameOf(400, 300, 0x0000ffff), frameOf(400, 300, 0xff0000ff)});
    auto sheet = makeSheet({camera});
    // Clicked before the first show, when no camera has been asked for yet. The result is checked
    // after frames arrive, so a click that was remembered and served late would be caught too.
    sheet->shutterButton()->click();
    sheet->show();
    // The first frame is blue and the last red, so the red centre checked below can't come from an
    // outdated picture.
    ASSERT_TRUE(apptest::spinUntil([&] { return sheet->preview()->frame() == camera->frames.back(); }));
    EXPECT_FALSE(sheet->showsUnavailable());
    EXPECT_TRUE(snapped.empty()) << "a shutter before the showing takes nothing";

    const QImage painted = sheet->preview()->grab().toImage();
    ASSERT_EQ(painted.size(), QSize(800, 450));
    // 400×300 scaled by 1.5 fills the height of 450 and is 600 wide, leaving (800 − 600) / 2 = 100
    // on each side. The samples at x = 50 and x = 750 therefore fall in the bars.
    EXPECT_EQ(sheet->preview()->frameRect(), QRectF(100, 0, 600, 450));
    EXPECT_EQ(painted.pixelColor(400, 225), QColor(255, 0, 0));
    EXPECT_EQ(painted.pixelColor(50, 225), QColor(0, 0, 0)) << "letterboxed on black";
    EXPECT_EQ(painted.pixelColor(750, 225), QColor(0, 0, 0));
    EXPECT_NE(painted.pixelColor(0, 0), QColor(0, 0, 0)) << "the corners are rounded off";

    sheet->shutterButton()->click();
    ASSERT_EQ(snapped.size(), 1u);
    EXPECT_EQ(snapped[0], camera->frames.back()) << "the very frame, unchanged";
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(CameraSheetTest, ClosingStopsStreamingAndHandsNothingOver) {
    auto camera = cameraWith({frameOf(64, 48, 0x00ff00ff)});
    // Keeps frames coming, so the stop seen below is caused by closing and not by the script
    // running dry.
    camera->endless = true;
    auto sheet = makeSheet({camera});
    sheet->show();
    ASSERT_TRUE(apptest::spinUntil([&] { return sheet->preview()->frame() != nullptr; }));
    EXPECT_TRUE(streaming(*camera));
    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Checked right after the click with no event processing between, so cancelling must stop the
    // camera and drop the model before it returns.
    EXPECT_FALSE(streaming(*camera));
    EXPECT_EQ(sheet->model(), nullptr);
    EXPECT_TRUE(snapped.empty());
    // Deliveries still on their way reach nobody.
    QCoreApplication::processEvents();
}

TEST_F(CameraSheetTest, TheOwnerClosesAndDeletesTheSheetInOnSnap) {
    auto camera = cameraWith({frameOf(64, 48, 0x00ff00ff)});
    camera->endless = true;
    cameras = {camera};
    CameraSheet* open = nullptr;
    Frame kept;
    // A raw pointer because the callback deletes the sheet from within its own shutter click.
    // Whatever the sheet runs after calling the callback must not touch its members.
    open = new CameraSheet(
        [&](Frame frame) {
            // Taken over before the sheet is deleted, so the frame outlives the sheet that
            // delivered it.
            kept = std::move(frame);
            open->close();
            delete open;
            open = nullptr;
        },
        [&] { return std::make_unique<FakeCameraBackend>(camera); });
    open->show();
    // The model is tested first, since a sheet without a running showing has none.
    ASSERT_TRUE(apptest::spinUntil([&] { return open->model() && open->model()->latest().get(); }));
    open->shutterButton()->click();
    // Null already here means the callback ran inside the click and wasn't queued for later.
    EXPECT_EQ(open, nullptr);
    EXPECT_NE(kept, nullptr);
    EXPECT_FALSE(streaming(*camera));
}

TEST_F(CameraSheetTest, EachShowingHasANewModel) {
    auto second = cameraWith({frameOf(64, 48, 0x00ff00ff)});
    auto sheet = makeSheet({deniedCamera(), second});
    sheet->show();
    expectTheMessage(*sheet);
    // Ends the first showing; the sheet object stays and is shown again with the second script.
    sheet->reject();
    EXPECT_EQ(sheet->model(), nullptr);
    sheet->show();
    // Read before any events are processed, so show() itself must clear the old message without
    // waiting for the new camera's first frame.
    EXPECT_FALSE(sheet->showsUnavailable()) << "the earlier showing's denial is forgotten";
    ASSERT_TRUE(apptest::spinUntil([&] { return sheet->preview()->frame() == second->frames.back(); }));
    // Two showings took two scripts, so a backend is requested once per showing and not reused.
    EXPECT_EQ(made, 2u);
}

} // namespace
