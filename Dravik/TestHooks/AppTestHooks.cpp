// Test hooks of the application model, linked only into programs of builds with hooks
// (dravik_use_test_hooks). Each reads one environment variable when the model's services are made:
//   DRAVIK_TEST_CATALOG_KEY  base64 Ed25519 public keys, comma-separated, trusted instead of the built-in one
//   DRAVIK_TEST_ONLINE       "0" or "1": the online flag, fixed
//   DRAVIK_TEST_PRESSURE     "normal", "warning" or "critical": one memory-pressure event right after start
// and, always, the fixture scenarios "t.steps" and "t.call" are played by the scripted FixtureRun, the launch
// key "windowSize" ("1280x800") sizes each demo window, "mainWindowSize" the main window, "snapshotSteps" YES
// adds a picture half a second
// after each step of the scripted demo ends ("step-01 <title>.png"), and every picture the launch
// automation takes of a demo window is followed by the screen check's findings on standard error.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "Dravik/Model/App/AppServices.h"
#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/TestHooks/FixtureRun.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/ScreenCheckWalk.h"
#include "Dravik/UI/Shell/LaunchAutomation.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"

namespace dravik {
namespace {

std::optional<std::string> hookValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

class FixedPath : public PathSource {
  public:
    FixedPath(quarn::MainQueue& queue, bool online) : queue_(queue), online_(online) {}
    void start(std::function<void(bool)> onChange) override {
        queue_.post([alive = std::weak_ptr<bool>(alive_), onChange = std::move(onChange), online = online_] {
            if (alive.lock()) onChange(online);
        });
    }

  private:
    quarn::MainQueue& queue_;
    bool online_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FixedPressure : public PressureSource {
  public:
    FixedPressure(quarn::MainQueue& queue, Level level) : queue_(queue), level_(level) {}
    void start(std::function<void()> onEvent) override {
        queue_.post([alive = std::weak_ptr<bool>(alive_), onEvent = std::move(onEvent)] {
            if (alive.lock()) onEvent();
        });
    }
    Level level() const override { return level_; }

  private:
    quarn::MainQueue& queue_;
    Level level_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::optional<PressureSource::Level> pressureLevel(std::string_view text) {
    if (text == "normal") return PressureSource::Level::normal;
    if (text == "warning") return PressureSource::Level::warning;
    if (text == "critical") return PressureSource::Level::critical;
    return std::nullopt;
}

void applyHooks(AppServices& services) {
    services.makeRun =
        [made = services.makeRun](const vel::Scenario& scenario,
                                  const vel::RunContext& context) -> std::shared_ptr<vel::DemoRun> {
        if (FixtureRun::isFixture(scenario)) return FixtureRun::make(scenario, quarn::MainQueue::shared());
        return made(scenario, context);
    };
    if (auto keys = hookValue("DRAVIK_TEST_CATALOG_KEY")) {
        std::vector<std::string> decoded;
        std::string_view rest = *keys;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto piece = rest.substr(0, comma);
            if (auto key = vel::CatalogSettings::decodePublicKey(piece)) decoded.push_back(*key);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        services.catalogKeys = [decoded] { return decoded; };
    }
    if (auto online = hookValue("DRAVIK_TEST_ONLINE"); online == "0" || online == "1") {
        bool value = *online == "1";
        services.pathSource = [value](quarn::MainQueue& queue) {
            return std::make_shared<FixedPath>(queue, value);
        };
    }
    if (auto text = hookValue("DRAVIK_TEST_PRESSURE")) {
        if (auto level = pressureLevel(*text)) {
            services.pressureSource = [level = *level](quarn::MainQueue& queue) {
                return std::make_shared<FixedPressure>(queue, level);
            };
        }
    }
}

// Demo windows whose run was under way when the pictures were asked for.
std::set<QWidget*>& runningBefore() {
    static std::set<QWidget*> windows;
    return windows;
}

void notePictures() {
    runningBefore().clear();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (ScreenCheckWalk::demoWindowRuns(window)) runningBefore().insert(window);
}

// The findings, then what the check cost ("Dravik: 화면 검사 시간: 3.2 ms, 412 위젯"; bench_scenarios reads
// it).
void checkScreen(QWidget& window, const QPixmap& picture) {
    if (!dynamic_cast<DemoWindow*>(&window)) return;
    auto begun = std::chrono::steady_clock::now();
    auto lines =
        ScreenCheckWalk::demoWindowFindings(&window, picture.toImage(), runningBefore().count(&window) > 0);
    double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    for (const auto& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "Dravik: 화면 검사 시간: %.2f ms, %lld 위젯\n", milliseconds,
                 static_cast<long long>(window.findChildren<QWidget*>().size()));
    std::fflush(stderr);
}

// Pictures at the end of every step of the scripted demo, after its screen settled.
void pictureEachStep(DemoWindow& window, const UserDefaults& defaults) {
    auto folderText = LaunchOptions::snapshotFolder(defaults);
    if (!folderText || !defaults.boolean("snapshotSteps") || defaults.string("demo") != window.scenarioID())
        return;
    struct Watch {
        const vel::DemoRun* run = nullptr;
        std::vector<vel::StepStatus> last;
        quarn::Subscription status;
    };
    auto watch = std::make_shared<Watch>();
    std::filesystem::path folder = std::filesystem::absolute(*folderText);
    window.onContentChanged([window = QPointer<DemoWindow>(&window), watch, folder] {
        if (!window || window->run().get() == watch->run) return;
        const auto& run = window->run();
        watch->run = run.get();
        watch->status.cancel();
        if (!run) return;
        watch->last = run->state().status().get();
        // Weakly: the watch ends with the window, and its subscription with it.
        watch->status = run->state().status().subscribe([weak = std::weak_ptr<Watch>(watch),
                                                         folder](const std::vector<vel::StepStatus>& now) {
            auto watch = weak.lock();
            if (!watch) return;
            using Kind = vel::StepStatus::Kind;
            for (size_t step = 0; step < now.size(); ++step) {
                // Changes reach observers merged: a step may go from waiting to done in one of them.
                const bool ended = now[step].kind == Kind::done || now[step].kind == Kind::failed;
                const bool wasEnded = step < watch->last.size() && watch->last[step].kind == now[step].kind;
                if (!ended || wasEnded) continue;
                char tag[32];
                std::snprintf(tag, sizeof tag, "step-%02zu", step + 1);
                QTimer::singleShot(500, [tag = std::string(tag), folder] {
                    LaunchAutomation::snapshotWindows(tag, folder);
                });
            }
            watch->last = now;
        });
    });
}

void prepareDemoWindow(QWidget& window, const UserDefaults& defaults) {
    if (auto size = LaunchOptions::windowSize(defaults)) window.resize(size->first, size->second);
    if (auto* demo = dynamic_cast<DemoWindow*>(&window)) pictureEachStep(*demo, defaults);
}

void prepareMainWindow(QWidget& window, const UserDefaults& defaults) {
    const auto text = defaults.string("mainWindowSize");
    if (!text) return;
    if (auto size = LaunchOptions::parseWindowSize(*text)) window.resize(size->first, size->second);
}

// Linked as an object file, so this runs in every program that takes the hooks.
const bool installed = [] {
    AppServices::adjustment() = applyHooks;
    LaunchAutomation::testHooks().beforePictures = notePictures;
    LaunchAutomation::testHooks().pictureTaken = checkScreen;
    LaunchAutomation::testHooks().demoWindowMade = prepareDemoWindow;
    LaunchAutomation::testHooks().mainWindowMade = prepareMainWindow;
    return true;
}();

} // namespace
} // namespace dravik
