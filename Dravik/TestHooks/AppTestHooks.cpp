// Test hooks of the application model, linked only into programs of builds with hooks
// (dravik_use_test_hooks). Each reads one environment variable when the model's services are made:
//   DRAVIK_TEST_CATALOG_KEY  base64 Ed25519 public keys, comma-separated, trusted instead of the built-in one
//   DRAVIK_TEST_ONLINE       "0" or "1": the online flag, fixed
//   DRAVIK_TEST_PRESSURE     "normal", "warning" or "critical": one memory-pressure event right after start
//   DRAVIK_TEST_MEMORY_GB    whole GiB: the memory the session measures and plans its models for (free disk
//                            unknown), afresh, in a copy of the data folder's state (whose own plan stays)
// and, always, the fixture scenarios "t.steps" and "t.call" are played by the scripted FixtureRun, the launch
// key "windowSize" ("1280x800") sizes each demo window, "mainWindowSize" the main window, "snapshotSteps" YES
// makes autoplay of the scripted demo wait after each step for its picture ("step-01 <title>.png", taken once
// the window settled) and its check, and every picture the launch automation takes of a demo window is
// followed by the screen check's findings on standard error (of other windows, counts shown twice that
// disagree).
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "Dravik/Model/App/AppServices.h"
#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/TestHooks/FixtureRun.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/FlowScreen.h"
#include "Dravik/UI/Demo/ScreenCheckWalk.h"
#include "Dravik/UI/Shell/LaunchAutomation.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/SystemProbe.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Session/VelSession.h"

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

std::optional<int64_t> memoryGigabytes(std::string_view text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    int64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    if (value < 1) return std::nullopt;
    return value;
}

// The data folder's state without its plan, in a file of this process that goes when it ends: the session
// plans for the given memory there, and the folder keeps the plan of the machine it was prepared on.
class PrivateState {
  public:
    PrivateState() {
        path_ =
            std::filesystem::temp_directory_path() / ("dravik-state-" + std::to_string(::getpid()) + ".json");
        nlohmann::json document = nlohmann::json::object();
        if (std::ifstream in(vel::AppPaths::state()); in) {
            document = nlohmann::json::parse(in, nullptr, false);
            if (!document.is_object()) document = nlohmann::json::object();
        }
        document.erase("plan");
        std::ofstream(path_) << document.dump();
    }
    ~PrivateState() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        // The lock file its changes were made under goes with it.
        std::filesystem::remove(path_.string() + ".lock", ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::shared_ptr<vel::VelSession> sessionWithMemory(std::shared_ptr<const vel::Catalog> catalog,
                                                   int64_t gigabytes) {
    static const PrivateState state;
    vel::VelSession::Options options;
    options.stopLeftovers = false;
    options.stateFile = state.path();
    options.measure = [gigabytes] {
        auto profile = quarn::MacProfile::current(quarn::CoreStore::root());
        profile.memoryBytes = gigabytes << 30;
        profile.gpuBudgetBytes = quarn::SystemProbe::gpuBudgetBytes(profile.memoryBytes);
        // Unknown: the plan is the memory's alone, whatever room this disk has for models the stand-in
        // server only pretends to hold.
        profile.freeDiskBytes = 0;
        return profile;
    };
    auto session = std::make_shared<vel::VelSession>(std::move(catalog), std::move(options));
    // The plan the window plays with ("Dravik: 모델 계획: 64GB qwen3.5:27b gemma4:31b").
    const auto plan = session->plan();
    std::fprintf(stderr, "Dravik: 모델 계획: %s %s%s\n", plan.tierTitle.c_str(), plan.main.c_str(),
                 plan.second ? (" " + *plan.second).c_str() : "");
    std::fflush(stderr);
    return session;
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
    if (auto text = hookValue("DRAVIK_TEST_MEMORY_GB")) {
        if (auto gigabytes = memoryGigabytes(*text)) {
            services.makeSession = [gigabytes = *gigabytes](std::shared_ptr<const vel::Catalog> catalog) {
                return sessionWithMemory(std::move(catalog), gigabytes);
            };
        }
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

// What each demo window that takes a picture of each step saw produced since its last step ended, in the
// flow screen: each subtree shown (a widget's children show before it does, so its root comes last) and
// each text that grew.
class ProducedWatch : public QObject {
  public:
    struct Produced {
        std::vector<const QWidget*> widgets;
        bool lastGrew = false;
        // The texts among them that grew.
        std::vector<const QWidget*> grown;
    };

    static ProducedWatch& shared() {
        static auto* watch = [] {
            auto* made = new ProducedWatch(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        return *watch;
    }

    void watch(DemoWindow& window) {
        watched_.insert(&window);
        QObject::connect(&window, &QObject::destroyed, this, [this, gone = static_cast<QWidget*>(&window)] {
            watched_.erase(gone);
            produced_.erase(gone);
        });
    }
    // Forgets what the window's steps produced so far: the texts it shows now are where the next step
    // starts, so that one which only wraps anew later (a scroll bar taking its width) never counts as
    // having come in then.
    void forget(QWidget& window) {
        produced_.erase(&window);
        auto* demo = dynamic_cast<DemoWindow*>(&window);
        if (!demo || !demo->flowScreen()) return;
        for (auto* widget : demo->flowScreen()->findChildren<QWidget*>())
            if (const QString text = textOf(widget); !text.isEmpty())
                widget->setProperty("producedWatchText", text);
    }
    Produced produced(QWidget& window) const {
        Produced result;
        auto found = produced_.find(&window);
        if (found == produced_.end()) return result;
        for (const auto& entry : found->second) {
            if (!entry.widget) continue;
            result.widgets.push_back(entry.widget);
            result.lastGrew = entry.grew;
            if (entry.grew) result.grown.push_back(entry.widget);
        }
        return result;
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize) return false;
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || widget->isWindow()) return false;
        auto* window = dynamic_cast<DemoWindow*>(widget->window());
        if (!window || !watched_.count(window) || !window->flowScreen() ||
            !window->flowScreen()->isAncestorOf(widget))
            return false;
        if (type == QEvent::Resize) {
            // Text that came in: the same width, taller, and a text other than the one it had when last
            // seen. A new width re-wraps everything and says nothing.
            auto* resize = static_cast<QResizeEvent*>(event);
            if (!ScreenCheckWalk::isControl(widget) || resize->oldSize().width() != resize->size().width() ||
                resize->size().height() <= resize->oldSize().height())
                return false;
            const QString text = textOf(widget);
            if (text.isEmpty() || text == widget->property("producedWatchText").toString()) return false;
        }
        widget->setProperty("producedWatchText", textOf(widget));
        if (widget->property("floating").toBool()) return false;
        auto& list = produced_[window];
        list.push_back({widget, type == QEvent::Resize});
        if (list.size() > 256) list.erase(list.begin());
        return false;
    }

  private:
    using QObject::QObject;
    static QString textOf(const QWidget* widget) {
        if (auto* text = dynamic_cast<const StreamText*>(widget)) return QString::fromStdString(text->text());
        if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
        return {};
    }
    struct Entry {
        QPointer<QWidget> widget;
        bool grew = false;
    };
    std::set<QWidget*> watched_;
    std::map<QWidget*, std::vector<Entry>> produced_;
};

// What the picture being taken must show, set while a step's own picture is taken.
std::optional<std::pair<QWidget*, ProducedWatch::Produced>>& producedForPicture() {
    static std::optional<std::pair<QWidget*, ProducedWatch::Produced>> produced;
    return produced;
}

// The findings, then what the check cost ("Dravik: 화면 검사 시간: 3.2 ms, 412 위젯"; bench_scenarios reads
// it). Other windows are checked for counts shown twice.
void checkScreen(QWidget& window, const QPixmap& picture) {
    if (!dynamic_cast<DemoWindow*>(&window)) {
        for (const auto& line : ScreenCheckWalk::countFindings(&window))
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return;
    }
    auto begun = std::chrono::steady_clock::now();
    ProducedWatch::Produced produced;
    if (const auto& forPicture = producedForPicture(); forPicture && forPicture->first == &window)
        produced = forPicture->second;
    auto lines =
        ScreenCheckWalk::demoWindowFindings(&window, picture.toImage(), runningBefore().count(&window) > 0,
                                            produced.widgets, produced.lastGrew, produced.grown);
    double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    for (const auto& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "Dravik: 화면 검사 시간: %.2f ms, %lld 위젯\n", milliseconds,
                 static_cast<long long>(window.findChildren<QWidget*>().size()));
    std::fflush(stderr);
}

// How often and how many times a step's picture waits for the window to settle: at most about 3 s.
constexpr int settleCheckMilliseconds = 50;
constexpr int settleChecks = 60;

// A step of autoplay ended: once the window shows it (settled on two checks in a row), its picture
// ("step-01 <title>.png") and check, then autoplay goes on.
void pictureOfStep(QPointer<DemoWindow> window, int step, std::function<void()> resume, int turnsLeft,
                   bool settledBefore) {
    if (!window) return resume();
    const bool settled = window->showsSettled();
    if (turnsLeft > 0 && !(settled && settledBefore)) {
        QTimer::singleShot(settleCheckMilliseconds, window,
                           [=] { pictureOfStep(window, step, resume, turnsLeft - 1, settled); });
        return;
    }
    char tag[32];
    std::snprintf(tag, sizeof tag, "step-%02d", step + 1);
    producedForPicture() = {window.data(), ProducedWatch::shared().produced(*window)};
    LaunchAutomation::snapshotWindows(tag, window->property("stepPictures").toString().toStdString());
    producedForPicture().reset();
    ProducedWatch::shared().forget(*window);
    resume();
}

void stepEnded(QWidget& window, int step, std::function<void()> resume) {
    auto* demo = dynamic_cast<DemoWindow*>(&window);
    // Where autoplay got to, for a script whose run never reaches its end ("Dravik: 단계 끝: ID 2 3.4초").
    static const auto started = std::chrono::steady_clock::now();
    if (demo) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "Dravik: 단계 끝: %s %d %.1f초\n", demo->scenarioID().c_str(), step + 1,
                     seconds);
        std::fflush(stderr);
    }
    if (!demo || window.property("stepPictures").toString().isEmpty()) return resume();
    pictureOfStep(demo, step, std::move(resume), settleChecks, false);
}

void prepareDemoWindow(QWidget& window, const UserDefaults& defaults) {
    if (auto size = LaunchOptions::windowSize(defaults)) window.resize(size->first, size->second);
    auto* demo = dynamic_cast<DemoWindow*>(&window);
    auto folder = LaunchOptions::snapshotFolder(defaults);
    // A picture at the end of every step of the scripted demo's autoplay.
    if (demo && folder && defaults.boolean("snapshotSteps") &&
        defaults.string("demo") == demo->scenarioID()) {
        window.setProperty("stepPictures",
                           QString::fromStdString(std::filesystem::absolute(*folder).string()));
        ProducedWatch::shared().watch(*demo);
    }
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
    LaunchAutomation::testHooks().autoplayStepEnded = stepEnded;
    LaunchAutomation::testHooks().mainWindowMade = prepareMainWindow;
    return true;
}();

} // namespace
} // namespace dravik
