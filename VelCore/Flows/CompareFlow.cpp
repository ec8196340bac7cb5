/*
 * Puts one question to several engines at once or in turn and shows each answer while it grows.
 * Step 1 builds a job and a blank answer per engine, publishes the blank list under a new
 * generation number, then starts the jobs and collects their results. Partial and final texts both
 * go through writeAnswer, which checks that number under the observable's lock, so late callbacks
 * of an earlier attempt change nothing. The finished list is saved as Markdown, and verify judges
 * the same list.
 */
#include "VelCore/Flows/CompareFlow.h"

#include <exception>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/EngineTasks.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/ModelJob.h"

namespace vel {

namespace {

constexpr double compareTemperature = 0.4;
// The same question to every model: a number alone ("10200") answers it.
constexpr quarn::AnswerText::Asked compareAsked = quarn::AnswerText::Asked::answer;
constexpr size_t compareLineCharacters = 50;

// Counts graphemes, not bytes, so a cut at 50 never splits a Hangul syllable or an emoji; a
// shorter text comes back whole.
std::string compareFirstCharacters(const std::string& text, size_t count) {
    auto pieces = graphemes(text);
    std::string cut;
    for (size_t index = 0; index < pieces.size() && index < count; ++index)
        cut += pieces[index];
    return cut;
}

} // namespace

CompareRun::CompareRun(const Scenario& scenario, CompareConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      prompt_(config_.prompts.empty() ? std::string() : config_.prompts.front(), state().queue()),
      answers_(std::vector<BrainAnswer>{}, state().queue()), brains_(std::nullopt, state().queue()) {}

// A set `brains` wins even when its list is empty, which then asks nobody. Without it and without
// a hub there is no engine either.
CompareRun::Brains CompareRun::chosenEngines() const {
    if (auto chosen = brains_.get()) return *chosen;
    if (!context_.hub) return {};
    return context_.hub->distinctEngines();
}

std::vector<std::pair<EngineRole, quarn::EngineLabel>> CompareRun::engines() const {
    std::vector<std::pair<EngineRole, quarn::EngineLabel>> listed;
    for (const auto& [role, engine] : chosenEngines())
        listed.emplace_back(role, engine->label());
    return listed;
}

std::optional<int64_t> CompareRun::catalogSize(const std::string& tag) const {
    // The run's own catalog goes before the hub's; with neither, the size is 0, as for a tag the
    // catalog does not list.
    const Catalog* catalog = context_.catalog ? context_.catalog.get()
                             : context_.hub   ? &context_.hub->catalog()
                                              : nullptr;
    if (!catalog) return 0;
    auto model = catalog->models.model(tag);
    return model ? model->bytes : 0;
}

void CompareRun::perform(int step) {
    if (step == 1) askEngines();
}

void CompareRun::writeAnswer(uint64_t generation, size_t index,
                             const std::function<void(BrainAnswer&)>& change) {
    // The checks run inside the update because generation_ changes there too; tested outside, a
    // new list could slip in between the test and the write.
    answers_.update([&](std::vector<BrainAnswer>& list) {
        if (generation != generation_ || index >= list.size() || list[index].finished()) return;
        change(list[index]);
    });
}

void CompareRun::askEngines() {
    auto engines = chosenEngines();
    auto request =
        quarn::TextRequest::fromPrompt(config_.system, prompt_.get(), {}, compareTemperature, std::nullopt);
    request.asked = compareAsked;
    bool together = context_.hub ? context_.hub->runTogether() : true;

    std::vector<ModelJob<Reply>> jobs;
    std::vector<BrainAnswer> fresh;
    auto now = std::chrono::system_clock::now();
    // engines, jobs, fresh and later tasks share one index, so each engine must add exactly one
    // entry to both lists, in this order.
    for (const auto& [role, engine] : engines) {
        ModelJob<Reply> job;
        // Only an engine of the local server gets a tag. Without one the answer shows no size and
        // is not marked as waiting, even when the local models take turns.
        if (const auto* local = dynamic_cast<const quarn::OllamaTextEngine*>(engine.get())) {
            job.tag = local->tag();
            job.size = catalogSize(local->tag()).value_or(0);
        }
        BrainAnswer answer;
        answer.role = role;
        answer.label = engine->label();
        if (job.tag) answer.size = job.size;
        answer.waiting = !together && job.tag.has_value();
        answer.started = now;
        fresh.push_back(std::move(answer));
        jobs.push_back(std::move(job));
    }

    uint64_t generation = 0;
    // The number rises in the same update that replaces the list, and before any job starts, so
    // each job carries the number of the list it writes to.
    answers_.update([&](std::vector<BrainAnswer>& list) {
        generation = ++generation_;
        list = fresh;
    });

    // Jobs hold the run weakly: an engine still writing does not keep a closed run alive, its
    // writes are just dropped. The run must be owned by a shared_ptr for this.
    std::weak_ptr<CompareRun> weak = std::static_pointer_cast<CompareRun>(shared_from_this());
    for (size_t index = 0; index < jobs.size(); ++index) {
        jobs[index].run = [weak, generation, index, engine = engines[index].second, request]() -> Reply {
            if (auto run = weak.lock())
                run->writeAnswer(generation, index, [](BrainAnswer& answer) { answer.waiting = false; });
            try {
                return engine->respond(request, [weak, generation, index](const std::string& soFar) {
                    if (auto run = weak.lock())
                        run->writeAnswer(generation, index,
                                         [&soFar](BrainAnswer& answer) { answer.text = soFar; });
                });
            } catch (const quarn::QuarnError& error) {
                // A refusal counts as an answer, so the job ends normally with an empty reply. Any
                // other error leaves through the task and fails the step at get().
                if (!error.isRefusal) throw;
                if (auto run = weak.lock())
                    run->writeAnswer(generation, index, [&error](BrainAnswer& answer) {
                        // Text streamed before the refusal goes away. Setting `refused` also
                        // finishes the answer, so a late partial cannot bring it back.
                        answer.text.clear();
                        answer.refused = error.message;
                    });
                return std::nullopt;
            }
        };
    }

    auto hub = context_.hub;
    UnloadModel unload;
    // The callback holds its own copy of the hub pointer and does not touch the run.
    if (hub) unload = [hub](const std::string& tag) { unloadModelQuietly(*hub, tag); };
    auto tasks = startEngineTasks(std::move(jobs), together, std::move(unload));

    // Results are taken in engine order, whatever order the jobs end in, so the usage records keep
    // that order too.
    for (size_t index = 0; index < tasks.size(); ++index) {
        Reply reply;
        try {
            reply = tasks[index].get();
        } catch (...) {
            // The first failure ends the step: the other engines stop at once instead of writing on.
            cancelEach(tasks);
            throw;
        }
        // An empty reply is a refusal, which the job has already written into the list; there is
        // no usage to record.
        if (!reply) continue;
        // Text and usage are set in one update: usage marks the answer finished, so the final text
        // has to arrive with it.
        writeAnswer(generation, index, [&reply](BrainAnswer& answer) {
            answer.text = reply->first;
            answer.usage = reply->second;
        });
        state().record(fresh[index].label, std::string(title(fresh[index].role)), reply->second);
    }

    std::vector<BrainAnswer> collected;
    answers_.update([&](std::vector<BrainAnswer>& list) {
        if (generation == generation_) collected = list;
    });
    state().save(markdown(collected), "모델-답.md");
}

std::string CompareRun::markdown(const std::vector<BrainAnswer>& answers) {
    std::string text;
    // The blank line goes before every section but the first, also after a refused one, which
    // skips the rest of the loop body.
    for (const auto& answer : answers) {
        if (!text.empty()) text += "\n\n";
        if (answer.refused) {
            text += "## " + answer.label.title + " (답하지 않음)\n\n" + *answer.refused;
            continue;
        }
        text += "## " + answer.label.title + " (" + (answer.usage ? answer.usage->summary() : std::string()) +
                ")\n\n" + markdownContent(answer.text);
    }
    return text;
}

Verdict CompareRun::verify() const {
    auto list = answers_.get();
    bool anyText = false;
    bool allAnswered = true;
    Verdict verdict;
    for (const auto& answer : list) {
        // Only a finished answer counts: the partial text of a failed one is no answer.
        const bool answered =
            answer.usage.has_value() && quarn::AnswerText::isWhole(answer.text, compareAsked);
        if (answered) anyText = true;
        if (!answered && !answer.refused) allAnswered = false;
        if (answer.refused) {
            verdict.lines.push_back(answer.label.title + ": 거절 — " + *answer.refused);
        } else {
            verdict.lines.push_back(answer.label.title + ": " +
                                    (answer.usage ? answer.usage->summary() : std::string()) + " — " +
                                    compareFirstCharacters(answer.text, compareLineCharacters));
        }
    }
    // Refusals are tolerated but do not suffice: two whole answers and one refusal pass, three
    // refusals fail, and so does an empty list, where allAnswered stays true but anyText false.
    verdict.passed = anyText && allAnswered;
    return verdict;
}

} // namespace vel
