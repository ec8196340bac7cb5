#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

class QPushButton;

namespace dravik {

class EqualDigitsText;
class LevelMeter;

// The bar shown while a microphone step records: a red "mic.fill", the level meter (LevelMeter; a level
// above 1 draws past the track, over the time), the elapsed time as "m:ss" (Format::clock) with digits of
// equal width, and a red "끝내기" button that calls onStop on every press (the screen removes the bar when
// the step ends). On a rounded rectangle (radius 14) of red at 6 %. Main thread.
class MicBar : public QWidget {
  public:
    MicBar(double level, double seconds, QColor tint, std::function<void()> onStop,
           QWidget* parent = nullptr);

    void setLevel(double level);
    void setSeconds(double seconds);
    LevelMeter* meter() const { return meter_; }
    QString timeText() const;
    QPushButton* stopButton() const { return stop_; }

    static constexpr const char* stopTitle = "끝내기";
    static constexpr int inset = 14;
    static constexpr int spacing = 14;
    static constexpr double cornerRadius = 14;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    std::function<void()> onStop_;
    LevelMeter* meter_;
    EqualDigitsText* time_;
    QPushButton* stop_;
};

} // namespace dravik
