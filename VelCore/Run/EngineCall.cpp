/*
 * Hashes logged engine calls, names the pace, and keeps a call's origin in a task-local value that
 * bind() sets for a scope and current() reads, with prep as the fallback.
 */
#include "VelCore/Run/EngineCall.h"

#include "QuarnAI/Core/HashCombine.h"
#include "VelCore/Run/StepStatus.h"

namespace vel {

namespace {

const quarn::TaskLocal<CallOrigin> boundCallOrigin;

} // namespace

std::string_view paceName(Pace pace) {
    return pace == Pace::fast ? "fast" : "live";
}

size_t CallOrigin::hash() const {
    size_t seed = static_cast<size_t>(kind);
    // Only a step mixes in its index: prep hashes to 0, while step 3 mixes 3 into seed 1.
    if (kind == Kind::step) quarn::hashCombine(seed, step);
    return seed;
}

CallOrigin CallOrigin::current() {
    return boundCallOrigin.get().value_or(CallOrigin::prep());
}

quarn::TaskContextScope CallOrigin::bind(CallOrigin origin) {
    return boundCallOrigin.bind(origin);
}

size_t EngineCall::hash() const {
    size_t seed = 0;
    quarn::hashCombine(seed, id);
    quarn::hashCombine(seed, label);
    quarn::hashCombine(seed, what);
    quarn::hashCombine(seed, usage);
    quarn::hashCombine(seed, origin);
    quarn::hashCombine(seed, page);
    quarn::hashCombine(seed, attempt);
    return seed;
}

} // namespace vel
