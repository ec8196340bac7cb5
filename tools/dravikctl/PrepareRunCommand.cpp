#include "PrepareRunCommand.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CatalogStoreCommand.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/QuarnError.h"
#include "SessionState.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/VelSession.h"

namespace dravikctl {
namespace {

constexpr const char* prepareRunUsage =
    "usage: dravikctl prepare run [--catalog DIR] [--base URL] --scenario ID | "
    "--package ID";
constexpr const char* prepareMakeRoomUsage =
    "usage: dravikctl prepare make-room [--base URL] --available BYTES "
    "[--keep TAG]… [--extra BYTES]";
constexpr const char* prepareWarmUsage = "usage: dravikctl prepare warm [--base URL] TAG";
constexpr const char* prepareDeleteUsage = "usage: dravikctl prepare delete [--base URL] TAG";

std::optional<int64_t> wholeBytes(const std::string& text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The session's server port from "http://127.0.0.1:PORT": the managed server only ever listens there.
std::optional<int> basePort(const std::string& base) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    std::string_view rest(base);
    if (!rest.starts_with(prefix)) return std::nullopt;
    rest.remove_prefix(prefix.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    int port = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (error != std::errc() || end != rest.data() + rest.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// A session of this command on its own main queue; stopped and saved on destruction.
class StepSession {
  public:
    StepSession(std::shared_ptr<const vel::Catalog> catalog, const std::optional<std::string>& base)
        : queue_(std::make_shared<quarn::ThreadMainQueue>()), lifetime_(queue_) {
        vel::VelSession::Options options;
        if (base) {
            auto port = basePort(*base);
            if (!port) throw quarn::QuarnError("--base: http://127.0.0.1:포트 꼴이어야 한다: " + *base);
            options.runtime.port = *port;
        }
        queue_->sync([&] {
            session_ = std::make_unique<vel::VelSession>(std::move(catalog), options);
            notices_.emplace(*session_);
        });
        try {
            requireSavedStart(*session_);
        } catch (...) {
            end();
            throw;
        }
    }
    ~StepSession() { end(); }
    StepSession(const StepSession&) = delete;
    StepSession& operator=(const StepSession&) = delete;

    // Starts `work` on the main queue and waits for its task here.
    template <typename Work> auto await(Work work) {
        std::optional<decltype(work(*session_))> task;
        queue_->sync([&] { task.emplace(work(*session_)); });
        return task->get();
    }
    void onMain(const std::function<void(vel::VelSession&)>& work) {
        queue_->sync([&] { work(*session_); });
    }
    // Marks a server that already answers as running, so that making room finds it.
    void findServer() {
        await([](vel::VelSession& session) { return session.runtime().refresh(); });
    }

  private:
    // Stops the session's server and saves its state; what it said about the state was said by then.
    void end() {
        queue_->sync([&] {
            session_->shutdown();
            session_->store().flush();
        });
        queue_->sync([&] {
            notices_.reset();
            session_.reset();
        });
    }

    std::shared_ptr<quarn::ThreadMainQueue> queue_;
    quarn::ProgramLifetime lifetime_;
    std::unique_ptr<vel::VelSession> session_;
    std::optional<StateNotices> notices_;
};

// Model work needs no scenarios: the bundled model list gives the sizes.
std::shared_ptr<const vel::Catalog> modelsOnlyCatalog() {
    auto catalog = std::make_shared<vel::Catalog>(vel::AppPaths::catalog());
    catalog->models = quarn::ModelCatalog::bundled();
    return catalog;
}

// Prints one line per chosen scenario that cannot run here (id, "이 컴퓨터에서 불가 — " and the reason),
// preparing nothing for it; prepares the others, printing every log line as it comes, then one line per
// resource they need: text form, title, final status. Fails when a resource failed or nothing could be
// prepared.
int prepareRun(Args args) {
    const auto catalogOption = takeOption(args, "--catalog");
    const auto base = takeOption(args, "--base");
    const auto scenario = takeOption(args, "--scenario");
    const auto package = takeOption(args, "--package");
    if (!args.empty() || scenario.has_value() == package.has_value()) return usageError(prepareRunUsage);
    auto catalog =
        std::make_shared<const vel::Catalog>(vel::Catalog::load(chosenCatalogFolder(catalogOption)));
    const auto scenarios = chosenScenarios(*catalog, scenario, package);
    StepSession session(catalog, base);
    session.onMain([](vel::VelSession& session) {
        session.preparer().setLog(
            [](const std::string& line) { std::cout << withoutControlCharacters(line) << std::endl; });
    });
    // Readiness is decided from the statuses read first: a scenario that cannot run here gets nothing.
    session.await([](vel::VelSession& session) { return session.preparer().refresh(); });
    std::vector<vel::Scenario> runnable;
    std::vector<std::pair<std::string, std::string>> blocked;
    session.onMain([&](vel::VelSession& session) {
        for (const auto& each : scenarios) {
            const auto readiness = session.preparer().readiness(each);
            if (readiness.kind == vel::ScenarioReadiness::Kind::blocked) {
                blocked.emplace_back(each.id, readiness.label() + " — " + readiness.reason);
            } else {
                runnable.push_back(each);
            }
        }
    });
    for (const auto& [id, text] : blocked)
        std::cout << id << '\t' << withoutControlCharacters(text) << std::endl;
    if (runnable.empty()) {
        std::cerr << "dravikctl: 이 컴퓨터에서 실행할 수 있는 시나리오가 없어 아무것도 준비하지 않았다\n";
        return 1;
    }
    session.await([&](vel::VelSession& session) { return session.preparer().prepareAll(runnable); });
    bool failed = false;
    session.onMain([&](vel::VelSession& session) {
        const auto& preparer = session.preparer();
        std::cout << '\n';
        for (const auto& id : preparer.neededResources(runnable)) {
            const auto status = preparer.status(id);
            failed = failed || status.kind == vel::ResourceStatus::Kind::failed;
            std::cout << id.description() << '\t' << preparer.title(id) << '\t'
                      << withoutControlCharacters(status.text()) << '\n';
        }
    });
    return failed ? 1 : 0;
}

// Makes room as before a run and prints the models still loaded, one per line.
int prepareMakeRoom(Args args) {
    const auto base = takeOption(args, "--base");
    const auto availableText = takeOption(args, "--available");
    const auto extraText = takeOption(args, "--extra");
    std::vector<std::string> keep;
    while (auto tag = takeOption(args, "--keep"))
        keep.push_back(*tag);
    if (!args.empty() || !availableText) return usageError(prepareMakeRoomUsage);
    const auto available = wholeBytes(*availableText);
    if (!available) return usageError("--available: not a whole number of bytes: " + *availableText);
    const auto extra = extraText ? wholeBytes(*extraText) : std::optional<int64_t>(0);
    if (!extra) return usageError("--extra: not a whole number of bytes: " + *extraText);

    StepSession session(modelsOnlyCatalog(), base);
    session.findServer();
    session.await([&](vel::VelSession& session) {
        return session.preparer().makeRoom(keep, *extra, [bytes = *available] { return bytes; }, {});
    });
    std::optional<quarn::OllamaClient> client;
    session.onMain([&](vel::VelSession& session) { client = session.hub()->client(); });
    for (const auto& model : client->loaded())
        std::cout << withoutControlCharacters(model.name) << '\n';
    return 0;
}

// Loads a model with the warm-up request and prints the seconds it took.
int prepareWarm(Args args) {
    const auto base = takeOption(args, "--base");
    if (args.size() != 1 || args[0].empty()) return usageError(prepareWarmUsage);
    const std::string tag = args[0];
    StepSession session(modelsOnlyCatalog(), base);
    auto seconds = session.await([&](vel::VelSession& session) { return session.preparer().warmUp(tag); });
    if (!seconds)
        throw quarn::QuarnError(tag + " 모델을 불러오지 못했다 (" + (base ? *base : "로컬 서버") + ")");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *seconds);
    std::cout << text << '\n';
    return 0;
}

// Deletes an installed model from the server.
int prepareDelete(Args args) {
    const auto base = takeOption(args, "--base");
    if (args.size() != 1 || args[0].empty()) return usageError(prepareDeleteUsage);
    const std::string tag = args[0];
    StepSession session(modelsOnlyCatalog(), base);
    session.await([&](vel::VelSession& session) { return session.preparer().deleteModel(tag); });
    return 0;
}

} // namespace

// The scenarios of one scenario id, one package or the whole catalog. Throws QuarnError naming the id and
// the catalog folder when the catalog has no such entry.
std::vector<vel::Scenario> chosenScenarios(const vel::Catalog& catalog,
                                           const std::optional<std::string>& scenario,
                                           const std::optional<std::string>& package) {
    const auto folder = catalog.root().string();
    if (scenario) {
        auto found = catalog.scenario(*scenario);
        if (!found)
            throw quarn::QuarnError("--scenario: 시나리오 " + *scenario + "가 카탈로그에 없다 (" + folder +
                                    ")");
        return {*found};
    }
    if (package) {
        auto found = catalog.package(*package);
        if (!found)
            throw quarn::QuarnError("--package: 패키지 " + *package + "가 카탈로그에 없다 (" + folder + ")");
        return catalog.scenariosIn(*found);
    }
    return catalog.scenarios;
}

std::filesystem::path chosenCatalogFolder(const std::optional<std::string>& option) {
    if (option) return *option;
    // The store folder holds versions, not a catalog: the installed catalog is the version the store
    // verifies with the build's key, as the application reads it.
    auto keys = trustedCatalogKeys(std::nullopt);
    vel::CatalogStore store(vel::CatalogSettings::storeFolder(), keys.value_or(std::vector<std::string>{}),
                            vel::CatalogSettings::appBuild());
    auto installed = keys ? store.open() : std::nullopt;
    if (!installed) {
        throw quarn::QuarnError(store.folder.string() +
                                ": 쓸 수 있는 카탈로그가 없다 — dravikctl catalog install로 먼저 설치하세요");
    }
    return installed->root;
}

std::optional<int> runPrepareStep(const Args& args) {
    if (args.empty()) return std::nullopt;
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "run") return prepareRun(rest);
    if (args[0] == "make-room") return prepareMakeRoom(rest);
    if (args[0] == "warm") return prepareWarm(rest);
    if (args[0] == "delete") return prepareDelete(rest);
    return std::nullopt;
}

} // namespace dravikctl
