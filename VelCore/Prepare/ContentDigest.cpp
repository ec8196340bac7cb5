#include "VelCore/Prepare/ContentDigest.h"

#include "QuarnSupport/Sha256.h"

namespace vel {

std::string contentDigestOfJSON(const nlohmann::json& value, std::string_view extra) {
    std::string bytes;
    if (!value.is_discarded()) {
        try {
            // nlohmann::json keeps object keys in a std::map, so dump() writes them sorted.
            bytes = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
            bytes.clear();
        }
    }
    quarn::Sha256 hasher;
    hasher.update(bytes);
    hasher.update(extra);
    return quarn::Sha256::hex(hasher.finish());
}

} // namespace vel
