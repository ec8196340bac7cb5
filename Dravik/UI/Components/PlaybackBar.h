#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace dravik {

// The progress of an audio playback: a waveform symbol, a bar and "m:ss / m:ss" with digits of equal
// width. Main thread.
class PlaybackBar : public QWidget {
  public:
    PlaybackBar(double position, double duration, QColor tint, QWidget* parent = nullptr);

    void setPlayback(double position, double duration);
    double position() const { return position_; }
    double duration() const { return duration_; }
    double fraction() const { return fraction(position_, duration_); }
    QString timeText() const { return timeText(position_, duration_); }

    // position ÷ duration, within 0 and 1, when the duration is above 0; else 0.
    static double fraction(double position, double duration);
    static QString timeText(double position, double duration);

    static constexpr int spacing = 10;

  private:
    double position_;
    double duration_;
    QColor tint_;
    // What the bar draws.
    double fractionShown_ = 0;
    QWidget* bar_;
    QWidget* time_;
};

} // namespace dravik
