#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "Dravik/UI/Camera/CameraBackend.h"
#include "QuarnSupport/Subscription.h"

class QPushButton;
class QStackedWidget;

namespace dravik {

class CameraModel;
class CameraPreview;
class UnavailableView;

// The window-modal sheet that takes a photo: the live preview, or a message when the camera cannot be
// used, with "취소" and the shutter "찍기". Main thread.
class CameraSheet : public QDialog {
  public:
    using OnSnap = std::function<void(std::shared_ptr<const quarn::Image>)>;
    using MakeBackend = std::function<std::unique_ptr<CameraBackend>()>;

    static constexpr int previewWidth = 800;
    static constexpr int previewHeight = 450;

    // Each showing makes a new camera model; closing stops streaming. onSnap gets the latest frame when
    // the shutter is pressed; the sheet does not close itself: its owner closes it in onSnap.
    explicit CameraSheet(OnSnap onSnap, QWidget* parent = nullptr);
    // The same on backends of the caller's making, one a showing.
    CameraSheet(OnSnap onSnap, MakeBackend makeBackend, QWidget* parent = nullptr);
    ~CameraSheet() override;

    // The model of the present showing; null while the sheet is hidden.
    CameraModel* model() const { return model_.get(); }
    CameraPreview* preview() const { return preview_; }
    UnavailableView* unavailableView() const { return unavailable_; }
    // Whether the message stands in place of the preview.
    bool showsUnavailable() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* shutterButton() const { return shutter_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void beginShowing();
    void endShowing();
    void snap();

    OnSnap onSnap_;
    MakeBackend makeBackend_;
    std::unique_ptr<CameraModel> model_;
    quarn::Subscription deniedWatch_;
    quarn::Subscription latestWatch_;

    QStackedWidget* stack_;
    CameraPreview* preview_;
    UnavailableView* unavailable_;
    QPushButton* cancel_;
    QPushButton* shutter_;
};

} // namespace dravik
