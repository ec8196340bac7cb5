#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelPackage.h"
#include "VelCore/Run/RunState.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace dravik {

class AppModel;
class Pill;

// The demo window's header: the flow's symbol on the tint, the package, the scenario's title and
// subtitle, and three rows of pills: where the work happens (and whether the network is there), the
// engines the run has used so far, and the package's principles. Main thread.
class DemoHeader : public QWidget {
  public:
    static constexpr const char* onDevice = "이 컴퓨터 안에서 처리";
    static constexpr const char* onlineText = "인터넷 연결됨 · 이 시연은 쓰지 않음";
    static constexpr const char* offlineText = "인터넷 없이 동작 중";

    DemoHeader(const AppModel& model, const vel::Scenario& scenario,
               const std::optional<vel::VelPackage>& package, std::shared_ptr<vel::RunState> state,
               QColor tint, QWidget* parent = nullptr);

    // The network pill and the engine pills, in order.
    Pill* networkPill() const { return network_; }
    std::vector<Pill*> enginePills() const;
    std::vector<Pill*> principlePills() const { return principles_; }
    // Null without a package.
    QLabel* packageLabel() const { return package_; }
    QLabel* subtitleLabel() const { return subtitle_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showEngines();
    void shareWidth();

    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    Pill* network_ = nullptr;
    QLabel* package_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* badge_ = nullptr;
    QVBoxLayout* pills_ = nullptr;
    QHBoxLayout* engines_ = nullptr;
    std::vector<Pill*> principles_;
};

} // namespace dravik
