#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/RunProgram.h"

namespace quarntest {

// A data folder prepared by scripts/stand-ins with the programs built beside the tests, so that any
// scenario of catalog/ plays through the product's code against the stand-in engines: the catalog signed
// with a key of the fixture's own and installed, the stand-in model server installed by the pinned
// installer, the voice runtime on the stand-in worker, every sample set built.
//
// Made once per test program: CTest runs every test as a process of its own, so the first one prepares the
// folder in the build tree (the others wait on a lock) and later ones reuse it while scripts/stand-ins,
// the answer script, the catalog and the programs are unchanged. Runs add their run folders to it.
class ScenarioFixture {
  public:
    // The program's fixture, prepared on first use.
    static const ScenarioFixture& shared();

    // Empty when the folder is ready; else what the preparation said.
    const std::string& failure() const { return failure_; }
    // DRAVIK_HOME; the core folder is data()/core.
    const std::filesystem::path& data() const { return data_; }
    std::filesystem::path core() const { return data_ / "core"; }
    // The installed catalog version's folder, for --catalog.
    const std::filesystem::path& catalogRoot() const { return catalogRoot_; }
    // The public key the catalog was signed with (base64), for --trust.
    const std::string& trust() const { return trust_; }
    // The variables scripts/stand-ins printed, plus the settings of the fixture's key and a muted audio
    // device.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // dravikctl with the environment; `run` gets --trust.
    ProgramResult dravikctl(std::vector<std::string> arguments) const;
    ProgramResult quarnctl(const std::vector<std::string>& arguments) const;
    // dravikctl run --data DIR --scenario ID --pace fast --all
    ProgramResult run(const std::string& scenario) const;
    // The same with `overrides` in the environment ("" clears a variable).
    ProgramResult run(const std::string& scenario, const std::map<std::string, std::string>& overrides) const;
    // The scenario's newest run folder (outputs/<scenario>/<yyyyMMdd-HHmmss>), if it has one.
    std::optional<std::filesystem::path> lastRunFolder(const std::string& scenario) const;
    // Processes that still run from inside the data folder and whose starter is gone, one pid a line
    // (quarnctl strays --under): empty when nothing was left behind.
    std::string strays() const;
    // The managed server's log (everything the stand-in server wrote).
    std::string serverLog() const;

  private:
    ScenarioFixture();
    void prepare(const std::filesystem::path& folder, const std::string& stamp);
    void load(const std::filesystem::path& folder);

    std::string failure_;
    std::filesystem::path data_;
    std::filesystem::path catalogRoot_;
    std::string trust_;
    std::map<std::string, std::string> environment_;
};

// The id of every scenario of catalog/scenarios/*.json in the source tree.
std::set<std::string> catalogScenarioIDs();

// A scenario id as a test name: every character but letters and digits becomes "_".
std::string scenarioTestName(std::string scenario);

} // namespace quarntest
