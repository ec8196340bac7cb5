/*
 * Checks a loaded catalog for broken references, repeated ids and incomplete configurations, and
 * gathers a line of text for each finding instead of stopping at the first. The catalog-wide
 * passes run first, then validateScenario for each scenario, and the resulting order follows that
 * of the calls. A scenario's configuration is a variant, and std::visit picks the call operator of
 * ScenarioFlowRules for the type it holds. A new configuration type therefore needs an operator
 * there before this compiles.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "VelCore/Catalog/Blanks.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

namespace {

using Lines = std::vector<std::string>;

// The first occurrence of an id is accepted and each later one adds a line, so an id used three
// times is reported twice.
template <typename T>
void reportRepeatedIDs(const std::vector<T>& values, const std::string& prefix, Lines& lines) {
    std::set<std::string> seen;
    for (const auto& value : values) {
        if (!seen.insert(value.id).second) lines.push_back(prefix + value.id);
    }
}

// Scenario and sample-set ids name folders of the data folder.
template <typename T, typename Accepts>
void reportUnsafeIDs(const std::vector<T>& values, Accepts accepts, const std::string& prefix, Lines& lines) {
    // The quotes make an empty id, or one that ends in a space, visible in the line.
    for (const auto& value : values) {
        if (!accepts(value.id)) lines.push_back(prefix + "\"" + value.id + "\"");
    }
}

// The comparison is exact: case and surrounding spaces count.
bool containsText(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The flow rules of one scenario, one call operator per configuration.
class ScenarioFlowRules {
  public:
    // The catalog, the scenario and the list are held by reference and must outlive this object.
    // Findings go straight into the caller's list, so copies of the rules would still write to the
    // same place.
    ScenarioFlowRules(const Catalog& catalog, const Scenario& scenario, Lines& lines)
        : catalog_(catalog), scenario_(scenario), lines_(lines), subject_("시나리오 " + scenario.id) {}

    // The rules are independent and run to the end, so one configuration can add several lines. A
    // missing sample set gives one line of its own and one more for each recording named in calls.
    void operator()(const CallConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::audio);
        recordingRule(config.calls, config.sampleSet);
        useRule(Use::Kind::speech);
        useRule(Use::Kind::llm);
        if (config.fields.empty()) add(" fields가 비어 있다");
        if (config.searchExamples.empty()) add(" searchExamples가 비어 있다");
        // The live self-check compares the note's purpose with the guide's: a guide must name an option.
        const auto purpose =
            std::find_if(config.fields.begin(), config.fields.end(),
                         [](const quarn::FieldSpec& field) { return field.name == "purpose"; });
        // Guides are compared only if there is a live part and a "purpose" field with at least one
        // option. With options "a" and "b", a guide of purpose "c" adds a line, and a guide
        // without a purpose adds none.
        if (config.live && purpose != config.fields.end() && purpose->options && !purpose->options->empty()) {
            for (const auto& guide : config.live->guides) {
                if (guide.purpose && !containsText(*purpose->options, *guide.purpose))
                    add("의 가이드 " + guide.id + " 목적 \"" + *guide.purpose +
                        "\"이 purpose의 선택지가 아니다");
            }
        }
    }

    void operator()(const ConversationConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::audio);
        recordingRule(config.recordings, config.sampleSet);
        useRule(Use::Kind::speech);
        useRule(Use::Kind::llm);
        if (config.noteTemplate.empty()) add(" template가 비어 있다");
    }

    void operator()(const ReconcileConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::scans);
        useRule(Use::Kind::ocr);
        useRule(Use::Kind::vlm);
    }

    void operator()(const RagConfig& config) {
        if (!catalog_.corpora.contains(config.corpus)) add("의 코퍼스 " + config.corpus + "가 없다");
        useRule(Use::Kind::embed);
        useRule(Use::Kind::llm);
    }

    // The configuration checks its own content and returns bare lines; the space added here sets
    // them apart from the scenario's name.
    void operator()(const AnnounceConfig& config) {
        useRule(Use::Kind::tts);
        for (const auto& line : config.problems())
            add(" " + line);
    }

    void operator()(const InspectConfig& config) {
        useRule(Use::Kind::vlm);
        if (config.samples.empty()) {
            add(" 사진이 없다");
            return;
        }
        for (const auto& sample : config.samples) {
            if (!pictureExists(sample.file)) add("의 사진 " + sample.file + "이 없다");
        }
    }

    void operator()(const VoiceConfig&) {
        useRule(Use::Kind::speech);
        useRule(Use::Kind::tts);
    }

    void operator()(const LiveConfig&) { useRule(Use::Kind::speech); }

    void operator()(const OCRConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::scans);
        useRule(Use::Kind::ocr);
    }

    void operator()(const TranslateConfig& config) {
        // Either list being empty leaves nothing to translate, so one line covers both cases.
        if (config.items.empty() || config.targets.empty()) add(" 번역할 것이 없다");
    }

    void operator()(const CompareConfig& config) {
        if (config.prompts.empty()) add(" 질문이 없다");
    }

    void operator()(const ImageGenConfig& config) {
        useRule(Use::Kind::image);
        if (config.presets.empty()) add(" 프리셋이 없다");
    }

    void operator()(const ReportConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::dataset);
        useRule(Use::Kind::llm);
        // A reader is needed only from the second opinion on; none or one passes without it.
        if (config.opinions.size() >= 2 && !config.reader) add(" 진단이 여럿인데 reader가 없다");
    }

    void operator()(const JudgeConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::judge);
        useRule(Use::Kind::llm);
        useRule(Use::Kind::llmSecond);
    }

    void operator()(const BriefingConfig& config) {
        useRule(Use::Kind::llm);
        // What is required depends on the mode: a task text for tbm, a dataset for schedule. The
        // sample set is optional in this configuration, so its presence is tested before it is
        // dereferenced.
        switch (config.mode) {
        case BriefingConfig::Mode::tbm:
            if (!config.task || config.task->empty()) add(" 작업 내용이 없다");
            break;
        case BriefingConfig::Mode::schedule:
            if (!config.sampleSet)
                add(" 예약 데이터가 없다");
            else
                sampleSetRule(*config.sampleSet, SampleSet::Kind::dataset);
            break;
        }
    }

    void operator()(const ConsentConfig& config) {
        documentRule(config.document);
        useRule(Use::Kind::translate);
        consentTargetRules(config);
    }

    void operator()(const AgentConfig& config) {
        sampleSetRule(config.sampleSet, SampleSet::Kind::dataset);
        useRule(Use::Kind::llmTools);
    }

    void operator()(const ComposeConfig& config) {
        useRule(Use::Kind::llm);
        // Empty outputs are accepted when a batch is given.
        if (config.outputs.empty() && !config.batch) add(" 출력이 없다");
    }

    void operator()(const CrewConfig& config) {
        useRule(Use::Kind::llm);
        // No roles and a single role have separate lines, and the else keeps an empty list from
        // getting both. The configuration's own problems are added in either case.
        if (config.roles.empty()) {
            add(" 에이전트 역할이 없어요 — 카탈로그의 roles를 채우세요");
        } else if (config.roles.size() < 2) {
            add(" 역할이 둘 미만이다");
        }
        for (const auto& line : config.problems())
            add(" " + line);
    }

    void operator()(const ReviewConfig& config) {
        documentRule(config.document);
        useRule(Use::Kind::llm);
    }

    void operator()(const RedactConfig& config) {
        for (const auto& document : config.documents)
            documentRule(document);
        useRule(Use::Kind::llm);
    }

    void operator()(const WritingConfig& config) {
        if (config.samples.empty() || config.actions.empty()) add(" 글이나 동작이 없다");
    }

  private:
    // The text is appended directly to the subject, so the caller supplies what joins them: a
    // Korean particle such as "의", or a leading space.
    void add(const std::string& rest) { lines_.push_back(subject_ + rest); }

    // Checks that the set exists, that it has the kind the flow needs, and that the scenario lists
    // it among its own samples. The last two are separate, so a set of the wrong kind that is also
    // unlisted gives two lines.
    void sampleSetRule(const std::string& setID, SampleSet::Kind kind) {
        auto set = catalog_.sampleSet(setID);
        if (!set) {
            add("의 샘플 " + setID + "가 없다");
            // Without a set there is no kind to compare, and a line about the samples list would
            // only repeat the trouble.
            return;
        }
        if (set->kind != kind) add("의 샘플 " + setID + "는 " + std::string(rawValue(kind)) + "가 아니다");
        if (!containsText(scenario_.samples, setID)) add("가 쓰는 샘플 " + setID + "가 samples에 없다");
    }

    // Also for a missing set: then every recording is missing.
    void recordingRule(const std::vector<std::string>& names, const std::string& setID) {
        // This stays empty when the set is missing or has no scripts, and the loop then reports
        // each name. The list is copied because the looked-up set lives only within the if
        // statement.
        std::vector<std::string> recorded;
        if (auto set = catalog_.sampleSet(setID); set && set->scripts) recorded = *set->scripts;
        for (const auto& name : names) {
            if (!containsText(recorded, name)) add("의 녹음 " + name + "가 샘플 " + setID + "에 없다");
        }
    }

    void useRule(Use::Kind kind) {
        if (!scenario_.usesKind(kind)) add("의 uses에 " + std::string(rawValue(kind)) + "가 없다");
    }

    void documentRule(const std::string& documentID) {
        if (!catalog_.documents.contains(documentID)) add("의 문서 " + documentID + "가 없다");
    }

    void consentTargetRules(const ConsentConfig& config) {
        // The languages come from the configuration and the translations from the scenario's uses,
        // so a language added to one must be added to the other. Each language without its
        // counterpart gives its own line.
        auto languages = config.languages();
        auto translated = scenario_.translateTargets();
        for (const auto& language : languages) {
            if (!containsText(translated, language)) add("의 uses에 translate:" + language + "가 없다");
        }
        // A missing list is treated like an empty one: both pass the first-value and repetition
        // checks without a line.
        const auto targets = config.targets.value_or(std::vector<std::string>{});
        // The emptiness test must come first, since front() on an empty vector is undefined. With
        // target "en" and targets "vi", "en", the line says that "en" differs from the first value
        // "vi".
        if (!targets.empty() && targets.front() != config.target)
            add("의 target " + config.target + "이 targets의 첫 값 " + targets.front() + "과 다르다");
        std::set<std::string> seen;
        for (const auto& target : targets) {
            if (!seen.insert(target).second) add("의 targets에 " + target + "이 두 번 있다");
        }
        if (containsText(languages, "ko")) add("의 targets에 ko가 있다 — 원문이 한국어다");
    }

    // A picture that cannot be examined, or whose name would leave the images folder, counts as missing;
    // so does one reached through a link, which publishing refuses (it could lead out of the catalog).
    bool pictureExists(const std::string& file) const {
        auto url = catalog_.imageURL(file);
        if (!url) return false;
        std::error_code error;
        // The path is rebuilt from the root one component at a time, because symlink_status spares
        // only the last component from being followed. For "a/b.png" it examines "images", then
        // "images/a", then "images/a/b.png". A single test of the full path would miss a linked
        // folder in the middle. The root itself is not examined, so the catalog may be reached
        // through a link.
        std::filesystem::path path = catalog_.root();
        for (const auto& component : url->lexically_relative(catalog_.root())) {
            path /= component;
            auto status = std::filesystem::symlink_status(path, error);
            if (error || std::filesystem::is_symlink(status)) return false;
        }
        // A folder with the picture's name does not count as a picture. The overload with an error
        // code is used, so a failed query gives false and does not throw.
        return std::filesystem::is_regular_file(std::filesystem::symlink_status(*url, error));
    }

    const Catalog& catalog_;
    const Scenario& scenario_;
    Lines& lines_;
    std::string subject_;
};

// Each kind of set has its own source of content: scripts for audio, items for judge, a generator
// for scans and dataset. Known generators come in as a parameter, so the caller decides which
// names count as known.
void reportSampleSets(const Catalog& catalog, const std::set<std::string>& knownGenerators, Lines& lines) {
    for (const auto& set : catalog.sampleSets) {
        switch (set.kind) {
        case SampleSet::Kind::audio:
            if (!set.scripts || set.scripts->empty()) {
                lines.push_back("샘플 " + set.id + "에 스크립트가 없다");
                // This leaves the switch and goes on to the next set; it also keeps the loop below
                // from dereferencing absent scripts.
                break;
            }
            for (const auto& script : *set.scripts) {
                if (!catalog.scripts.contains(script))
                    lines.push_back("샘플 " + set.id + "가 없는 스크립트 " + script + "를 가리킨다");
            }
            break;
        case SampleSet::Kind::judge:
            if (!set.items || set.items->empty()) lines.push_back("판정 세트 " + set.id + "가 비어 있다");
            break;
        case SampleSet::Kind::scans:
        case SampleSet::Kind::dataset:
            // The chain gives at most one line per set. The count check comes last, so it is asked
            // only about a generator that is present and known.
            if (!set.generator)
                lines.push_back("샘플 " + set.id + "에 generator가 없다");
            else if (!knownGenerators.contains(*set.generator))
                lines.push_back("샘플 " + set.id + "의 generator " + *set.generator + "를 모른다");
            else if (set.kind == SampleSet::Kind::scans) {
                if (auto problem = ScanSet::countProblem(*set.generator, set.params))
                    lines.push_back("샘플 " + set.id + "의 " + *problem);
            }
            break;
        }
    }
}

// Set folders are named by the id with "/" and ":" as "-": a judging set whose folder another set also
// names would have its prepared answers replaced by, or mistaken for, the other's.
void reportJudgeFolderClashes(const Catalog& catalog, Lines& lines) {
    // The pointers refer to elements of the catalog's own list, which is not changed while they
    // are in use.
    std::map<std::string, std::vector<const SampleSet*>> byFolder;
    for (const auto& set : catalog.sampleSets)
        byFolder[AppPaths::safeName(set.id)].push_back(&set);
    for (const auto& [folder, sets] : byFolder) {
        // Ids are gathered in a set, so two entries with the same id count once and are left to
        // the repeated-id check. Sets "a/b" and "a:b" share the folder "a-b" and give one line if
        // at least one of them is a judging set.
        std::set<std::string> ids;
        bool judges = false;
        for (const auto* set : sets) {
            ids.insert(set->id);
            judges = judges || set->kind == SampleSet::Kind::judge;
        }
        if (!judges || ids.size() < 2) continue;
        std::string names;
        for (const auto& id : ids)
            names += (names.empty() ? "" : ", ") + id;
        lines.push_back("판정 세트의 폴더 " + folder + "를 여러 샘플 세트가 함께 쓴다: " + names);
    }
}

// Checks references in both directions: packages that point to unknown scenarios, and scenarios
// that no package lists. The second can be answered only after the loop over the packages has
// filled listed.
void reportPackages(const Catalog& catalog, Lines& lines) {
    std::set<std::string> scenarioIDs;
    for (const auto& scenario : catalog.scenarios)
        scenarioIDs.insert(scenario.id);
    std::set<std::string> listed;
    for (const auto& package : catalog.packages) {
        listed.insert(package.scenarios.begin(), package.scenarios.end());
        if (package.scenarios.empty()) {
            lines.push_back("패키지 " + package.id + "에 시나리오가 없다");
            // An empty package gets this one line, and its promises are not looked at.
            continue;
        }
        for (const auto& id : package.scenarios) {
            if (!scenarioIDs.contains(id))
                lines.push_back("패키지 " + package.id + "가 없는 시나리오 " + id + "를 가리킨다");
        }
        const std::set<std::string> own(package.scenarios.begin(), package.scenarios.end());
        const std::set<std::string> promises(package.promises.begin(), package.promises.end());
        // value_or returns a map by value, and the loop keeps that temporary alive until it ends.
        // A package without promiseScenarios gets an empty map and no lines.
        for (const auto& [promise, ids] :
             package.promiseScenarios.value_or(std::map<std::string, std::vector<std::string>>{})) {
            // An unknown promise does not end the checks, so its scenario ids are still examined
            // below and one promise can add several lines.
            if (!promises.contains(promise))
                lines.push_back("패키지 " + package.id +
                                "의 promiseScenarios에 promises에 없는 약속이 있다: " + promise);
            if (ids.empty())
                lines.push_back("패키지 " + package.id +
                                "의 promiseScenarios에서 시나리오가 없는 약속: " + promise);
            // The ids are checked against this package's own scenarios, not the whole catalog. A
            // scenario that exists but belongs only to another package is reported.
            for (const auto& id : ids) {
                if (!own.contains(id))
                    lines.push_back("패키지 " + package.id + "의 promiseScenarios가 패키지에 없는 시나리오 " +
                                    id + "를 가리킨다");
            }
        }
    }
    for (const auto& scenario : catalog.scenarios) {
        if (!listed.contains(scenario.id))
            lines.push_back("시나리오 " + scenario.id + "가 어느 패키지에도 없다");
    }
}

// Scripts and corpora are visited in id order, the order of their tables.
void reportContent(const Catalog& catalog, Lines& lines) {
    for (const auto& [id, script] : catalog.scripts) {
        if (script.turns.empty()) {
            lines.push_back("스크립트 " + script.id + "가 비어 있다");
            continue;
        }
        // A turn's who is looked up among the keys of speakers, not their display names. The check
        // runs per turn, so a missing speaker with three turns gives three lines.
        for (const auto& turn : script.turns) {
            if (!script.speakers.contains(turn.who))
                lines.push_back("스크립트 " + script.id + "의 화자 " + turn.who + "가 speakers에 없다");
        }
    }
    for (const auto& [id, corpus] : catalog.corpora) {
        // The ids are collected per corpus, so a question that expects a document of another
        // corpus is reported.
        std::set<std::string> docIDs;
        for (const auto& doc : corpus.docs)
            docIDs.insert(doc.id);
        for (const auto& eval : corpus.evals) {
            for (const auto& expected : eval.expect) {
                if (!docIDs.contains(expected))
                    lines.push_back("코퍼스 " + corpus.id + " 시험 질문이 없는 문서 " + expected +
                                    "를 가리킨다");
            }
        }
    }
}

// A tier must name a known main model, while its second model is checked only if it has one. The
// embedding model belongs to the catalog as a whole and is checked once, after the tiers.
void reportModels(const quarn::ModelCatalog& models, Lines& lines) {
    for (const auto& tier : models.tiers) {
        if (!models.model(tier.main))
            lines.push_back("등급 " + tier.id + "의 main " + tier.main + "이 models에 없다");
        if (tier.second && !models.model(*tier.second))
            lines.push_back("등급 " + tier.id + "의 second " + *tier.second + "가 models에 없다");
    }
    if (!models.model(models.embed)) lines.push_back("embed 모델 " + models.embed + "이 models에 없다");
}

} // namespace

// The passes do not depend on each other's results; their sequence sets only the order of the
// lines. Each appends to the same list, so an early finding does not keep later passes from
// running.
std::vector<std::string> Catalog::problems(const std::set<std::string>& knownGenerators) const {
    Lines lines;
    reportRepeatedIDs(packages, "패키지 id가 겹친다: ", lines);
    reportRepeatedIDs(scenarios, "시나리오 id가 겹친다: ", lines);
    reportRepeatedIDs(sampleSets, "샘플 세트 id가 겹친다: ", lines);
    reportUnsafeIDs(scenarios, AppPaths::isFolderSafe, "시나리오 id를 폴더 이름으로 쓸 수 없다: ", lines);
    reportUnsafeIDs(sampleSets, SampleFactory::acceptsSetID,
                    "샘플 세트 id를 폴더 이름으로 쓸 수 없다: ", lines);
    reportPackages(*this, lines);
    reportSampleSets(*this, knownGenerators, lines);
    reportJudgeFolderClashes(*this, lines);
    reportContent(*this, lines);
    reportModels(models, lines);
    for (const auto& scenario : scenarios) {
        auto scenarioLines = validateScenario(scenario);
        std::move(scenarioLines.begin(), scenarioLines.end(), std::back_inserter(lines));
    }
    return lines;
}

// Can be called for a single scenario as well as from problems, and the scenario need not be in
// the catalog's list. Its references are still resolved against this catalog.
std::vector<std::string> Catalog::validateScenario(const Scenario& scenario) const {
    Lines lines;
    const std::string subject = "시나리오 " + scenario.id;
    // With 3 steps where the flow calls for 4, the line gives both numbers and the flow's raw
    // name.
    if (static_cast<int>(scenario.steps.size()) != scenario.stepCount()) {
        lines.push_back(subject + "의 단계 수가 " + std::to_string(scenario.steps.size()) + "개다 (" +
                        std::string(scenario.flow.rawValue()) + "는 " + std::to_string(scenario.stepCount()) +
                        "개)");
    }
    for (size_t index = 0; index < scenario.steps.size(); ++index) {
        // A note of spaces and tabs counts as empty, while one holding only a line break passes.
        // Steps are numbered from 1 in the line.
        if (trimBlanks(scenario.steps[index].note).empty())
            lines.push_back(subject + " 단계 " + std::to_string(index + 1) + "의 발표자 노트가 비어 있다");
    }
    // This covers the samples the scenario lists; those its configuration uses are checked by the
    // flow rules. A missing set named in both places is reported by each.
    for (const auto& setID : scenario.samples) {
        if (!sampleSet(setID)) lines.push_back(subject + "가 없는 샘플 " + setID + "를 가리킨다");
    }
    // The rules append to lines through a reference, so the flow's findings follow those on steps
    // and samples.
    std::visit(ScenarioFlowRules(*this, scenario, lines), scenario.config.storage());
    return lines;
}

} // namespace vel
