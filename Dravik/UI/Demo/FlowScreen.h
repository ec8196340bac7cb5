#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

#include "VelCore/Run/DemoRun.h"

namespace dravik {

class ScreenRegistry;

// The scenario's own screen in the demo window: the registered screen of the run's exact type, given the
// same run object and the window's tint; any other run gets "이 시나리오 화면이 아직 없어요". Main thread.
class FlowScreen : public QWidget {
  public:
    static constexpr const char* placeholderTitle = "이 시나리오 화면이 아직 없어요";
    static constexpr const char* placeholderSymbol = "hammer";

    FlowScreen(std::shared_ptr<vel::DemoRun> run, QColor tint, const ScreenRegistry& registry,
               QWidget* parent = nullptr);

    // The screen made for the run, or the placeholder.
    QWidget* content() const { return content_; }
    bool isPlaceholder() const { return placeholder_; }

  private:
    QWidget* content_ = nullptr;
    bool placeholder_ = false;
};

} // namespace dravik
