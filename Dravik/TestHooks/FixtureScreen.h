#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

class QLabel;

namespace dravik {

class BoxedImage;
class FixtureRun;
class StreamText;

// The screen of the fixture scenarios: a status line, the run's streamed text and a picture with one
// box. Registered for both fixture run types; test-hook builds only. Main thread.
class FixtureScreen : public QWidget {
  public:
    FixtureScreen(std::shared_ptr<FixtureRun> run, QColor tint, QWidget* parent = nullptr);

    QLabel* status() const { return status_; }
    StreamText* text() const { return text_; }
    // The picture; the presenter zoom can make it a zoom target.
    BoxedImage* picture() const { return picture_; }
    const std::shared_ptr<FixtureRun>& run() const { return run_; }

  private:
    void showStatus();

    std::shared_ptr<FixtureRun> run_;
    QColor tint_;
    QLabel* status_;
    StreamText* text_;
    BoxedImage* picture_;
};

} // namespace dravik
