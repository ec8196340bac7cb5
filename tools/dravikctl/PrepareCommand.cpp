/*
 * Reports on the preparation of a catalog's scenarios and routes the other prepare steps onward.
 * Status and preview each build a short-lived session whose preparer is refreshed once, then read
 * it on the session's main queue and print tab-separated rows. The remaining steps go to
 * runPrepareStep, which runs sessions of its own. The session is created, used and destroyed on
 * that queue, while the command's thread waits.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Command.h"
#include "PrepareRunCommand.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/QuarnError.h"
#include "SessionState.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/VelSession.h"

namespace dravikctl {
namespace {

constexpr const char* prepareUsage =
    "prepare status [--catalog DIR] [--scenario ID | --package ID] | "
    "prepare preview [--catalog DIR] --package ID | "
    "prepare run [--catalog DIR] [--base URL] --scenario ID | --package ID | "
    "prepare make-room [--base URL] --available BYTES [--keep TAG]… [--extra BYTES] | "
    "prepare warm [--base URL] TAG | prepare delete [--base URL] TAG";

int prepareUsageError() {
    return usageError("usage: dravikctl " + std::string(prepareUsage));
}

// A session over the catalog folder whose preparer has been refreshed once; ended on destruction.
class RefreshedSession {
  public:
    explicit RefreshedSession(const std::filesystem::path& catalog)
        : queue_(std::make_shared<quarn::ThreadMainQueue>()), lifetime_(queue_) {
        // The session and its notices are built on the queue that later runs all work on them;
        // sync returns once they exist, so the next step can use the session.
        queue_->sync([&] {
            session_ = vel::VelSession::start(catalog);
            notices_.emplace(*session_);
        });
        try {
            requireSavedStart(*session_);
        } catch (...) {
            // A destructor does not run for an object whose constructor threw, so the session has
            // to be ended here before the error goes on.
            end();
            throw;
        }
        quarn::Task<void> refresh;
        // The task is started on the main queue but waited for on the command's thread, which
        // leaves the queue free while the refresh runs.
        queue_->sync([&] { refresh = session_->preparer().refresh(); });
        refresh.get();
    }
    ~RefreshedSession() { end(); }

    // Runs `work` with the session on the main queue.
    void onMain(const std::function<void(vel::VelSession&)>& work) {
        // Returns after the work has run, so callers can capture their local variables by
        // reference.
        queue_->sync([&] { work(*session_); });
    }

  private:
    // Stops the session's server and saves its state; what it said about the state was said by then.
    void end() {
        queue_->sync([&] {
            session_->shutdown();
            session_->store().flush();
        });
        // A second turn of the queue, so the session still exists until shutdown and flush have
        // returned. The notices go first because they were built from the session.
        queue_->sync([&] {
            notices_.reset();
            session_.reset();
        });
    }

    // Declared first because lifetime_ is built from it; members are destroyed in reverse order,
    // so the queue pointer outlasts the others.
    std::shared_ptr<quarn::ThreadMainQueue> queue_;
    quarn::ProgramLifetime lifetime_;
    std::unique_ptr<vel::VelSession> session_;
    std::optional<StateNotices> notices_;
};

// Per resource: text form, title and status line; then per scenario its readiness label.
int printStatus(Args args) {
    const auto catalog = takeOption(args, "--catalog");
    const auto scenario = takeOption(args, "--scenario");
    const auto package = takeOption(args, "--package");
    // takeOption removes what it finds from this copy of the arguments, so anything left is
    // unknown. Scenario and package exclude each other; with neither, chosenScenarios returns the
    // whole catalog.
    if (!args.empty() || (scenario && package)) return prepareUsageError();
    RefreshedSession session(chosenCatalogFolder(catalog));
    session.onMain([&](vel::VelSession& session) {
        const auto& preparer = session.preparer();
        const auto scenarios = chosenScenarios(session.catalog(), scenario, package);
        for (const auto& id : preparer.neededResources(scenarios))
            std::cout << id.description() << '\t' << preparer.title(id) << '\t' << preparer.status(id).text()
                      << '\n';
        // The blank line separates the resource rows from the scenario rows, since both are
        // tab-separated.
        std::cout << '\n';
        for (const auto& each : scenarios)
            std::cout << each.id << '\t' << preparer.readiness(each).label() << '\n';
    });
    return 0;
}

// The rows the preparation of a package would fetch, the total, the free space and the time.
int printPreview(Args args) {
    const auto catalog = takeOption(args, "--catalog");
    const auto package = takeOption(args, "--package");
    if (!args.empty() || !package) return prepareUsageError();
    RefreshedSession session(chosenCatalogFolder(catalog));
    session.onMain([&](vel::VelSession& session) {
        const auto preview =
            session.preparer().preview(chosenScenarios(session.catalog(), std::nullopt, package));
        for (const auto& item : preview.items)
            std::cout << item.id.description() << '\t' << item.title << '\t'
                      << quarn::Format::size(item.bytes) << '\n';
        std::cout << "합계\t" << quarn::Format::size(preview.totalBytes) << '\n';
        // Zero or less counts as unknown free space and is printed as such; the suffix for too
        // little space is decided separately by fitsOnDisk.
        std::cout << "여유 공간\t"
                  << (preview.freeBytes > 0 ? quarn::Format::size(preview.freeBytes) : "알 수 없음")
                  << (preview.fitsOnDisk() ? "" : " (부족)") << '\n';
        std::cout << "예상 시간\t" << quarn::Format::duration(preview.estimatedSeconds) << '\n';
    });
    return 0;
}

// Picks the step by its first argument. For "prepare status --package p", the step receives only
// "--package" and "p".
int prepare(const Args& args) {
    if (args.empty()) return prepareUsageError();
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "status") return printStatus(rest);
    if (args[0] == "preview") return printPreview(rest);
    // Gets the full arguments because it strips the step name itself. An empty result means it
    // does not know the step, which keeps an unknown name apart from a known step that returned 0
    // or 1.
    if (auto status = runPrepareStep(args)) return *status;
    return prepareUsageError();
}

Registration prepareRegistration(
    {"prepare", prepareUsage,
     "status: every resource the chosen scenarios need (text form, title, status line) and each scenario's "
     "readiness, after a refresh; preview: what preparing a package would fetch, the free space and the "
     "time; run: prepares what the scenario or package needs, printing the log lines, then every "
     "resource's final status (exit 1 when one failed); a scenario that cannot run here is named with "
     "its reason and nothing is prepared for it (exit 1 when no chosen scenario can run here); make-room: "
     "unloads the loaded models not kept "
     "unless BYTES available cover the kept models not loaded, the extra bytes and 2 GB, then lists the "
     "models still loaded; warm: loads a model with one short request and prints the seconds; delete: "
     "deletes an installed model. "
     "DIR defaults to the installed catalog (DRAVIK_HOME); URL is the local server "
     "(http://127.0.0.1:PORT, default the managed one)",
     prepare});

} // namespace
} // namespace dravikctl
