#pragma once

#include <memory>
#include <string>

#include "QuarnAI/Engines/LanguageModelSession.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"

namespace quarn {

// The system's on-device language model: whether it can answer, and sessions with its default model.
// Linux has no such model; tests script one.
class LanguageModelBackend : public OnDeviceModelProbe {
  public:
    // A session of the default model, without tools, with these instructions.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) const = 0;

    // This platform's model: not available on this device, and every session fails as the framework
    // fails without its model (assetsUnavailable).
    static std::shared_ptr<const LanguageModelBackend> system();
};

} // namespace quarn
