#pragma once

#include <QWidget>
#include <memory>
#include <string>

namespace vel {
class DemoRun;
}

namespace dravik {

class AppModel;

// The window "demo" of one scenario: titled with the scenario's title, 1440 × 920 at first and never
// under 1100 × 760. It takes the scenario's run from the model when it opens and hands it back
// (`closeDemo`) when it closes. Until the demo screens exist it shows the scenario's title and its steps.
// Main thread; the model must outlive it.
class DemoWindowShell : public QWidget {
  public:
    static constexpr QSize defaultSize{1440, 920};
    static constexpr QSize minimumSize{1100, 760};

    DemoWindowShell(std::shared_ptr<AppModel> model, std::string scenarioID, QWidget* parent = nullptr);

    const std::string& scenarioID() const { return scenarioID_; }
    const std::shared_ptr<vel::DemoRun>& run() const { return run_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::weak_ptr<AppModel> model_;
    std::string scenarioID_;
    std::shared_ptr<vel::DemoRun> run_;
    bool closed_ = false;
};

} // namespace dravik
