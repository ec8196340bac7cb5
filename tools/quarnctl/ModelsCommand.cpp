/*
 * Downloads, lists or deletes model repositories through ModelStore, which does the actual work;
 * the code here picks the action and prints the progress and results. A hub address given by
 * option is bound for the duration of the action.
 */
#include <iostream>

#include "Command.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Models/ModelStore.h"

namespace quarnctl {
namespace {

using quarn::ModelStore;

const char* kModelsUsage = "usage: models [--hub URL] ensure OWNER/NAME | list | rm OWNER/NAME";

int ensureModel(const std::string& repo) {
    int64_t lastPercent = -1;
    auto folder = ModelStore::ensure(repo, std::nullopt, [&](int64_t done, int64_t total) {
        // Limits the output to one line per whole percent, however often the callback runs. With a
        // total of 1000, 10 bytes print at 1 percent, 15 print nothing and 20 print at 2. An
        // unknown or zero total counts as 100 percent, which avoids a division by zero. The
        // initial -1 matches no percentage, so the first call prints even at 0.
        int64_t percent = total > 0 ? done * 100 / total : 100;
        if (percent == lastPercent) return;
        lastPercent = percent;
        std::cout << "progress " << done << " of " << total << " bytes" << std::endl;
    });
    std::cout << "ready in " << folder.string() << "\n";
    return 0;
}

int runModels(const Args& args) {
    if (args.size() == 1 && args[0] == "list") {
        for (const auto& repo : ModelStore::installedRepos())
            std::cout << repo << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "ensure") return ensureModel(args[1]);
    if (args.size() == 2 && args[0] == "rm") {
        ModelStore::remove(args[1]);
        std::cout << "removed " << args[1] << "\n";
        return 0;
    }
    return usageError(kModelsUsage);
}

// Hub repositories in the core folder's "models": `models ensure org/model` downloads one (resuming what
// an earlier attempt left), `models list` shows the complete ones, `models rm org/model` deletes one.
int models(const Args& arguments) {
    Args args = arguments;
    auto hub = takeOption(args, "--hub");
    if (!hub) return runModels(args);
    if (!(hub->starts_with("http://") || hub->starts_with("https://")))
        return usageError("--hub needs an http:// or https:// address");
    // The binding has to outlive runModels, so it is kept in a local variable.
    auto scope = quarn::HuggingFace::baseOverride.bind(*hub);
    return runModels(args);
}

Registration
    modelsRegistration({"models", "models [--hub URL] ensure OWNER/NAME | list | rm OWNER/NAME",
                        "hub model repositories in the core folder: download one, list the complete ones, "
                        "delete one",
                        models});

} // namespace
} // namespace quarnctl
