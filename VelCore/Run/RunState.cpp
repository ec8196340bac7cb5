/*
 * Keeps the progress and results of one run and moves its steps between waiting, running, done and
 * failed. A step goes through begin, then finish or fail; invalidate sends steps back to waiting,
 * and nextStep finds the earliest one that still has to run. The changing operations take mutex_,
 * read the observables they need, alter the values and write them back, so the related fields stay
 * in agreement. Saved files go through outputFolder and then list, which notes the step they
 * belong to, and a failure uses that note to withdraw them. Recorded calls carry the attempt
 * counted by begin, which later tells old calls from current ones.
 */
#include "VelCore/Run/RunState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/RunFolders.h"

namespace vel {

std::optional<std::string> unwritableDataFolder(const std::system_error& error) {
    const int code = error.code().value();
    const auto& category = error.code().category();
    // An error number can be read as an errno value only in these two categories; in another one
    // the same number may mean something else, so it gives no text here.
    const bool generic = category == std::generic_category() || category == std::system_category();
    if (!generic || (code != EROFS && code != EACCES && code != EPERM)) return std::nullopt;
    return quarn::QuarnError::describe(error) + " — 결과를 저장할 수 없어요. 쓸 수 있는 데이터 폴더가 " +
           "필요합니다: " + AppPaths::root().string() + "에 쓰기 권한을 주거나, 쓸 수 있는 데이터 폴더를 " +
           "정해 다시 여세요";
}

namespace {

// Where the data folder does not let a run write, the error says what to do (the variable that names the
// folder for the log and the tools); others go on as they are.
[[noreturn]] void throwUnwritable(const std::system_error& error) {
    if (auto text = unwritableDataFolder(error))
        throw quarn::QuarnError::withDetail(std::move(*text), "데이터 폴더는 DRAVIK_HOME으로 정합니다");
    // Rethrows the exception being handled with its type intact, so this function may be called
    // only from within a catch block; elsewhere the bare throw would end the program.
    throw;
}

} // namespace

RunState::RunState(Scenario scenario, quarn::MainQueue& queue)
    : scenario(std::move(scenario)), current_(0, queue),
      status_(std::vector<StepStatus>(this->scenario.steps.size()), queue), calls_({}, queue),
      outputs_({}, queue), folder_(std::nullopt, queue), message_(std::nullopt, queue),
      presenterAlerts_({}, queue), awaited_(std::nullopt, queue), stale_({}, queue), runs_({}, queue),
      queue_(queue) {}

RunState::~RunState() {
    if (auto folder = folder_.get()) RunFolders::finished(*folder);
}

bool RunState::isRunning() const {
    std::lock_guard lock(mutex_);
    auto statuses = status_.get();
    return std::any_of(statuses.begin(), statuses.end(),
                       [](const StepStatus& status) { return status.kind == StepStatus::Kind::running; });
}

bool RunState::isFinished() const {
    std::lock_guard lock(mutex_);
    auto statuses = status_.get();
    // The empty check guards back(): a scenario without steps is not finished.
    return !statuses.empty() && statuses.back().isDone();
}

std::optional<int> RunState::nextStep() const {
    std::lock_guard lock(mutex_);
    auto statuses = status_.get();
    for (size_t index = 0; index < statuses.size(); ++index) {
        auto kind = statuses[index].kind;
        // Running steps are passed over as well as done ones: with done, running, failed the
        // answer is 2, and with done, running there is none.
        if (kind == StepStatus::Kind::waiting || kind == StepStatus::Kind::failed)
            return static_cast<int>(index);
    }
    return std::nullopt;
}

StepStatus RunState::statusOf(int step) const {
    // An index outside the scenario reads as waiting instead of reaching past the end of the list.
    if (!isStep(step)) return StepStatus::waiting();
    std::lock_guard lock(mutex_);
    return status_.get()[step];
}

void RunState::begin(int step) {
    if (!isStep(step)) return;
    std::lock_guard lock(mutex_);
    auto runs = runs_.get();
    // A step not yet in the map starts from 0, so its first begin makes this 1. Calls recorded
    // from then on copy the number as their attempt.
    runs[step] += 1;
    runs_.setIfChanged(std::move(runs));
    current_.setIfChanged(step);
    auto statuses = status_.get();
    statuses[step] = StepStatus::running();
    status_.setIfChanged(std::move(statuses));
    message_.setIfChanged(std::nullopt);
}

void RunState::finish(int step) {
    if (!isStep(step)) return;
    std::lock_guard lock(mutex_);
    auto stale = stale_.get();
    // The mark is consumed here. If step 2 was running when invalidate(1) came, its result rests
    // on outdated input, so finishing puts it back to waiting and nextStep offers it again.
    const bool wasStale = stale.erase(step) > 0;
    stale_.setIfChanged(std::move(stale));
    auto statuses = status_.get();
    statuses[step] = wasStale ? StepStatus::waiting() : StepStatus::done();
    status_.setIfChanged(std::move(statuses));
}

void RunState::fail(int step, std::exception_ptr error) {
    logDetail(step, quarn::QuarnError::detailOf(error));
    failWith(step, quarn::QuarnError::describe(error));
}

void RunState::fail(int step, const std::exception& error) {
    logDetail(step, quarn::QuarnError::detailOf(error));
    failWith(step, quarn::QuarnError::describe(error));
}

void RunState::logDetail(std::optional<int> step, const std::string& detail) const {
    // The words the shown text leaves out (a server's own, a field's path) go to the program's log.
    if (detail.empty() || (step && !isStep(*step))) return;
    // Indices count from 0 but the log counts from 1, so step 0 is written as 1.
    if (step)
        std::fprintf(stderr, "단계 실패 자세히: %s %d단계: %s\n", scenario.id.c_str(), *step + 1, detail.c_str());
    else
        std::fprintf(stderr, "실패 자세히: %s: %s\n", scenario.id.c_str(), detail.c_str());
    std::fflush(stderr);
}

void RunState::failWith(int step, std::string text) {
    if (!isStep(step)) return;
    // The files are gathered under the lock and deleted after it is released, so other threads
    // need not wait for the disk.
    std::vector<std::filesystem::path> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = failLocked(step, std::move(text));
    }
    // What is no longer listed is no result of the run: it leaves the run folder too. A file that cannot
    // be removed only stays unlisted.
    for (const auto& file : dropped) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

// The caller must hold mutex_ and have checked the index; taking the lock again here would
// deadlock.
std::vector<std::filesystem::path> RunState::failLocked(int step, std::string text) {
    auto stale = stale_.get();
    // A failed step is offered again by nextStep anyway, so the stale mark has nothing left to
    // say.
    stale.erase(step);
    stale_.setIfChanged(std::move(stale));
    auto statuses = status_.get();
    statuses[step] = StepStatus::failed(std::move(text));
    status_.setIfChanged(std::move(statuses));
    // A failed step has no result: neither what this attempt wrote before it failed (a note saved before
    // its PDF could not be) nor what an earlier attempt wrote stays listed.
    auto files = outputs_.get();
    std::vector<std::filesystem::path> dropped;
    std::erase_if(files, [&](const std::filesystem::path& file) {
        auto found = outputSteps_.find(file);
        // Files with no owning step, such as those from saveRecord, and files of other steps stay.
        // With a.pdf of step 1, b.pdf of step 2 and an unowned log, failing step 1 drops a.pdf
        // alone.
        if (found == outputSteps_.end() || found->second != step) return false;
        outputSteps_.erase(found);
        dropped.push_back(file);
        return true;
    });
    outputs_.setIfChanged(std::move(files));
    return dropped;
}

void RunState::markDone(int step) {
    if (!isStep(step)) return;
    std::lock_guard lock(mutex_);
    auto stale = stale_.get();
    // Unlike finish, this discards a stale mark without heeding it, so the step ends as done even
    // if it was invalidated while running.
    stale.erase(step);
    stale_.setIfChanged(std::move(stale));
    auto statuses = status_.get();
    statuses[step] = StepStatus::done();
    status_.setIfChanged(std::move(statuses));
}

void RunState::invalidate(int step) {
    // The step count itself passes the check: the loop below then has nothing to visit.
    if (step < 0 || step > stepCount()) return;
    std::lock_guard lock(mutex_);
    auto statuses = status_.get();
    auto stale = stale_.get();
    // For example, invalidate(1) on done, done, running, waiting gives done, waiting, running,
    // waiting and marks 2 as stale. The running step keeps its status because its work is still
    // under way; finish settles it.
    for (int index = step; index < stepCount(); ++index) {
        switch (statuses[index].kind) {
        case StepStatus::Kind::running:
            stale.insert(index);
            break;
        case StepStatus::Kind::waiting:
            break;
        case StepStatus::Kind::done:
        case StepStatus::Kind::failed:
            statuses[index] = StepStatus::waiting();
            break;
        }
    }
    status_.setIfChanged(std::move(statuses));
    stale_.setIfChanged(std::move(stale));
    // The current step moves back only; invalidating later steps leaves it where it is.
    if (step < current_.get()) current_.setIfChanged(step);
}

void RunState::reset() {
    std::lock_guard lock(mutex_);
    status_.setIfChanged(std::vector<StepStatus>(scenario.steps.size()));
    current_.setIfChanged(0);
    stale_.setIfChanged({});
    calls_.setIfChanged({});
    // Cleared together with the calls, since an attempt number means something only against these
    // counts.
    runs_.setIfChanged({});
    outputs_.setIfChanged({});
    outputSteps_.clear();
    // Only the path is forgotten: the next request for a folder makes a new one, and files already
    // saved remain on disk.
    folder_.setIfChanged(std::nullopt);
    message_.setIfChanged(std::nullopt);
    presenterAlerts_.setIfChanged({});
}

void RunState::setMessage(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    message_.setIfChanged(std::move(text));
}

void RunState::setAwaited(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    awaited_.setIfChanged(std::move(text));
}

void RunState::addPresenterAlert(std::string text) {
    std::lock_guard lock(mutex_);
    // The list is replaced as a whole, so without the lock two threads adding at once could each
    // start from the same list and lose one alert.
    auto alerts = presenterAlerts_.get();
    alerts.push_back(std::move(text));
    presenterAlerts_.setIfChanged(std::move(alerts));
}

void RunState::record(const quarn::EngineLabel& label, std::string what, const quarn::Usage& usage,
                      std::optional<int> page) {
    // The origin comes from the calling context, so this has to run within the step's own task for
    // the call to be counted to that step.
    const CallOrigin origin = CallOrigin::current();
    EngineCall call{quarn::SpeechText::randomUUID(), label, std::move(what), usage, origin, page, 0};
    std::lock_guard lock(mutex_);
    if (origin.kind == CallOrigin::Kind::step) {
        auto runs = runs_.get();
        auto found = runs.find(origin.step);
        // Calls from outside a step keep attempt 0, as does a call of a step that has no begin on
        // record.
        call.attempt = found == runs.end() ? 0 : found->second;
    }
    auto log = calls_.get();
    log.push_back(std::move(call));
    calls_.setIfChanged(std::move(log));
}

bool RunState::isSuperseded(const EngineCall& call) const {
    if (call.origin.kind != CallOrigin::Kind::step) return false;
    std::lock_guard lock(mutex_);
    auto runs = runs_.get();
    auto found = runs.find(call.origin.step);
    // A call from attempt 1 is superseded once the step has been begun a second time, as 1 < 2; a
    // call from attempt 2 is not.
    return call.attempt < (found == runs.end() ? 0 : found->second);
}

std::vector<quarn::EngineLabel> RunState::engineLabels() const {
    std::vector<quarn::EngineLabel> labels;
    for (const auto& call : calls_.get()) {
        const bool known = std::any_of(labels.begin(), labels.end(), [&](const quarn::EngineLabel& label) {
            // Labels are matched by id alone, so of several with the same id the first one logged
            // is returned.
            return label.id == call.label.id;
        });
        if (!known) labels.push_back(call.label);
    }
    return labels;
}

std::filesystem::path RunState::outputFolder() {
    // Held across the check and the making, so that of two threads asking at once the second waits
    // and gets the first one's folder. The order is folderMutex_, then mutex_: calling this with
    // mutex_ held would deadlock.
    std::lock_guard making(folderMutex_);
    if (auto made = folder_.get()) return *made;
    std::filesystem::path made;
    try {
        made = AppPaths::newOutputFolder(scenario.id, std::chrono::system_clock::now());
    } catch (const std::system_error& error) {
        throwUnwritable(error);
    }
    // Noted before the path is published, so the folder is already known for removal when others
    // can see it.
    RunFolders::made(made);
    std::lock_guard lock(mutex_);
    folder_.setIfChanged(made);
    return made;
}

std::filesystem::path RunState::save(std::string_view text, std::string_view named) {
    const std::string name = AppPaths::plainFileName(named);
    const std::filesystem::path file = outputFolder() / name;
    try {
        quarn::writeAtomically(file, text);
    } catch (const std::system_error& error) {
        throwUnwritable(error);
    }
    // Reached only after the write succeeded, so a failed save lists nothing.
    addOutput(file);
    return file;
}

std::filesystem::path RunState::saveRecord(std::string_view text, std::string_view named) {
    const std::string name = AppPaths::plainFileName(named);
    const std::filesystem::path file = outputFolder() / name;
    try {
        quarn::writeAtomically(file, text);
    } catch (const std::system_error& error) {
        throwUnwritable(error);
    }
    // Listing with false also ends an earlier step's ownership of the same name, so no step's
    // failure removes the record.
    list(file, false);
    return file;
}

void RunState::addOutput(const std::filesystem::path& file) {
    list(file, true);
}

void RunState::list(const std::filesystem::path& file, bool asResult) {
    namespace fs = std::filesystem;
    // The list is opened from the side panel: it may name only what the run itself wrote.
    const auto refuse = [&file](const char* why) {
        return quarn::QuarnError("결과 파일로 올릴 수 없다: " + file.string() + " (" + why + ")");
    };
    const auto runFolder = folder_.get();
    if (!runFolder) throw refuse("실행 폴더가 아직 없다");
    std::error_code error;
    // Both paths are resolved before they are compared; otherwise a run folder reached through a
    // link would make its own files seem to lie elsewhere.
    const fs::path folder = fs::canonical(*runFolder, error);
    if (error) throw refuse("실행 폴더를 찾을 수 없다");
    const fs::path resolved = fs::canonical(file.is_absolute() ? file : *runFolder / file, error);
    if (error) throw refuse("파일이 없다");
    const fs::path inside = resolved.lexically_relative(folder);
    // With the folder /d/run, /d/run/a/x.png gives a/x.png and passes, /d/other/x.png gives
    // ../other/x.png and is refused, and the folder itself gives "." and is refused.
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        throw refuse("실행 폴더 밖에 있다");
    if (!fs::is_regular_file(fs::status(resolved, error))) throw refuse("일반 파일이 아니다");

    // Built from the unresolved run folder, so different spellings of one file come to the same
    // entry and the duplicate check below can find it.
    const fs::path listed = *runFolder / inside;

    const CallOrigin origin = CallOrigin::current();
    std::lock_guard lock(mutex_);
    // Ownership is updated before the duplicate check, so a file written again passes to the step
    // that wrote it last even though the list does not change.
    if (asResult && origin.kind == CallOrigin::Kind::step) {
        outputSteps_[listed] = origin.step;
    } else {
        outputSteps_.erase(listed);
    }
    auto files = outputs_.get();
    if (std::find(files.begin(), files.end(), listed) != files.end()) return;
    files.push_back(listed);
    outputs_.setIfChanged(std::move(files));
}

std::vector<CallGroup> RunState::groups(CallGrouping grouping) const {
    // Needs no mutex_: it reads a single observable, and the scenario is const.
    return CallGroups::grouped(calls_.get(), scenario.steps, grouping);
}

std::optional<std::string> RunState::idleSteps() const {
    return CallGroups::idleSteps(calls_.get(), scenario.steps);
}

bool RunState::hasWork() const {
    // The handles are plain data and not an observable, so even this one read needs the lock.
    std::lock_guard lock(mutex_);
    return handles_.work.has_value();
}

size_t RunState::launchedCount() const {
    std::lock_guard lock(mutex_);
    return handles_.launched.size();
}

} // namespace vel
