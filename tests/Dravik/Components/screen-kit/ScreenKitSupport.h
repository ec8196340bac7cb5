#pragma once

#include <QApplication>
#include <string>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Run/DemoRun.h"

namespace kittest {

// The test program's application with the main queue on its event loop, animations off.
inline QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        QApplication& made = apptest::application();
        static auto queue = dravik::QtMainQueue::install();
        dravik::setAnimationsEnabled(false);
        return made;
    }();
    return app;
}

// A run with two fields of its own, on a real RunState of three steps.
class KitRun : public vel::DemoRun {
  public:
    KitRun() : DemoRun(std::make_shared<vel::RunState>(scenario())) {}

    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }

    quarn::Observable<std::string> text{std::string()};
    quarn::Observable<int> count{0};

    static vel::Scenario scenario() {
        vel::Scenario made;
        made.id = "kit";
        made.title = "도구";
        for (int step = 0; step < 3; ++step)
            made.steps.push_back({"단계 " + std::to_string(step + 1), ""});
        return made;
    }
};

} // namespace kittest
