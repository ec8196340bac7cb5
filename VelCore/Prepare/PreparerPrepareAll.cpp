// The ordered preparation: one resource at a time, its statuses, log lines, progress and cancellation.
#include <algorithm>
#include <cmath>
#include <exception>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"

namespace vel {

namespace {

constexpr const char* dependencyFailed = "먼저 준비할 것이 실패했다";

} // namespace

quarn::Task<void> Preparer::prepareAll(std::vector<Scenario> scenarios) {
    quarn::requireMainThread(queue_, "Preparer::prepareAll");
    if (busy_.get()) return quarn::spawn([] {});
    busy_.setIfChanged(true);
    cancelled_.setIfChanged(false);
    auto task = quarn::spawn([self = shared_from_this(), scenarios = std::move(scenarios)] {
        try {
            self->prepareBody(scenarios);
        } catch (...) {
            // Only a cancelled refresh or a closing main queue ends here; the step failures are statuses.
        }
    });
    // However the task ends (also cancelled before its body ran), the preparer goes back to idle.
    task.whenDone([weak = weak_from_this(), &queue = queue_](std::exception_ptr) {
        queue.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->making_.setIfChanged(std::nullopt);
            self->busy_.setIfChanged(false);
        });
    });
    return task;
}

void Preparer::cancel() {
    cancelled_.setIfChanged(true);
}

void Preparer::setWorking(double fraction, const std::string& message, const ResourceID& id) {
    auto all = statuses_.get();
    auto found = all.find(id);
    if (found == all.end() || !found->second.isWorking()) return;
    // Not-a-number counts as nothing done.
    const double held = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    found->second = ResourceStatus::working(held, message);
    statuses_.setIfChanged(std::move(all));
}

void Preparer::reportProgress(double fraction, std::string message, const ResourceID& id) {
    progressFor(id)(fraction, message);
}

bool Preparer::canStart(const ResourceID& id) const {
    auto isReady = [&](const ResourceID& other) { return status(other).isReady(); };
    switch (id.kind()) {
    case ResourceID::Kind::model:
        return isReady(ResourceID::ollama());
    case ResourceID::Kind::index:
        return isReady(ResourceID::model(plan().embed));
    case ResourceID::Kind::judge: {
        if (!isReady(ResourceID::model(hub_->carefulModel()))) return false;
        auto second = plan().second;
        return !second || isReady(ResourceID::model(*second));
    }
    default:
        return true;
    }
}

void Preparer::prepareBody(const std::vector<Scenario>& scenarios) {
    const auto token = quarn::CancelToken::current();
    refreshBody();

    // std::set keeps the preparation order and lists a resource needed twice once.
    const std::set<ResourceID> ids = onMain([&] { return neededResources(scenarios); });

    for (const auto& id : ids) {
        enum class Next { skip, start, stop };
        const Next next = onMain([&] {
            if (cancelled_.get() || token.isCancelled()) return Next::stop;
            auto all = statuses_.get();
            auto found = all.find(id);
            // A translation has nothing of its own to make: its state follows the local-model route.
            if (id.kind() == ResourceID::Kind::translation) return Next::skip;
            if (found != all.end()) {
                switch (found->second.kind) {
                case ResourceStatus::Kind::missing:
                case ResourceStatus::Kind::failed:
                    break;
                default:
                    return Next::skip;
                }
            }
            if (!canStart(id)) {
                setStatus(id, ResourceStatus::failed(dependencyFailed));
                return Next::skip;
            }
            setStatus(id, ResourceStatus::working(0, "시작"));
            making_.setIfChanged(id);
            log("▶ " + title(id));
            return Next::start;
        });
        if (next == Next::stop) return;
        if (next == Next::skip) continue;

        auto step = make(id);
        // The step ends first, whatever stops it, so that nothing of it outlives its status.
        step.wait(quarn::CancelToken::never());
        std::exception_ptr failure;
        try {
            step.get(quarn::CancelToken::never());
        } catch (...) {
            failure = std::current_exception();
        }

        const bool stop = onMain([&] {
            if (!failure) {
                auto status = currentStatus(id);
                if (!status.isReady() && id.kind() == ResourceID::Kind::model)
                    status = ResourceStatus::ready();
                setStatus(id, std::move(status));
                log("✓ " + title(id));
                // The translations the local model serves follow its server and model.
                if (id.kind() == ResourceID::Kind::ollama || id.kind() == ResourceID::Kind::model) {
                    for (const auto& other : ids) {
                        if (other.kind() == ResourceID::Kind::translation && !this->status(other).isWorking())
                            setStatus(other, currentStatus(other));
                    }
                }
                return false;
            }
            if (cancelled_.get() || token.isCancelled()) {
                setStatus(id, currentStatus(id));
                log("■ " + title(id) + ": 멈춤");
                return true;
            }
            const std::string text = quarn::QuarnError::describe(failure);
            setStatus(id, ResourceStatus::failed(text));
            log("✗ " + title(id) + ": " + text);
            return false;
        });
        if (stop) return;
    }
}

} // namespace vel
