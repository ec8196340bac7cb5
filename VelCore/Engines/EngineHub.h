#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Engines/EngineRole.h"

namespace quarn {
class KeyValueStore;
class LanguageModelBackend;
struct ModelCatalog;
} // namespace quarn

namespace vel {

class Catalog;

// Which text engine serves a purpose. Flows name a role, or a model for a local engine, and never build
// engines themselves. Engines handed out are values: a later change of plan, availability or runners
// leaves them as they were.
//
// Owned by the session and changed on the main thread (replanning, runner refresh); flows ask it for
// engines from their step tasks, so every read and write is guarded and sees one consistent state.
class EngineHub : public std::enable_shared_from_this<EngineHub> {
  public:
    using Engine = std::shared_ptr<const quarn::TextEngine>;

    // Shown by the comparison and report screens when engines answer one after another.
    static constexpr std::string_view oneAtATimeNote =
        "메모리를 아끼려고 한 모델씩 차례로 답해요. 앞 모델이 끝나면 시작해요";
    // The careful role's model on machines of a large enough tier.
    static constexpr std::string_view carefulCandidate = "gemma4:31b";
    static constexpr int64_t carefulMinimumTierGB = 64;
    // Main models so small that the on-device model takes the main role when it can.
    static bool isSmallMainModel(std::string_view model);

    // `onDevice` is the on-device model's backend; empty means the system's.
    EngineHub(std::shared_ptr<const Catalog> catalog, quarn::ModelPlan plan, quarn::OllamaClient client,
              bool appleAvailable, bool runTogether,
              std::shared_ptr<const quarn::LanguageModelBackend> onDevice = nullptr);
    EngineHub(const EngineHub&) = delete;
    EngineHub& operator=(const EngineHub&) = delete;

    // The stored "runTogether" switch when the key holds a boolean, else true from 48 GiB of memory on.
    static bool runsTogether(const quarn::KeyValueStore& defaults, int64_t memoryBytes);
    static constexpr int64_t runTogetherMemoryBytes = 51'539'607'552;

    const Catalog& catalog() const { return *catalog_; }
    const quarn::OllamaClient& client() const { return client_; }

    quarn::ModelPlan plan() const;
    void setPlan(quarn::ModelPlan plan);
    bool appleAvailable() const;
    void setAppleAvailable(bool available);
    bool runTogether() const;
    void setRunTogether(bool together);
    // Installed model name to the runner the server reports ("" when it reports none).
    std::map<std::string, std::string> runners() const;

    // The engine of a role.
    Engine engine(EngineRole role) const;
    // The role's engine when it can take `request` (images, tools, input size), else the main local engine.
    Engine engine(EngineRole role, const quarn::TextRequest& request) const;
    // The local engine of any named model, with the catalog's entry, the plan's context and its runner.
    std::shared_ptr<const quarn::OllamaTextEngine> localEngine(const std::string& tag) const;
    std::shared_ptr<const quarn::OllamaTextEngine> mainLocalEngine() const;
    quarn::OllamaEmbedder embedder() const;

    // The careful role's model name.
    std::string carefulModel() const;
    static std::string carefulModel(const quarn::ModelPlan& plan, const quarn::ModelCatalog& models);
    // The on-device model plays the main role: it is available and the planned main model is small.
    bool appleFirst() const;
    // The models chosen for the machine as the home page names them: (main, second); no main name when
    // the on-device model plays main.
    std::pair<std::optional<std::string>, std::optional<std::string>> roleModels() const;
    // Roles fast, main and second whose engines differ (by label id), for side-by-side comparison.
    std::vector<std::pair<EngineRole, Engine>> distinctEngines() const;

    // Re-reads the runner map from the server in the background; the task ends once the map is replaced.
    // A failed listing keeps the old map and reports nothing.
    quarn::Task<void> refreshRunners();
    // Replaces the map from a listing: the first entry of a name wins.
    void adoptRunners(const std::vector<quarn::OllamaModel>& listing);

  private:
    struct Snapshot {
        quarn::ModelPlan plan;
        bool appleAvailable = false;
        std::map<std::string, std::string> runners;
    };
    Snapshot snapshot() const;
    Engine onDeviceEngine() const;
    std::shared_ptr<const quarn::OllamaTextEngine> localEngine(const Snapshot& state,
                                                               const std::string& tag) const;
    Engine engine(const Snapshot& state, EngineRole role) const;
    static bool appleFirst(const Snapshot& state);

    const std::shared_ptr<const Catalog> catalog_;
    const quarn::OllamaClient client_;
    const std::shared_ptr<const quarn::LanguageModelBackend> onDevice_;

    mutable std::mutex mutex_;
    quarn::ModelPlan plan_;
    bool appleAvailable_;
    bool runTogether_;
    std::map<std::string, std::string> runners_;
};

} // namespace vel
