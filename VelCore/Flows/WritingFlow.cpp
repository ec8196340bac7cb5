/*
 * Rewrites one Korean text by catalog actions with the fast engine and saves the collected results
 * as Markdown. A request takes a ticket for its action title, streams partial answers into the
 * results map and ends with the trimmed answer. Those writes pass through one gate, which drops
 * them once a newer request of the same title holds the ticket. Screen presses and steps go
 * through the same request method, and the saved file and the verdict both read the results map.
 */
#include "VelCore/Flows/WritingFlow.h"

#include <memory>

#include "QuarnAI/Engines/TextRequest.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"

namespace vel {

namespace {

constexpr const char* writingSystem = "너는 한국어 글을 다듬는 편집자다. 결과 글만 쓴다.";
constexpr double writingTemperature = 0.3;
constexpr size_t writingLineCharacters = 70;

std::string writingTrimmed(const std::string& text) {
    constexpr const char* blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The limit counts graphemes, not bytes, so the cut cannot fall inside a Korean syllable's UTF-8
// bytes. "\r\n" is matched as one piece and becomes one space, not two.
std::string writingLine(const std::string& text) {
    auto pieces = graphemes(text);
    std::string line;
    for (size_t index = 0; index < pieces.size() && index < writingLineCharacters; ++index)
        line +=
            pieces[index] == "\n" || pieces[index] == "\r\n" || pieces[index] == "\r" ? " " : pieces[index];
    return line;
}

} // namespace

// `text_` reads the member `config_`, because the parameter has been moved from by then; this
// relies on `config_` being declared before `text_` in the class.
WritingRun::WritingRun(const Scenario& scenario, WritingConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      text_(config_.samples.empty() ? std::string() : config_.samples.front().text, state().queue()),
      selectedAction_(0, state().queue()), results_(std::map<std::string, std::string>{}, state().queue()) {}

void WritingRun::writeResult(const std::string& title, uint64_t ticket,
                             const std::optional<std::string>& text) {
    // The ticket is compared inside the update, right beside the write it allows; returning early
    // leaves the map as it was.
    results_.update([&](std::map<std::string, std::string>& results) {
        {
            std::lock_guard lock(mutex_);
            auto found = tickets_.find(title);
            if (found == tickets_.end() || found->second != ticket) return;
        }
        if (text)
            results[title] = *text;
        else
            results.erase(title);
    });
}

void WritingRun::run(const WritingConfig::Action& action) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        // A title's first ticket is 1, since a new map entry starts at 0. When a second request
        // takes 2, later writes carrying 1 no longer match.
        ticket = ++tickets_[action.title];
    }
    std::string prompt = action.instruction + "\n\n---\n" + text_.get();
    auto request = quarn::TextRequest::fromPrompt(std::string(writingSystem), std::move(prompt), {},
                                                  writingTemperature, std::nullopt);
    auto engine = context_.hub->engine(EngineRole::fast, request);
    // Stays empty when the action has no entry yet, so a failed first request erases its partial
    // text instead of leaving it.
    std::optional<std::string> before;
    if (auto results = results_.get(); results.count(action.title)) before = results.at(action.title);
    std::pair<std::string, quarn::Usage> answered;
    try {
        answered = engine->respond(request, [this, &action, ticket](const std::string& soFar) {
            writeResult(action.title, ticket, soFar);
        });
    } catch (...) {
        // An answer that stopped part-way is no result: the pane goes back to what the action last finished.
        writeResult(action.title, ticket, before);
        throw;
    }
    auto& [answer, usage] = answered;
    // The trimmed answer replaces the streamed text. An answer of blanks alone is stored as an
    // empty string: the entry exists, but the fast-paced verdict fails on it.
    writeResult(action.title, ticket, writingTrimmed(answer));
    state().record(engine->label(), action.title, usage);
}

// The run must already be owned by a shared_ptr for shared_from_this to work. The task copies the
// action, since the caller's reference may end first, and holds the run weakly until it starts;
// from then on the locked pointer keeps the run alive through the request.
quarn::Task<void> WritingRun::press(const WritingConfig::Action& action) {
    if (auto earlier = pressed_.find(action.title); earlier != pressed_.end()) earlier->second.cancel();
    std::weak_ptr<WritingRun> weak = std::static_pointer_cast<WritingRun>(shared_from_this());
    auto task = launch([weak, action] {
        auto run = weak.lock();
        if (!run) return;
        try {
            run->run(action);
        } catch (...) {
            // The screen shows no error: the pane keeps what the action last wrote.
        }
    });
    pressed_[action.title] = task;
    return task;
}

void WritingRun::perform(int step) {
    if (step != 1) return;
    if (context_.pace == Pace::fast) {
        for (const auto& action : config_.actions)
            run(action);
    } else {
        int selected = selectedAction_.get();
        // An index outside the actions runs nothing, yet the results already present are still
        // saved below.
        if (selected >= 0 && static_cast<size_t>(selected) < config_.actions.size())
            run(config_.actions[static_cast<size_t>(selected)]);
    }
    // A failing action throws past this line, so that step writes no file.
    state().save(markdown(results_.get()), "글쓰기-결과.md");
}

std::string WritingRun::markdown(const std::map<std::string, std::string>& results) {
    // UTF-8 byte order is code-point order, which the map keeps.
    std::string text;
    for (const auto& [title, result] : results) {
        if (!text.empty()) text += "\n\n";
        text += "## " + title + "\n\n" + markdownContent(result);
    }
    return text;
}

Verdict WritingRun::verify() const {
    auto results = results_.get();
    Verdict verdict;
    // Fast pace ran every action, so each needs a non-empty result. Otherwise one entry of any
    // action is enough, even an empty one.
    if (context_.pace == Pace::fast) {
        verdict.passed = true;
        for (const auto& action : config_.actions) {
            auto found = results.find(action.title);
            if (found == results.end() || found->second.empty()) verdict.passed = false;
        }
    } else {
        verdict.passed = !results.empty();
    }
    for (const auto& [title, result] : results)
        verdict.lines.push_back(title + ": " + writingLine(result));
    return verdict;
}

} // namespace vel
