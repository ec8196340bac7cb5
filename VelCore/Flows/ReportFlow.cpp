/*
 * Produces a business report in four steps: compute figures from a sample file, show them, have
 * engines interpret them and a reviewer compare the readings, then write Markdown and PDF files.
 * The steps hand their results on through observed fields of the run, and the later steps throw
 * when there are no figures. Computing the figures again clears the readings, the comparison and
 * the PDF made from the old ones. Every replacement of the opinion list raises a generation
 * number; a write that carries an older number is dropped, so a slow engine cannot write into a
 * newer list.
 */
#include "VelCore/Flows/ReportFlow.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Checks/HanjaCheck.h"
#include "VelCore/Checks/NameCheck.h"
#include "VelCore/Checks/NumberCheck.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/EngineTasks.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Report/ShopReport.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/ModelJob.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Samples/AcademyData.h"
#include "VelCore/Samples/AttendanceData.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/ShopData.h"

namespace vel {

namespace {

// The wording banned here is what reportForbiddenPhrases looks for in the answers, so the two
// should change together.
constexpr const char* reportOpinionPreamble =
    "다음은 분석 프로그램이 계산한 숫자다. 숫자를 새로 계산하지 말고 주어진 숫자만 인용해 보고하라.\n"
    "주어진 숫자는 계산값이지 추정값이 아니다 — 매출·손익·수량에 '추정', '추정된', '약', '[추정]'을 붙이지 "
    "마라.\n"
    "비교는 '이전 같은 기간'(바로 앞 같은 길이의 기간)과 한 값이다 — '전년 동기', '전년 대비' 같은 다른 "
    "이름을 쓰지 "
    "마라.\n"
    "숫자 범위 밖을 네가 추론할 때만 그 자리에 [추정]을 붙여라.\n\n";
constexpr const char* reportCompareSystem = "너는 여러 보고서를 비교하는 검토자다. 한국어로 짧게 쓴다.";
constexpr const char* reportCompareRequest =
    "\n\n공통 지적과 갈린 의견을 각각 1~3개씩 정리하라. 같은 주제(예: 프로모션·메뉴 재배치)를 두 진단이 다른 "
    "각도로 다뤘으면 공통에 넣고, 한 진단에만 있는 주제만 갈린 의견으로 넣는다.";
constexpr const char* reportFooter = "Dravik · 이 컴퓨터 안에서 만든 문서";
constexpr const char* reportClosing =
    "숫자는 분석 프로그램이 계산했고, AI는 해석만 했습니다. [추정] 표시는 AI의 추정입니다.";
constexpr const char* reportNoData = "먼저 숫자를 계산하세요";
constexpr double reportOpinionTemperature = 0.3;
constexpr double reportCompareTemperature = 0.2;
// The smallest length that passes, in user-perceived characters: 41 passes, 40 fails.
constexpr size_t reportMinimumOpinionCharacters = 41;

const std::vector<std::string>& reportForbiddenPhrases() {
    static const std::vector<std::string> phrases{"전년 동기", "전년 대비",   "작년 동기",   "작년 대비",
                                                  "추정 매출", "추정된 매출", "추정 손익",   "추정된 손익",
                                                  "추정 수익", "추정 원가",   "추정된 원가", "추정 고정비"};
    return phrases;
}

std::string reportJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) joined += separator;
        joined += parts[index];
    }
    return joined;
}

// "를" after a Hangul syllable without a final consonant; "을" after anything else, the empty text included.
std::string_view reportObjectParticle(const std::string& word) {
    // Only the last character decides: a title ending in "기" takes "를", one ending in "단" takes
    // "을".
    auto pieces = graphemes(word);
    if (pieces.empty()) return "을";
    auto jamo = NameCheck::finalJamo(pieces.back());
    return jamo && jamo->final == 0 ? "를" : "을";
}

// A chart's value as the screen's figures read it: grouped digits, money in whole 만원 ("4,611만원"), rates
// to one decimal as the tables give them ("94.0%"), any other unit to one decimal that shows only when it is
// not zero ("168시간", "7.5시간").
std::string reportValueText(double value, const std::string& unit) {
    // Infinite and undefined values are caught first, because llround has no usable result for
    // them.
    if (!std::isfinite(value)) return "-";
    const bool money = unit == "만원";
    constexpr double limit = 1e15;
    // Works on a whole number: money is rounded to units, everything else to tenths. 7.5 becomes
    // 75 and prints as "7.5", 168 becomes 1680 and prints as "168", and 94 with "%" becomes 940
    // and prints as "94.0%". The limit keeps the product at 1e16 or below, well inside 64 bits.
    const auto scaled =
        static_cast<int64_t>(std::llround(std::clamp(value, -limit, limit) * (money ? 1.0 : 10.0)));
    const int64_t size = scaled < 0 ? -scaled : scaled;
    // The sign is written separately because the division can lose it: -0.5 is held as -5, and 5 /
    // 10 gives 0, yet the text must read "-0.5". A value that rounds to zero gets no sign.
    std::string text = (scaled < 0 ? "-" : "") + quarn::Format::grouped(money ? size : size / 10);
    if (!money && (size % 10 != 0 || unit == "%")) text += "." + std::to_string(size % 10);
    return text + unit;
}

// The member names are the ones compareOpinions reads back; a name changed in one place only would
// give empty lists without an error.
quarn::OutputSchema reportCompareSchema() {
    using quarn::OutputSchema;
    return OutputSchema::object("Compare",
                                {OutputSchema::Property("common", OutputSchema::array(OutputSchema::text()),
                                                        std::string("모든 진단이 같이 지적한 것")),
                                 OutputSchema::Property("differ", OutputSchema::array(OutputSchema::text()),
                                                        std::string("진단끼리 의견이 갈린 것"))});
}

// A missing member or one that is not a list gives an empty result, so an incomplete comparison
// shows fewer points instead of failing the step.
std::vector<std::string> reportTexts(const quarn::JSONValue& answer, std::string_view member) {
    std::vector<std::string> texts;
    auto value = answer[member];
    if (!value) return texts;
    auto elements = value->arrayValue();
    if (!elements) return texts;
    for (const auto& element : *elements)
        texts.push_back(element.text());
    return texts;
}

} // namespace

// Role and engine together identify an opinion. Within one list the engine id alone is already
// unique, because askOpinions takes each engine once.
std::string Opinion::id() const {
    return std::string(rawValue(role)) + engine.id;
}

std::string_view rawValue(ReportFocus focus) {
    switch (focus) {
    case ReportFocus::opinions:
        return "opinions";
    case ReportFocus::compare:
        return "compare";
    case ReportFocus::pdf:
        return "pdf";
    }
    return "opinions";
}

// Goes through rawValue so that the names are written in one place. A new focus must also be added
// to this list, or its name will not be recognised.
std::optional<ReportFocus> reportFocus(std::string_view raw) {
    for (auto focus : {ReportFocus::opinions, ReportFocus::compare, ReportFocus::pdf}) {
        if (rawValue(focus) == raw) return focus;
    }
    return std::nullopt;
}

ReportRun::ReportRun(const Scenario& scenario, ReportConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      period_(ReportPeriod::monthly, state().queue()), data_(std::nullopt, state().queue()),
      opinions_(std::vector<Opinion>{}, state().queue()),
      common_(std::vector<std::string>{}, state().queue()),
      differ_(std::vector<std::string>{}, state().queue()), comparing_(false, state().queue()),
      pdf_(std::nullopt, state().queue()), staff_(std::vector<StaffMonth>{}, state().queue()) {
    // The run starts with the last configured period; if there is none or its name is unknown,
    // monthly stays.
    if (!config_.periods.empty()) {
        if (auto last = reportPeriod(config_.periods.back())) period_.set(*last);
    }
}

const quarn::EngineLabel& ReportRun::codeEngine() {
    static const quarn::EngineLabel label{.id = "dravik.calculator",
                                          .title = "분석 프로그램",
                                          .detail = "숫자는 코드가 계산",
                                          .kind = quarn::EngineLabel::Kind::vision};
    return label;
}

// Unknown period names are skipped and the rest keep their configured order.
std::vector<ReportPeriod> ReportRun::periods() const {
    std::vector<ReportPeriod> listed;
    for (const auto& raw : config_.periods) {
        if (auto period = reportPeriod(raw)) listed.push_back(*period);
    }
    return listed;
}

// The furthest result wins: the PDF before the comparison, the comparison before the opinions.
// Since computeNumbers clears all of these, a new calculation brings the answer back to none. A
// running comparison counts before it has delivered any point.
std::optional<ReportFocus> ReportRun::focus() const {
    if (pdf_.get()) return ReportFocus::pdf;
    if (comparing_.get() || !common_.get().empty() || !differ_.get().empty()) return ReportFocus::compare;
    if (!opinions_.get().empty()) return ReportFocus::opinions;
    return std::nullopt;
}

bool ReportRun::secondStepStarted() const {
    // Status 1 is the second step's and may be asked for only when the scenario has that many
    // steps.
    if (state().stepCount() < 2) return false;
    return state().statusOf(1).kind != StepStatus::Kind::waiting;
}

// Gives a hint only between the end of the first step and the start of the second. It names what
// the next step will show, so it depends on which of charts, tables and flags the figures contain;
// when there are none it says so and asks the user to go on.
std::optional<std::string> ReportRun::nextStepHint() const {
    if (state().stepCount() < 2 || !state().statusOf(0).isDone() || secondStepStarted()) return std::nullopt;
    const std::string& title = state().scenario.steps[1].title;
    std::string tag = "[다음: " + title + "]" + std::string(reportObjectParticle(title));
    std::string shown;
    std::string signals;
    if (auto data = data_.get()) {
        std::vector<std::string> kinds;
        if (!data->charts.empty()) kinds.push_back("차트");
        if (!data->tables.empty()) kinds.push_back("표");
        shown = reportJoined(kinds, "와 ");
        if (!data->flags.empty()) signals = "프로그램이 찾은 이상 신호";
    }
    std::vector<std::string> items;
    if (!shown.empty()) items.push_back(shown);
    if (!signals.empty()) items.push_back(signals);
    if (items.empty()) return "이 기간에는 그릴 차트와 표가 없습니다. " + tag + " 누르고 넘어가세요";
    // The particle can be fixed here because the list can end only in "차트", "표" or "신호", none of
    // which has a final consonant. The step title varies, so its particle is worked out above.
    return tag + " 누르면 " + reportJoined(items, ", ") + "를 보여 줍니다";
}

// Finds each phrase at most once, by exact spelling and spacing, in the order of the phrase list.
std::vector<std::string> ReportRun::forbiddenWords(std::string_view text) {
    std::vector<std::string> found;
    for (const auto& phrase : reportForbiddenPhrases()) {
        if (text.find(phrase) != std::string_view::npos) found.push_back(phrase);
    }
    return found;
}

// Joins the fixed instructions, one line for each fact and, only when there are flags, a second
// block for them. Every engine gets this same text, which makes the readings comparable.
std::string ReportRun::opinionPrompt(const ReportData& data) {
    std::string prompt = reportOpinionPreamble;
    std::vector<std::string> facts;
    for (const auto& fact : data.facts)
        facts.push_back("- " + fact);
    prompt += reportJoined(facts, "\n");
    if (!data.flags.empty()) {
        std::vector<std::string> flags;
        for (const auto& flag : data.flags)
            flags.push_back("- " + flag);
        prompt += "\n\n프로그램이 표시한 이상 신호:\n" + reportJoined(flags, "\n");
    }
    return prompt;
}

// Reads the sample file that belongs to the configured calculator and builds the report for the
// current period.
ReportData ReportRun::loadData() {
    // Input the calculators cannot count (a month without its cost record, a member written twice) would
    // otherwise print wrong figures: the step fails naming the file, as `dravikctl report calc` refuses it.
    const std::string& set = config_.sampleSet;
    switch (config_.calculator) {
    case ReportConfig::Calculator::clinic:
        return ClinicReport::build(ClinicReport::read(existingSample(set, ClinicData::fileName)),
                                   period_.get());
    case ReportConfig::Calculator::shop:
        return ShopReport::build(ShopReport::read(existingSample(set, ShopData::fileName)), period_.get());
    case ReportConfig::Calculator::academy:
        return AcademyReport::build(AcademyReport::read(existingSample(set, AcademyData::fileName)),
                                    period_.get());
    // Attendance differs from the others: it takes no period, and it also publishes the months of
    // each staff member, which appear before the figures themselves.
    case ReportConfig::Calculator::attendance: {
        auto data = AttendanceReport::read(existingSample(set, AttendanceData::fileName));
        staff_.setIfChanged(AttendanceReport::staffMonths(data));
        return AttendanceReport::build(data);
    }
    }
    // Reached only when the configured value matches none of the cases.
    throw quarn::QuarnError("알 수 없는 계산기: " + std::string(rawValue(config_.calculator)));
}

// Steps count from zero. Step 2 does two things in order, since the comparison reads the opinions
// that askOpinions has just finished; if asking throws, nothing is compared.
void ReportRun::perform(int step) {
    switch (step) {
    case 0:
        computeNumbers();
        return;
    case 1:
        // Showing the numbers is done only when there are numbers to show.
        if (!data_.get()) throw quarn::QuarnError(reportNoData);
        return;
    case 2:
        askOpinions();
        compareOpinions();
        return;
    case 3:
        savePDF();
        return;
    default:
        return;
    }
}

// Steps 1 and 2 both need only the figures, so opinions do not depend on the showing step. The PDF
// needs the figures and the opinions.
std::vector<int> ReportRun::buildsOn(int step) const {
    if (step == 3) return {0, 2};
    if (step > 0) return {0};
    return {};
}

void ReportRun::computeNumbers() {
    auto started = std::chrono::steady_clock::now();
    // Loading comes before any clearing: if the file is refused, the exception leaves the former
    // figures and readings in place.
    auto report = loadData();
    // The lower sections are cleared before the new numbers arrive, so that a screen that redraws in
    // between never shows the new numbers beside readings of the old ones.
    opinions_.update([this](std::vector<Opinion>& list) {
        // Turns away engines still answering for the old figures. The number is read and changed
        // only inside updates of the opinion list; keep it so, so that the number and the list
        // change together.
        ++generation_;
        list.clear();
    });
    common_.setIfChanged({});
    differ_.setIfChanged({});
    pdf_.setIfChanged(std::nullopt);
    data_.set(std::move(report));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state().record(codeEngine(), "지표 계산", quarn::Usage{.totalSeconds = seconds});
}

void ReportRun::writeOpinion(uint64_t generation, size_t index, const std::function<void(Opinion&)>& change) {
    opinions_.update([&](std::vector<Opinion>& list) {
        // Drops a write meant for an older list or a slot that does not exist. The test for a
        // finished opinion stops a late piece of streamed text from replacing the final, repaired
        // answer.
        if (generation != generation_ || index >= list.size() || list[index].done) return;
        change(list[index]);
    });
}

// Runs one engine for one slot of the list and returns the final text with the usage of the main
// request. It does not mark the opinion done; finishOpinion does that.
ReportRun::Reply ReportRun::runOpinion(uint64_t generation, size_t index,
                                       const std::shared_ptr<const quarn::TextEngine>& engine,
                                       const quarn::TextRequest& request) {
    // The callbacks hold the run weakly, so an answer still streaming does not keep a closed run
    // alive; once it is gone they skip their writes.
    std::weak_ptr<ReportRun> weak = std::static_pointer_cast<ReportRun>(shared_from_this());
    // Marks the moment the engine's turn really comes; until then a queued local model is shown as
    // waiting.
    writeOpinion(generation, index, [](Opinion& opinion) { opinion.waiting = false; });
    // The callback receives the whole text so far, not the newest piece, so it replaces the
    // opinion's text instead of adding to it.
    auto [answer, usage] = engine->respond(request, [weak, generation, index](const std::string& soFar) {
        if (auto run = weak.lock())
            run->writeOpinion(generation, index, [&soFar](Opinion& opinion) { opinion.text = soFar; });
    });
    // Only an answer in which the check finds something goes through the rewriting, which can cost
    // further model calls.
    if (HanjaCheck::findings(answer).empty()) return {answer, usage};
    auto repaired = HanjaCheck::rewriteMixed(answer, [weak, engine](const std::string& sentence) {
        auto rewrite = quarn::TextRequest::fromPrompt(std::string(HanjaCheck::rewriteInstruction), sentence,
                                                      {}, 0, std::nullopt);
        // Each rewrite goes to the same engine at temperature 0 and is recorded as a call of its
        // own, so the usage returned below is that of the main request alone.
        auto [text, rewriteUsage] = engine->respond(rewrite);
        if (auto run = weak.lock()) run->state().record(engine->label(), "한자·영문 고쳐 쓰기", rewriteUsage);
        return text;
    });
    return {repaired, usage};
}

void ReportRun::finishOpinion(uint64_t generation, size_t index, const Reply& reply,
                              const std::vector<std::string>& facts) {
    std::optional<Opinion> finished;
    // Looks at the final text, after any rewriting, for numbers the facts do not contain. It runs
    // before the update, so the update itself only stores results.
    auto unverified = NumberCheck::unknownNumbers(reply.first, facts);
    opinions_.update([&](std::vector<Opinion>& list) {
        if (generation != generation_ || index >= list.size()) return;
        list[index].text = reply.first;
        list[index].done = true;
        list[index].waiting = false;
        list[index].unverified = unverified;
        // A copy is taken so that the alert and the call record can be made after the update, from
        // the opinion as it was stored.
        finished = list[index];
    });
    // Nothing was stored because the list was replaced meanwhile. The alert and the record are
    // skipped too, as they would refer to an opinion no longer shown.
    if (!finished) return;
    std::string roleTitle(title(finished->role));
    if (auto warning = HanjaCheck::opinionWarning(reply.first, roleTitle))
        state().addPresenterAlert(*warning);
    state().record(finished->engine, roleTitle + " 진단", reply.second);
}

// Asks every configured engine for a reading of the figures and returns when all answers are in.
// It first settles which engines take part, then publishes one empty slot for each, and only then
// starts the jobs, so that streamed text has a place to go.
void ReportRun::askOpinions() {
    auto data = data_.get();
    if (!data) throw quarn::QuarnError(reportNoData);
    // The callback at the end holds this list by reference, so it must live until the tasks have
    // been awaited.
    const std::vector<std::string> facts = data->facts;
    auto hub = context_.hub;
    auto request = quarn::TextRequest::fromPrompt(config_.instructions, opinionPrompt(*data), {},
                                                  reportOpinionTemperature, std::nullopt);

    std::vector<std::pair<EngineRole, EngineHub::Engine>> chosen;
    for (const auto& raw : config_.opinions) {
        auto role = engineRoleFromRawValue(raw);
        // An unknown role name is skipped. Without a hub every role is skipped, which leaves the
        // opinion list empty rather than raising an error.
        if (!role || !hub) continue;
        auto engine = hub->engine(*role, request);
        auto id = engine->label().id;
        // Two roles can lead to the same engine. Only the first is kept: if both give the same id,
        // one opinion appears, under the role listed first. Otherwise one engine would be asked
        // the same question twice.
        bool seen = std::any_of(chosen.begin(), chosen.end(),
                                [&id](const auto& pair) { return pair.second->label().id == id; });
        if (!seen) chosen.emplace_back(*role, std::move(engine));
    }

    bool together = hub ? hub->runTogether() : true;
    // The run's own catalog is preferred, the hub's is the fallback; with neither, model sizes are
    // unknown.
    const Catalog* catalog = context_.catalog ? context_.catalog.get() : hub ? &hub->catalog() : nullptr;
    std::vector<ModelJob<Reply>> jobs;
    std::vector<Opinion> fresh;
    for (const auto& [role, engine] : chosen) {
        ModelJob<Reply> job;
        // Only a local Ollama model gets a tag and a size. The tag tells which model a job needs,
        // and a size of 0 means the catalog does not know it.
        if (const auto* local = dynamic_cast<const quarn::OllamaTextEngine*>(engine.get())) {
            job.tag = local->tag();
            auto model = catalog ? catalog->models.model(local->tag()) : std::nullopt;
            job.size = model ? model->bytes : 0;
        }
        Opinion opinion;
        opinion.role = role;
        opinion.engine = engine->label();
        // Only local models wait, and only when the engines do not run together; the others are
        // shown as at work from the start.
        opinion.waiting = !together && job.tag.has_value();
        fresh.push_back(std::move(opinion));
        jobs.push_back(std::move(job));
    }

    uint64_t generation = 0;
    // Replaces the whole list and takes its new number in one update. Slot, job and chosen engine
    // share the same index from here on, which is how streamed text and results find their
    // opinion.
    opinions_.update([&](std::vector<Opinion>& list) {
        generation = ++generation_;
        list = fresh;
    });
    // With no engine to ask, the step ends with the old opinions already removed.
    if (jobs.empty()) return;

    std::weak_ptr<ReportRun> weak = std::static_pointer_cast<ReportRun>(shared_from_this());
    for (size_t index = 0; index < jobs.size(); ++index) {
        // Each job owns its engine and request and holds the run weakly. If the run is gone when
        // its turn comes, the job ends as cancelled without asking the engine.
        jobs[index].run = [weak, generation, index, engine = chosen[index].second, request]() -> Reply {
            auto run = weak.lock();
            if (!run) throw quarn::CancellationError();
            return run->runOpinion(generation, index, engine, request);
        };
    }
    UnloadModel unload;
    // Without a hub there is nothing to unload and the function stays empty.
    if (hub) unload = [hub](const std::string& tag) { unloadModelQuietly(*hub, tag); };
    auto tasks = startEngineTasks(std::move(jobs), together, std::move(unload));
    awaitEngineTasks<Reply>(tasks, [this, generation, &facts](size_t index, Reply reply) {
        finishOpinion(generation, index, reply, facts);
    });
}

// Has one engine set the opinions side by side and sort their points into shared and disputed
// ones. With fewer than two opinions there is nothing to compare and it returns at once.
void ReportRun::compareOpinions() {
    auto opinions = opinions_.get();
    if (opinions.size() < 2 || !context_.hub) return;
    std::vector<std::string> blocks;
    for (size_t index = 0; index < opinions.size(); ++index) {
        blocks.push_back("진단 " + std::to_string(index + 1) + " (" + opinions[index].engine.title + "):\n" +
                         opinions[index].text);
    }
    auto request = quarn::TextRequest::fromPrompt(std::string(reportCompareSystem),
                                                  reportJoined(blocks, "\n\n") + reportCompareRequest, {},
                                                  reportCompareTemperature, std::nullopt);
    // The reviewer takes the second role when the hub puts Apple first, and the main role
    // otherwise.
    auto reviewer =
        context_.hub->engine(context_.hub->appleFirst() ? EngineRole::second : EngineRole::main, request);
    // Set before the request so that the focus moves to the comparison while the reviewer is still
    // working.
    comparing_.setIfChanged(true);
    std::pair<quarn::JSONValue, quarn::Usage> answer;
    try {
        answer = reviewer->generate(request, reportCompareSchema());
    } catch (...) {
        // Whatever the failure, cancellation included, the flag must be taken back, or the screen
        // would go on showing a running comparison. The error then goes on to fail the step.
        comparing_.setIfChanged(false);
        throw;
    }
    common_.setIfChanged(reportTexts(answer.first, "common"));
    differ_.setIfChanged(reportTexts(answer.first, "differ"));
    state().record(reviewer->label(), "진단 비교", answer.second);
    // Cleared only after both lists are set. In the reverse order the focus could fall back to the
    // opinions for a moment before the points arrive.
    comparing_.setIfChanged(false);
}

// Builds the Markdown report from its arguments alone, so the caller decides what goes in; savePDF
// passes only finished opinions. The order is title, key figures, facts, opinions and comparison.
std::string ReportRun::markdown(const ReportData& data, const std::vector<Opinion>& opinions,
                                const std::vector<std::string>& common,
                                const std::vector<std::string>& differ) {
    // The figures carry the records' own texts (a shop's, a menu item's, a staff member's name): like the
    // models' text, they can never open a block of the file, wherever they stand, nor a link or a picture.
    std::string text = "# " + markdownContent(data.title) + "\n\n";
    std::vector<std::string> kpis;
    for (const auto& kpi : data.kpis) {
        kpis.push_back("- " + markdownContent("**" + kpi.title + "** " + kpi.value +
                                              (kpi.delta ? " (" + *kpi.delta + ")" : "")));
    }
    text += reportJoined(kpis, "\n");
    text += "\n\n## 계산한 숫자\n\n";
    std::vector<std::string> facts;
    for (const auto& fact : data.facts)
        facts.push_back("- " + markdownContent(fact));
    text += reportJoined(facts, "\n") + "\n";
    for (const auto& opinion : opinions) {
        text += "\n## 진단 — " + opinion.engine.title + "\n\n" + markdownContent(opinion.text) + "\n";
        // Numbers the input does not contain are quoted directly below the opinion that used them,
        // so a reader sees the doubt beside the claim.
        if (!opinion.unverified.empty())
            text += "\n> 입력에 없는 숫자: " + reportJoined(opinion.unverified, ", ") + "\n";
    }
    auto points = [&text](const std::string& heading, const std::vector<std::string>& items) {
        // An empty list writes no heading, so a report made without a comparison has no blank
        // sections.
        if (items.empty()) return;
        std::vector<std::string> lines;
        for (const auto& item : items)
            lines.push_back("- " + markdownContent(item));
        text += "\n## " + heading + "\n\n" + reportJoined(lines, "\n") + "\n";
    };
    points("모두 말한 것", common);
    points("의견이 갈린 것", differ);
    return text;
}

// Takes copies of the observed fields once and makes both files from them, so the Markdown and the
// PDF agree even if a field changes meanwhile.
void ReportRun::savePDF() {
    auto data = data_.get();
    if (!data) throw quarn::QuarnError(reportNoData);
    // Only finished opinions are the report's: a partial one is never printed as a diagnosis.
    auto opinions = opinions_.get();
    std::erase_if(opinions, [](const Opinion& opinion) { return !opinion.done; });
    auto common = common_.get();
    auto differ = differ_.get();
    // Without a Hangul font the step fails before either file is written.
    Fonts::requireHangul();
    state().save(markdown(*data, opinions, common, differ), "리포트.md");

    PDFWriter writer(data->title, reportFooter);
    std::vector<PDFWriter::KeyValue> figures;
    for (const auto& kpi : data->kpis)
        figures.emplace_back(kpi.title, kpi.value + (kpi.delta ? " (" + *kpi.delta + ")" : ""));
    writer.keyValues(figures);
    size_t drawn = 0;
    for (const auto& chart : data->charts) {
        // Only the first two charts are looked at; one without any series uses up a place and
        // prints nothing.
        if (drawn == 2) break;
        ++drawn;
        if (chart.series.empty()) continue;
        const auto format = [unit = chart.unit](double value) { return reportValueText(value, unit); };
        // A single series fits a bar chart. The same formatter serves bars and tables, so a value
        // reads alike in both.
        if (chart.series.size() == 1) {
            writer.bars(chart.title, chart.labels, chart.series.begin()->second, chart.emphasizesLast,
                        format);
            continue;
        }
        // Several series (a class each, this period and the last): a table that names every one.
        std::vector<std::string> headers{"구분"};
        headers.insert(headers.end(), chart.labels.begin(), chart.labels.end());
        std::vector<std::vector<std::string>> rows;
        // Each name must be a key of the chart's series, since at() throws for one that is not. A
        // series shorter than the labels is filled up: three labels and two values give "-" in the
        // third column.
        for (const auto& name : seriesOrder(chart, data->tables)) {
            const auto& values = chart.series.at(name);
            std::vector<std::string> row{name};
            for (size_t index = 0; index < chart.labels.size(); ++index)
                row.push_back(index < values.size() ? format(values[index]) : "-");
            rows.push_back(std::move(row));
        }
        writer.heading(chart.title, 2);
        writer.table(headers, rows, std::nullopt, 9);
    }
    for (const auto& table : data->tables) {
        writer.heading(table.title, 2);
        writer.table(table.columns, table.rows, std::nullopt, 9);
        if (table.flagged.empty()) continue;
        std::vector<std::string> flagged;
        // Each note is printed after the first cell of the row it belongs to. A row number outside
        // the table leaves that name empty, but the note is still printed.
        for (const auto& [row, note] : table.flagged) {
            std::string first;
            if (row >= 0 && static_cast<size_t>(row) < table.rows.size() && !table.rows[row].empty())
                first = table.rows[row].front();
            flagged.push_back(first + ": " + note);
        }
        writer.bullets(flagged);
    }
    writer.heading("계산한 숫자 (분석 프로그램)", 2);
    writer.bullets(data->facts);
    // These are the filtered opinions. The heading appears even for an empty text, whereas the
    // paragraph is left out.
    for (const auto& opinion : opinions) {
        writer.heading("진단 — " + opinion.engine.title, 2);
        if (!opinion.text.empty()) writer.paragraph(opinion.text, std::nullopt, 10.5, 0.08, std::nullopt);
        if (!opinion.unverified.empty()) {
            writer.paragraph("입력에 없는 숫자(확인 필요): " + reportJoined(opinion.unverified, ", "),
                             std::nullopt, 8.5, 0.45, std::nullopt);
        }
    }
    if (!common.empty()) {
        writer.heading("모두 말한 것", 2);
        writer.bullets(common);
    }
    if (!differ.empty()) {
        writer.heading("의견이 갈린 것", 2);
        writer.bullets(differ);
    }
    writer.paragraph(reportClosing, std::nullopt, 8.5, 0.45, std::nullopt);
    auto bytes = writer.finish();

    // Written beside and renamed over: a crash never leaves a half-written report listed.
    auto file = state().outputFolder() / "리포트.pdf";
    quarn::writeAtomically(file, bytes);
    state().addOutput(file);
    // Comes last because it moves the focus to the PDF; by now the file exists and is listed among
    // the outputs.
    pdf_.setIfChanged(file);
}

// Judges the stored results without asking an engine. Without figures it fails at once with a
// single line.
Verdict ReportRun::verify() const {
    auto data = data_.get();
    if (!data) return {.passed = false, .lines = {"계산 없음"}};
    Verdict verdict;
    std::vector<std::string> figures;
    // At most four key figures go into the summary line; a report with fewer gives what it has.
    for (size_t index = 0; index < data->kpis.size() && index < 4; ++index)
        figures.push_back(data->kpis[index].title + " " + data->kpis[index].value);
    verdict.lines.push_back(data->title + ": " + reportJoined(figures, " · "));
    auto opinions = opinions_.get();
    // A run without opinions fails. Otherwise every opinion must be finished and long enough, and
    // one that is not settles the result for all; the loop still goes on so that each opinion gets
    // its line.
    bool passed = !opinions.empty();
    for (const auto& opinion : opinions) {
        size_t characters = graphemes(opinion.text).size();
        if (passed && !(opinion.done && characters >= reportMinimumOpinionCharacters)) passed = false;
        // Shows up to four of the unknown numbers while the line gives the full count. The minimum
        // keeps the end of the range inside a shorter list.
        std::vector<std::string> firstFour(
            opinion.unverified.begin(),
            opinion.unverified.begin() +
                static_cast<std::ptrdiff_t>(std::min<size_t>(4, opinion.unverified.size())));
        verdict.lines.push_back(opinion.engine.title + ": " + std::to_string(characters) + "자, 숫자 " +
                                std::to_string(NumberCheck::numbers(opinion.text).size()) +
                                "개 중 입력에 없는 것 " + std::to_string(opinion.unverified.size()) + "개 " +
                                reportJoined(firstFour, ", "));
        // Banned phrases and unknown numbers are reported for the presenter to judge; neither
        // changes whether the verdict passes.
        auto forbidden = forbiddenWords(opinion.text);
        if (!forbidden.empty())
            verdict.lines.push_back(opinion.engine.title + " 금지어: " + reportJoined(forbidden, ", "));
    }
    auto common = common_.get();
    if (!common.empty()) verdict.lines.push_back("공통: " + reportJoined(common, " / "));
    verdict.passed = passed;
    return verdict;
}

} // namespace vel
