#include "VelCore/Flows/EngineTasks.h"

#include "VelCore/Engines/EngineHub.h"

namespace vel {

void unloadModelQuietly(const EngineHub& hub, const std::string& tag) {
    try {
        hub.client().unload(tag);
    } catch (...) {
        // A model that stays loaded only costs memory; the server drops it later on its own.
    }
}

} // namespace vel
