#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "VelCore/Run/DemoRun.h"

namespace dravik {

class ScreenRegistry;

// The scenario's own screen in the demo window: the registered screen of the run's exact type, given the
// same run object and the window's tint; any other run gets "이 시나리오 화면이 아직 없어요". A scenario
// that cannot run on this computer gets, in place of a screen that would offer its steps, why it cannot
// and what to show instead (`blocked`). Main thread.
class FlowScreen : public QWidget {
  public:
    static constexpr const char* placeholderTitle = "이 시나리오 화면이 아직 없어요";
    static constexpr const char* placeholderSymbol = "hammer";

    struct Blocked {
        std::string reason;
        bool hasNext = false;
    };

    FlowScreen(std::shared_ptr<vel::DemoRun> run, QColor tint, const ScreenRegistry& registry,
               QWidget* parent = nullptr, std::optional<Blocked> blocked = std::nullopt);

    // The screen made for the run, or the placeholder, or what is said of a scenario that cannot run here.
    QWidget* content() const { return content_; }
    bool isPlaceholder() const { return placeholder_; }
    bool isBlocked() const { return blocked_; }

  private:
    QWidget* content_ = nullptr;
    bool placeholder_ = false;
    bool blocked_ = false;
};

} // namespace dravik
