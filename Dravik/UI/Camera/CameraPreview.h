#pragma once

#include <QWidget>
#include <memory>

#include "QuarnAI/Image/Image.h"

namespace dravik {

// The live camera picture: the latest frame, whole (fitted and letterboxed), on black inside a rounded
// rectangle. It only paints what it is given. Main thread.
class CameraPreview : public QWidget {
  public:
    static constexpr int cornerRadius = 12;

    explicit CameraPreview(QWidget* parent = nullptr);

    void setFrame(std::shared_ptr<const quarn::Image> frame);
    const std::shared_ptr<const quarn::Image>& frame() const { return frame_; }
    // Where the frame is drawn: the largest rectangle of its aspect ratio inside the view, centred; empty
    // without a frame.
    QRectF frameRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<const quarn::Image> frame_;
};

} // namespace dravik
