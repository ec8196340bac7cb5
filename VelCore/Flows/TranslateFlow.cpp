/*
 * Translates a scenario's texts into the configured target languages one after another, then
 * writes the results to disk. The first step fills results_ while translating_ tells observers
 * which language is under way, and the second reads results_ back to build the files, so saving
 * depends on translating having run. The flat list made by sourceTexts() fixes the index of every
 * text, and the cell, table and name-replacing code rely on that same order. The builders of the
 * table and the board take the results as a parameter, so one snapshot can serve both files.
 */
#include "VelCore/Flows/TranslateFlow.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Joined.h"
#include "VelCore/Run/MarkdownText.h"

namespace vel {

namespace {

using quarn::TranslationResult;
using quarn::TranslationRoute;

// A result may hold fewer texts than were sent. An index past its end reads as an empty string, so
// a short result leaves blank cells instead of reading out of range.
std::string entryOf(const TranslationResult& result, size_t index) {
    return index < result.texts.size() ? result.texts[index] : std::string();
}

} // namespace

TranslateRun::TranslateRun(const Scenario& scenario, const TranslateConfig& config, const RunContext& context)
    : TranslateRun(scenario, config, context, quarn::TranslationBackend::system()) {}

// A null translator falls back to the system's, so the member can be dereferenced later without a
// check. The base class is built first because the observables take their queue from its state().
TranslateRun::TranslateRun(const Scenario& scenario, const TranslateConfig& config, const RunContext& context,
                           std::shared_ptr<const quarn::TranslationBackend> translator)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(config), context_(context),
      translator_(translator ? std::move(translator) : quarn::TranslationBackend::system()),
      results_({}, state().queue()), translating_(std::nullopt, state().queue()),
      document_(std::nullopt, state().queue()), pdf_(std::nullopt, state().queue()) {}

// A nameless menu item still contributes an empty string. Leaving it out would shift the entries
// after it, and menuCell() and the fixed names in translateAll() would then hit the wrong text.
std::vector<std::string> TranslateRun::sourceTexts() const {
    std::vector<std::string> texts;
    for (const auto& item : config_.items) {
        if (config_.layout == TranslateConfig::Layout::menu) texts.push_back(item.name.value_or(""));
        texts.push_back(item.text);
    }
    return texts;
}

// For item 2 this reads entries 4 (name) and 5 (text). It fits results made from the menu layout,
// where an item takes two entries.
std::string TranslateRun::menuCell(const TranslationResult& result, size_t index) {
    return entryOf(result, 2 * index) + "\n" + entryOf(result, 2 * index + 1);
}

std::vector<std::string> TranslateRun::menuRow(const TranslateConfig::Item& item, size_t index) const {
    return menuRow(item, index, results_.get());
}

// Takes the results as an argument so that menuPdf() can draw all its rows from one snapshot,
// while the public overload reads the current results_.
std::vector<std::string> TranslateRun::menuRow(const TranslateConfig::Item& item, size_t index,
                                               const std::vector<TranslationResult>& results) const {
    std::vector<std::string> cells{item.name.value_or("") + "\n" + item.text,
                                   item.price ? quarn::Format::grouped(*item.price) + "원" : std::string()};
    // One cell per result after the two source cells: with three languages a row has five cells,
    // matching the headers menuPdf() builds.
    for (const auto& result : results)
        cells.push_back(menuCell(result, index));
    return cells;
}

void TranslateRun::perform(int step) {
    if (step == 1) translateAll();
    if (step == 2) saveAll();
}

// Publishes each language as soon as it is done. When one fails, the exception leaves the method,
// and the results of the languages before it stay in results_.
void TranslateRun::translateAll() {
    // Results and file paths of an earlier pass go first, so that observers don't see old files
    // beside new translations.
    results_.setIfChanged({});
    document_.setIfChanged(std::nullopt);
    pdf_.setIfChanged(std::nullopt);

    const auto& targets = config_.targets;
    // The routes are asked for before any work starts and serve the progress display. What gets
    // recorded below is the route the finished result reports.
    std::vector<TranslationRoute> routes;
    for (const auto& target : targets)
        routes.push_back(quarn::Translator::route(target, "ko", *translator_));

    // Always the local model server's main model, even when the on-device model plays the main role.
    std::shared_ptr<const quarn::OllamaTextEngine> engine;
    // Without a hub the engine stays null, its title stays empty, and the translator is handed a
    // null engine.
    if (context_.hub) engine = context_.hub->localEngine(context_.hub->plan().main);
    const std::string engineTitle = engine ? engine->label().title : std::string();
    // Captures locals by reference, so it must not outlive this call. A position past the last
    // target gives no value, which clears the display by itself.
    const auto progress = [&](size_t position) {
        return TranslatingNow::at(static_cast<long>(position), targets, routes, engineTitle,
                                  TranslatingNow::Place::right);
    };

    translating_.setIfChanged(progress(0));
    const std::vector<std::string> sources = sourceTexts();
    for (size_t position = 0; position < targets.size(); ++position) {
        const std::string& code = targets[position];
        TranslationResult result;
        // The display is cleared before the exception goes on, or it would keep naming a language
        // nobody is translating. The cancellation token is passed in, so a cancelled translation
        // can come out this way too.
        try {
            result = quarn::Translator::translate(sources, code, engine.get(), *translator_,
                                                  quarn::CancelToken::current());
        } catch (...) {
            translating_.setIfChanged(std::nullopt);
            throw;
        }
        // Names the catalog fixes for a language replace the translated ones. Item 3's name is
        // entry 6, and it is replaced only if the result reaches that far, so a short result is
        // not written past its end. Item texts are left as translated.
        if (config_.layout == TranslateConfig::Layout::menu) {
            for (size_t item = 0; item < config_.items.size(); ++item) {
                const auto& names = config_.items[item].names;
                if (!names || names->empty()) continue;
                const auto fixed = names->find(code);
                if (fixed != names->end() && 2 * item < result.texts.size())
                    result.texts[2 * item] = fixed->second;
            }
        }
        // Published after the fixed names are in place, so observers don't see a name that changes
        // a moment later.
        results_.update([&result](std::vector<TranslationResult>& results) { results.push_back(result); });
        // Moves on to the next language: with three targets, finishing position 0 shows position
        // 1, and finishing position 2 asks for position 3, which is none.
        translating_.setIfChanged(progress(position + 1));
        // The on-device label also covers the case without a local engine, where engine->label()
        // would dereference null.
        const quarn::EngineLabel label = result.route == TranslationRoute::device || !engine
                                             ? quarn::EngineLabel::translation()
                                             : engine->label();
        state().record(label, quarn::Translator::languageName(code) + " " + std::string(result.route.label()),
                       quarn::Usage{.totalSeconds = result.seconds});
    }
    translating_.setIfChanged(std::nullopt);
}

std::vector<std::string> TranslateRun::routeMarks(const std::vector<TranslationResult>& results) {
    std::vector<std::string> marks;
    // The loop runs over the routes, not the results, so marks keep this order and don't repeat:
    // results made by ai, device, ai give the device mark, then the ai mark.
    for (TranslationRoute route :
         {TranslationRoute::device, TranslationRoute::needsDownload, TranslationRoute::ai}) {
        const bool used =
            std::any_of(results.begin(), results.end(),
                        [route](const TranslationResult& result) { return result.route == route; });
        if (!used) continue;
        // The label's lead: "AI 번역 · 검수 필요" marks as "AI 번역".
        const std::string_view label = route.label();
        // A label without the separator is kept whole, because find() then returns npos and
        // substr() takes everything.
        marks.emplace_back(label.substr(0, label.find(" · ")));
    }
    return marks;
}

// With no results there are no marks, and the footer drops the parentheses instead of printing
// them empty.
std::string TranslateRun::pdfFooter(const std::vector<TranslationResult>& results) {
    const auto marks = routeMarks(results);
    if (marks.empty()) return "Dravik · 이 컴퓨터에서 번역";
    return "Dravik · 이 컴퓨터에서 번역 (" + joined(marks, " / ") + " 표시)";
}

// Headers, widths and languages are parallel lists with one entry per column, so a new column has
// to be added to all three and to menuRow().
std::string TranslateRun::menuPdf(const std::vector<TranslationResult>& results) const {
    PDFWriter writer(config_.title, pdfFooter(results));
    std::vector<std::string> headers{"메뉴", "가격"};
    std::vector<double> widths{1.4, 0.6};
    // The source and price columns carry no language code; the columns added below carry their
    // target's.
    std::vector<std::optional<std::string>> languages{std::nullopt, std::nullopt};
    std::vector<std::string> legend;
    for (const auto& result : results) {
        const std::string name = quarn::Translator::languageName(result.language);
        headers.push_back(name);
        widths.push_back(1.2);
        languages.emplace_back(result.language);
        legend.push_back(name + ": " + std::string(result.route.label()));
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t index = 0; index < config_.items.size(); ++index)
        rows.push_back(menuRow(config_.items[index], index, results));
    writer.table(headers, rows, widths, 8.5, languages);
    // Regular font, 8.5 pt, gray 0.45, then 8 pt of space.
    if (!legend.empty()) writer.paragraph(joined(legend, " · "), std::nullopt, 8.5, 0.45, std::nullopt);
    return writer.finish();
}

// Writes one line per source text, so a named menu item takes two lines here, its name and then
// its text, where the PDF gives it a single row.
std::string TranslateRun::markdownTable(const std::vector<TranslationResult>& results) const {
    std::vector<std::string> headers;
    std::vector<std::string> rules;
    for (const auto& result : results) {
        headers.push_back(quarn::Translator::languageName(result.language) + " (" +
                          std::string(result.route.label()) + ")");
        rules.emplace_back("---");
    }
    // The first rule cell is written out and the others come from the list: two languages give
    // "|---|---|---|" under three headers.
    std::string text = "# " + config_.title + "\n\n| 원문 | " + joined(headers, " | ") + " |\n|---|" +
                       joined(rules, "|") + "|\n";
    const std::vector<std::string> sources = sourceTexts();
    for (size_t index = 0; index < sources.size(); ++index) {
        // An empty source, such as the name of a nameless item, gets no line. The index still
        // advances, so later lines keep finding their own translations.
        if (sources[index].empty()) continue;
        std::vector<std::string> cells;
        for (const auto& result : results)
            cells.push_back(markdownCell(entryOf(result, index)));
        text += "| " + markdownCell(sources[index]) + " | " + joined(cells, " | ") + " |\n";
    }
    return text;
}

// Both files come from one copy of the results. In the menu layout the PDF is saved first, so if
// that throws, the Markdown file is not written and document_ is not set.
void TranslateRun::saveAll() {
    const std::vector<TranslationResult> results = results_.get();
    if (config_.layout == TranslateConfig::Layout::menu) {
        // The title is the catalog's: made a plain file name and written atomically, so that "a/b" stays in
        // the run folder and an interrupted write leaves no half PDF listed.
        const auto file = state().save(menuPdf(results), config_.title + ".pdf");
        pdf_.setIfChanged(file);
    }
    const auto file = state().save(markdownTable(results), documentName);
    document_.setIfChanged(file);
}

// Passes when there are as many results as targets and each holds at least one non-empty text. It
// reads results_ alone, so it says nothing about the saved files.
Verdict TranslateRun::verify() const {
    const std::vector<TranslationResult> results = results_.get();
    Verdict verdict;
    verdict.passed = results.size() == config_.targets.size();
    for (const auto& result : results) {
        // Shows the first non-empty text, since entry 0 can be blank: in a menu it is the first
        // item's name, which may be missing.
        std::string first;
        for (const auto& text : result.texts) {
            if (!text.empty()) {
                first = text;
                break;
            }
        }
        if (first.empty()) verdict.passed = false;
        verdict.lines.push_back(quarn::Translator::languageName(result.language) + " [" +
                                std::string(result.route.label()) + "] " +
                                quarn::Format::duration(result.seconds) + ": " + first);
    }
    return verdict;
}

} // namespace vel
