#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace dravik {

// The incoming call: a pulsing green phone badge, "전화가 왔어요" over the caller's number, and that the
// AI is getting ready. The pulse starts when the card comes on screen; without animations the badge
// stands at its large scale. Main thread.
class RingingCard : public QWidget {
  public:
    RingingCard(QColor tint, QString number, QWidget* parent = nullptr);

    // The badge's scale now.
    double scale() const { return scale_; }
    bool isOn() const { return on_; }
    QVariantAnimation* pulse() const { return pulse_; }

    static constexpr int badgeSize = 72;
    static constexpr int symbolSize = 34;
    static constexpr int spacing = 16;
    static constexpr int padding = 20;
    static constexpr double cornerRadius = 16;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void setScale(double scale);

    QWidget* badge_;
    QVariantAnimation* pulse_;
    double scale_;
    bool on_ = false;
};

} // namespace dravik
