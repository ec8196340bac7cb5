#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "CatalogStoreCommand.h"
#include "Command.h"
#include "Interrupts.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"
#include "SessionState.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/Store/CatalogSettings.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Flows/CrewFlow.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/CallControl.h"
#include "VelCore/Run/CallGroups.h"
#include "VelCore/Run/RunFolders.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Session/VelSession.h"

namespace dravikctl {
namespace {

// A word as a shell reads it back: quoted unless it holds only characters a shell leaves alone.
std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':';
    });
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// How long an interrupt waits for the step under way to end and take back what it wrote.
constexpr std::chrono::seconds stepEndLimit{5};

constexpr const char* runUsage = "run --data DIR --scenario ID [--pace fast] [--all] [--trust PUB] "
                                 "[--call-mode recording|live] [--call-guide N]";

std::string statusText(const vel::StepStatus& status) {
    switch (status.kind) {
    case vel::StepStatus::Kind::waiting:
        return "waiting";
    case vel::StepStatus::Kind::running:
        return "running";
    case vel::StepStatus::Kind::done:
        return "done";
    case vel::StepStatus::Kind::failed:
        return "failed: " + status.error;
    }
    return "?";
}

void printRun(const vel::RunState& state) {
    const auto statuses = state.status().get();
    for (int step = 0; step < state.stepCount(); ++step) {
        std::cout << "step " << step + 1 << "\t" << state.scenario.steps[static_cast<size_t>(step)].title
                  << "\t" << statusText(statuses[static_cast<size_t>(step)]) << "\n";
    }
    for (const auto& group : state.groups(vel::CallGrouping::step)) {
        std::cout << "calls " << group.title << "\n";
        for (const auto& call : group.calls)
            std::cout << "  " << call.what << "\t" << vel::CallGroups::pageLine(call) << "\n";
    }
    for (const auto& file : state.outputs().get())
        std::cout << "output " << file.string() << "\n";
}

std::string waitingForApproverText(const std::string& approver) {
    return approver +
           " 승인을 기다린다 — 여기서는 승인할 수 없으니 --pace fast로 자동 승인하거나 Ctrl-C로 끝내세요";
}

// Runs a scenario of DIR's installed catalog version without a window, the way the demo window's control bar
// would: step after step, stopping at the first failure unless --all asks for every step.
int run(const Args& given) {
    Args args = given;
    auto data = takeOption(args, "--data");
    auto scenarioID = takeOption(args, "--scenario");
    auto paceName = takeOption(args, "--pace");
    bool every = takeFlag(args, "--all");
    auto trust = takeOption(args, "--trust");
    auto callModeName = takeOption(args, "--call-mode");
    auto callGuideText = takeOption(args, "--call-guide");
    if (!data || !scenarioID || !args.empty()) return usageError("usage: " + std::string(runUsage));
    if (data->empty()) return usageError("--data: an empty folder name");
    vel::Pace pace = vel::Pace::live;
    if (paceName) {
        if (*paceName != "fast" && *paceName != "live")
            return usageError("--pace: \"" + *paceName + "\" is neither fast nor live");
        pace = *paceName == "fast" ? vel::Pace::fast : vel::Pace::live;
    }
    std::optional<vel::CallMode> callMode;
    if (callModeName) {
        if (*callModeName != "recording" && *callModeName != "live")
            return usageError("--call-mode: \"" + *callModeName + "\" is neither recording nor live");
        callMode = *callModeName == "live" ? vel::CallMode::live : vel::CallMode::recording;
    }
    std::optional<int> callGuide;
    if (callGuideText) {
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(callGuideText->c_str(), &end, 10);
        if (callGuideText->empty() || *end != '\0' || errno != 0 || value < 0 || value > 1000)
            return usageError("--call-guide: \"" + *callGuideText + "\" is not a guide number (0 to 1000)");
        callGuide = static_cast<int>(value);
    }
    auto keys = trustedCatalogKeys(trust);
    if (!keys) return 2;
    quarn::QuarnError::setLocalServerPreparation(
        "DRAVIK_HOME=" + shellWord(*data) + " dravikctl prepare run --scenario " + shellWord(*scenarioID));
    // The data folder holds the catalog store, state.json and the run folders; set before any thread.
    ::setenv("DRAVIK_HOME", std::filesystem::absolute(*data).c_str(), 1);
    // The application reads only a version whose signature and files verify; so does this tool.
    vel::CatalogStore store(vel::CatalogSettings::storeFolder(), *keys, vel::CatalogSettings::appBuild());
    auto installed = store.open();
    if (!installed) {
        std::cerr << "dravikctl: " << store.folder.string()
                  << ": 쓸 수 있는 카탈로그가 없다 — dravikctl catalog install로 먼저 설치하세요\n";
        return 1;
    }
    const auto catalogFolder = installed->root;

    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    quarn::ProgramLifetime lifetime(queue);
    std::unique_ptr<vel::VelSession> session;
    std::optional<StateNotices> notices;
    std::shared_ptr<vel::DemoRun> demo;
    std::string missing;
    queue->sync([&] {
        session = vel::VelSession::start(catalogFolder);
        notices.emplace(*session);
        auto scenario = session->catalog().scenario(*scenarioID);
        if (!scenario) {
            missing = "시나리오 " + *scenarioID + "가 카탈로그에 없다 (" + catalogFolder.string() + ")";
            return;
        }
        // A scenario this computer can never run is not started: its reason comes first and alone.
        if (const auto readiness = session->preparer().readiness(*scenario);
            readiness.kind == vel::ScenarioReadiness::Kind::blocked) {
            missing = *scenarioID + ": " + readiness.label() + " — " + readiness.reason +
                      " — 이 컴퓨터에서 되는 다른 시나리오를 실행하세요";
            return;
        }
        demo = session->makeRun(*scenario, pace);
        // Set before the first step, as the demo window does: the mode first, then the guide.
        if (auto* call = dynamic_cast<vel::CallControl*>(demo.get())) {
            if (callMode) call->setMode(*callMode);
            if (callGuide) call->setGuideIndex(*callGuide);
        }
    });
    auto finish = [&] {
        queue->sync([&] {
            demo.reset();
            if (session) {
                session->shutdown();
                session->store().flush();
            }
        });
        queue->sync([&] {
            notices.reset();
            session.reset();
        });
        // A run that saved nothing (a failed first step) leaves no empty folder.
        vel::RunFolders::removeEmpty();
    };
    if (!demo) {
        finish();
        std::cerr << "dravikctl: " << missing << "\n";
        return 1;
    }
    // A run whose machine's plan could not be kept says so before any step.
    try {
        requireSavedStart(*session);
    } catch (...) {
        finish();
        throw;
    }

    // A crew at live pace goes on only on its approver's decision, which nobody can give here: say so
    // instead of hanging silently; an interrupt ends the run (128 + the signal). At fast pace the crew
    // approves by itself, so there is nothing to say.
    quarn::Subscription approvalWatch;
    auto crew = pace == vel::Pace::live ? std::dynamic_pointer_cast<vel::CrewRun>(demo) : nullptr;
    if (crew) {
        queue->sync([&] {
            approvalWatch = crew->awaitingDecision().subscribe(
                [approver = crew->config().approver, said = false](const bool& awaiting) mutable {
                    if (!awaiting || said) return;
                    said = true;
                    std::cerr << "dravikctl: " << waitingForApproverText(approver) << "\n" << std::flush;
                });
        });
    }
    // Likewise a step that goes on only with a mark, signatures or a judgement given on the screen.
    quarn::Subscription personWatch;
    queue->sync([&] {
        personWatch = demo->state().awaited().subscribe(
            [said = false](const std::optional<std::string>& awaited) mutable {
                if (!awaited || said) return;
                said = true;
                std::cerr << "dravikctl: " << *awaited << " — 데모 창에서만 할 수 있으니 Ctrl-C로 끝내세요\n"
                          << std::flush;
            });
    });
    // The steps run as a task that an interrupt cancels and waits for: a step stopped in the middle fails
    // and takes back what it wrote, temporaries included, before the program ends.
    auto play = quarn::Task<void>::run([demo, every] {
        if (!every) {
            demo->runAll();
            return;
        }
        for (int step = 0; step < demo->state().stepCount(); ++step) {
            if (quarn::CancelToken::current().isCancelled()) return;
            demo->run(step);
        }
    });
    Interrupts::endFirst([play] {
        play.cancel();
        play.waitFor(stepEndLimit, quarn::CancelToken::never());
    });
    play.wait(quarn::CancelToken::never());
    Interrupts::endFirst(nullptr);
    printRun(demo->state());
    vel::Verdict verdict;
    queue->sync([&] { verdict = demo->selfCheck(); });
    std::cout << "verify\t" << (verdict.passed ? "passed" : "failed") << "\n";
    for (const auto& line : verdict.lines)
        std::cout << "  " << line << "\n";
    queue->sync([&] {
        approvalWatch = {};
        personWatch = {};
    });
    finish();
    // The self-check passes only with every step done: a run whose check fails did not show what it
    // promises.
    return verdict.passed ? 0 : 1;
}

Registration runRegistration(
    {"run", runUsage,
     "run a scenario of the catalog version installed in DIR/Catalog (verified with the build's key or "
     "--trust PUB) headless: each step's status, the engine calls "
     "by step, the outputs and the run's self-check (verify passed|failed and its lines); stops at the first "
     "failed step unless --all; exit 0 when every step is done and the self-check passed; a run that waits "
     "for a person at live pace (the crew's approver; a mark, signatures or a judgement given on the screen) "
     "says so and waits until interrupted; at fast pace the crew approves and the judging fills its answer "
     "sheet by themselves, while a consent, which only people sign, fails at its marking; --call-mode and "
     "--call-guide set a call "
     "scenario's mode and guide before it starts",
     run});

} // namespace
} // namespace dravikctl
