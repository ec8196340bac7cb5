#include "VelCore/Prepare/Preparer.h"

#include <future>
#include <vector>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Migration/CoreMigration.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/SystemProbe.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"

namespace vel {

namespace {

// Runs `work` on the main queue and waits for its value in the calling task.
template <typename Work> auto waitOnMainQueue(quarn::MainQueue& queue, Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if (queue.isMainThread()) return work();
    auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
    auto done = job->get_future();
    // A queue that drops the job breaks the promise, so the wait ends with an error and never hangs.
    queue.post([job] { (*job)(); });
    return done.get();
}

} // namespace

Preparer::Preparer(std::shared_ptr<const Catalog> catalog, std::shared_ptr<StateStore> store,
                   std::shared_ptr<quarn::OllamaRuntime> runtime, std::shared_ptr<EngineHub> hub,
                   quarn::MainQueue& queue)
    : memoryBytes(quarn::SystemProbe::physicalMemoryBytes()), catalog_(std::move(catalog)),
      store_(std::move(store)), runtime_(std::move(runtime)), hub_(std::move(hub)), queue_(queue),
      installedModels_({}, queue) {}

void Preparer::setLog(Log log) {
    log_ = std::move(log);
}

void Preparer::log(const std::string& line) {
    queue_.post([self = shared_from_this(), line] {
        if (self->log_) self->log_(line);
    });
}

quarn::Task<void> Preparer::refresh() {
    return quarn::spawn([self = shared_from_this()] { self->refreshBody(); });
}

void Preparer::refreshBody() {
    try {
        auto report = quarn::CoreMigration::run(quarn::CoreMigrationApp::dravik(AppPaths::root()),
                                                quarn::CoreStore::root());
        if (!report.moved.empty()) {
            std::string line = "공용 저장소로 옮기기:";
            for (const auto& item : report.moved)
                line += " " + item;
            log(line);
        }
    } catch (const quarn::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        log(quarn::QuarnError::describe(error));
    }

    if (quarn::OllamaRuntime::installedVersion()) {
        try {
            waitOnMainQueue(queue_, [&] { return runtime_->start(); }).get();
        } catch (const quarn::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            log(quarn::QuarnError::describe(error));
        }
    }

    try {
        auto models = waitOnMainQueue(queue_, [&] { return runtime_->models(); }).get();
        std::set<std::string> names;
        for (const auto& model : models)
            names.insert(model.name);
        waitOnMainQueue(queue_, [&] { installedModels_.set(std::move(names)); });
    } catch (const quarn::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        log(quarn::QuarnError::describe(error));
    }

    hub_->refreshRunners().get();
}

} // namespace vel
