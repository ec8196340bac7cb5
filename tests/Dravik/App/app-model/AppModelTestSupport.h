#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dravik/Model/App/AppModel.h"
#include "QuarnSupport/MainQueue.h"
#include "common/SignedCatalog.h"
#include "common/TempDir.h"

namespace appmodeltest {

namespace fs = std::filesystem;

// A run that does nothing and counts how often it was stopped.
class FakeRun : public vel::DemoRun {
  public:
    FakeRun(const vel::Scenario& scenario, quarn::MainQueue& queue);
    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }
    void stop() override { ++stops; }
    std::atomic<int> stops{0};
};

class FakePath : public dravik::PathSource {
  public:
    void start(std::function<void(bool)> onChange) override { changed = std::move(onChange); }
    std::function<void(bool)> changed;
};

class FakePressure : public dravik::PressureSource {
  public:
    void start(std::function<void()> onEvent) override { event = std::move(onEvent); }
    Level level() const override { return current; }
    void fire(Level level) {
        current = level;
        event();
    }
    Level current = Level::normal;
    std::function<void()> event;
};

// One call of the preparer's makeRoom, with its closures already asked.
struct RoomCall {
    std::vector<std::string> keep;
    int64_t extraBytes = 0;
    int64_t available = 0;
    std::set<std::string> protectedModels;
};

// What the fakes saw and what they answer; the model reads and writes it on the main thread, tasks on
// workers under the lock.
struct Fakes {
    std::mutex mutex;
    std::optional<std::string> bundleID = "com.quarn.dravik";
    std::string build = "12";
    std::vector<std::string> order;
    std::function<bool()> probe;
    std::function<void()> becameActive;
    bool busyOverride = false;
    int configureCalls = 0;

    std::function<vel::Catalog(const fs::path&)> loadCatalog;
    std::vector<std::string> problems;
    int sessionsMade = 0;
    int runsMade = 0;
    std::function<vel::CatalogSyncResult()> sync;
    std::atomic<int> syncs{0};

    std::shared_ptr<FakePath> path = std::make_shared<FakePath>();
    std::shared_ptr<FakePressure> pressure = std::make_shared<FakePressure>();

    std::atomic<int64_t> used{1'000};
    std::atomic<int64_t> available{50'000'000'000};
    std::atomic<int64_t> swap{0};
    std::optional<int64_t> freeSpace = 100'000'000'000;
    std::vector<bool> guard;

    bool serverRunning = false;
    std::optional<std::vector<quarn::OllamaLoaded>> loaded;
    int stopServerCalls = 0;

    std::vector<vel::VoiceModel> voiceModelsLoaded;
    std::atomic<int> documentWarmUps{0};

    std::vector<RoomCall> rooms;
    std::map<std::string, std::vector<std::string>> textModels;
    std::vector<std::string> defaultTextModels{"gemma3:4b"};
    std::map<std::string, std::vector<vel::VoiceModel>> voiceModels;
    std::set<std::string> installed{"gemma3:4b"};
    std::vector<std::string> warmed;
    std::optional<double> warmSeconds = 1.5;
    std::vector<std::vector<vel::Scenario>> prepared;
    int cancelCalls = 0;
    int refreshCalls = 0;
    bool preparerBusy = false;
};

// A data folder, a core folder and a home of the test's own, a manual main queue driven by the test, a
// catalog signing key, and models made with fakes for everything outside.
class AppModelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    dravik::AppServices services();
    std::shared_ptr<dravik::AppModel> start();
    // Runs the queue, letting worker tasks finish, until nothing has happened for a while.
    void settle();
    bool runUntil(const std::function<bool()>& condition);

    // The repository's catalog (without pictures and voices) with `edit` applied to its packages.
    quarntest::CatalogVersion
    catalogVersion(const std::string& version,
                   const std::function<void(nlohmann::json&)>& edit = nullptr) const;
    // Installs `version` into the data folder's store as a download would.
    void install(const quarntest::CatalogVersion& version);
    // Counts the deliveries of an observable from now on.
    template <typename T> std::shared_ptr<int> count(const quarn::Observable<T>& observable) {
        auto counter = std::make_shared<int>(0);
        subscriptions.push_back(observable.subscribe([counter](const T&) { ++*counter; }));
        return counter;
    }
    std::vector<std::string> whats(const vel::DemoRun& run) const;

    quarntest::TempDir dir;
    fs::path data;
    fs::path core;
    std::shared_ptr<quarn::ManualMainQueue> queue;
    quarntest::CatalogSigner signer;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<dravik::AppModel> model;
    std::vector<quarn::Subscription> subscriptions;
};

quarn::OllamaLoaded loadedModel(std::string name, int64_t bytes);

} // namespace appmodeltest
