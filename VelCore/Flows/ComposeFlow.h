#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Translate/TranslationBackend.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Catalog/Flows/ComposeConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One answered item of a compose batch.
struct BatchResult {
    std::string id;
    std::string item;
    // The model's answer, with the flag member set by the configuration's rule.
    quarn::JSONValue fields;

    bool operator==(const BatchResult&) const = default;
};

// What comparing a composed document with the facts found, in a line for the screen.
struct FactCheckNote {
    std::string text;
    // Nothing had to be changed and the document could be compared.
    bool clean = false;

    bool operator==(const FactCheckNote&) const = default;
};

// The compose flow: documents written from the configuration's facts (step 1; step 0 only shows the
// facts), then one structured answer per batch item, then translations of the first document.
//
// The step runs on its work task and writes the observed fields from there; the screens read them and call
// the editing operations on the main thread.
class ComposeRun : public DemoRun {
  public:
    using Engine = std::shared_ptr<const quarn::TextEngine>;
    // The batch takes at most this many items.
    static constexpr int maxItems = 10;
    static constexpr std::string_view writerSystem = "너는 꼼꼼한 실무 작성자다. 주어진 사실만 쓰고, 없는 "
                                                     "사실(가격·날짜·이름)을 만들지 않는다. 한국어로 쓴다.";

    ComposeRun(const Scenario& scenario, ComposeConfig config, RunContext context,
               quarn::MainQueue& queue = quarn::MainQueue::shared());
    ~ComposeRun() override;

    const ComposeConfig& config() const { return config_; }

    // Observed fields. Maps are keyed by output id.
    const quarn::Observable<std::map<std::string, std::string>>& texts() const { return texts_; }
    // JSON outputs: whether the answer read as JSON; others: whether it is not empty.
    const quarn::Observable<std::map<std::string, bool>>& valid() const { return valid_; }
    // Misspellings of the configured name that were replaced, in the order found.
    const quarn::Observable<std::map<std::string, std::vector<std::string>>>& fixes() const { return fixes_; }
    // Values removed from a JSON answer because the facts lack them.
    const quarn::Observable<std::map<std::string, std::vector<std::string>>>& dropped() const {
        return dropped_;
    }
    // Exact mentions of the configured name.
    const quarn::Observable<std::map<std::string, int>>& named() const { return named_; }
    // Numbers of a JSON answer that the facts back.
    const quarn::Observable<std::map<std::string, int>>& matched() const { return matched_; }
    const quarn::Observable<std::vector<BatchResult>>& batch() const { return batch_; }
    const quarn::Observable<std::vector<std::string>>& items() const { return items_; }
    const quarn::Observable<std::vector<quarn::TranslationResult>>& translations() const {
        return translations_;
    }
    // The output id, "batch" or "tr-<code>" being composed; nothing between steps.
    const quarn::Observable<std::optional<std::string>>& working() const { return working_; }
    // Writes the documents in place of the main role's engine when set.
    const quarn::Observable<Engine>& writer() const { return writer_; }
    void setWriter(Engine engine);
    // The device translator the translations ask first; the system's by default.
    void setTranslationBackend(std::shared_ptr<const quarn::TranslationBackend> backend);

    // Editing the batch items (main thread). Refused input is ignored. A change cancels the work and puts
    // every step back to waiting.
    void addItem(std::string_view text);
    void updateItem(int index, std::string_view text);
    void removeItem(int index);
    void setItems(std::vector<std::string> items);
    void resetBatch();
    // The items differ from the configuration's.
    bool hasCustomItems() const;

    // (id, title) of every result tab: the outputs, the batch, the translations.
    std::vector<std::pair<std::string, std::string>> tabs() const;
    // What the next button does.
    std::string guide() const;
    // Which translation is under way, or that all are done (with a choice of tabs only among several);
    // empty otherwise.
    std::string translationStatus() const;
    std::string translationWaitText() const;
    // The field's options in their order with the number of rows choosing each; unchosen ones left out.
    static std::vector<std::pair<std::string, int>> optionCounts(const quarn::FieldSpec& field,
                                                                 const std::vector<BatchResult>& rows);
    // Rows whose member `name` reads as true.
    static int trueCount(std::string_view name, const std::vector<BatchResult>& rows);

    std::optional<FactCheckNote> factCheck(const std::string& id) const;
    std::optional<std::string> fixSummary(const std::string& id) const;
    std::optional<std::string> droppedSummary(const std::string& id) const;

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the notes.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

  private:
    // The screens' tests set the observed fields directly.
    friend class ComposeRunFixture;

    void composeDocuments();
    void composeBatch();
    void translateFirstDocument();
    void restartAfterEdit();
    void watchCancelledStep();
    std::string factsList() const;

    const ComposeConfig config_;
    const RunContext context_;
    std::shared_ptr<const quarn::TranslationBackend> translationBackend_;

    quarn::Observable<std::map<std::string, std::string>> texts_;
    quarn::Observable<std::map<std::string, bool>> valid_;
    quarn::Observable<std::map<std::string, std::vector<std::string>>> fixes_;
    quarn::Observable<std::map<std::string, std::vector<std::string>>> dropped_;
    quarn::Observable<std::map<std::string, int>> named_;
    quarn::Observable<std::map<std::string, int>> matched_;
    quarn::Observable<std::vector<BatchResult>> batch_;
    quarn::Observable<std::vector<std::string>> items_;
    quarn::Observable<std::vector<quarn::TranslationResult>> translations_;
    quarn::Observable<std::optional<std::string>> working_;
    quarn::Observable<Engine> writer_;

    // Watches the attempts an edit cancelled while they ran: once one has ended failed it goes back to
    // waiting, since the edit asked for the steps to run again (main thread only).
    quarn::Subscription statusWatch_;
};

} // namespace vel
