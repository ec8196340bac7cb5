// Test hooks of the application model, linked only into programs of builds with hooks
// (dravik_use_test_hooks). Each reads one environment variable when the model's services are made:
//   DRAVIK_TEST_CATALOG_KEY  base64 Ed25519 public keys, comma-separated, trusted instead of the built-in one
//   DRAVIK_TEST_ONLINE       "0" or "1": the online flag, fixed
//   DRAVIK_TEST_PRESSURE     "normal", "warning" or "critical": one memory-pressure event right after start
// and, always, the fixture scenarios "t.steps" and "t.call" are played by the scripted FixtureRun.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Model/App/AppServices.h"
#include "Dravik/TestHooks/FixtureRun.h"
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

// Linked as an object file, so this runs in every program that takes the hooks.
const bool installed = [] {
    AppServices::adjustment() = applyHooks;
    return true;
}();

} // namespace
} // namespace dravik
