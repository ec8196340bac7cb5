#pragma once

#include <QAbstractButton>
#include <QColor>

#include "VelCore/Catalog/VelPackage.h"

class QLabel;

namespace dravik {

class ClampedText;

// The home page's card of one package: its icon, how many of its scenarios are ready, its title, its pitch
// (three lines at most) and, with a source, "블로그 사례 기반". The whole card is one plain button. Main
// thread.
class PackageCard : public QAbstractButton {
  public:
    static constexpr int minimumHeight = 170;

    // `total`: the package's scenarios that can run here.
    PackageCard(vel::VelPackage package, int readyCount, int total, QWidget* parent = nullptr);

    void setReadyCount(int ready, int total);
    const vel::VelPackage& package() const { return package_; }
    QString countText() const;
    ClampedText* pitch() const { return pitch_; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    vel::VelPackage package_;
    QColor tint_;
    QLabel* count_;
    ClampedText* pitch_;
};

} // namespace dravik
