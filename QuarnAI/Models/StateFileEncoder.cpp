#include "QuarnAI/Models/StateFileEncoder.h"

#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

std::string StateFileEncoder::encode(const nlohmann::json& value) const {
    // nlohmann's objects are ordered maps, so keys come out sorted by their bytes.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string StateFileEncoder::date(std::chrono::system_clock::time_point time) {
    return JSONFields::isoDate(time);
}

StateFileEncoder stateFileEncoder() {
    return StateFileEncoder{};
}

} // namespace quarn
