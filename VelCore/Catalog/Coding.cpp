#include "VelCore/Catalog/Coding.h"

#include <cmath>

namespace vel::coding {

int64_t decodeInteger(const nlohmann::json& json) {
    if (!json.is_number()) throw DecodingError::typeMismatch("정수", json);
    try {
        return quarn::JSONFields::int64Value(json);
    } catch (const quarn::JSONFields::FieldError& error) {
        // A number, but not one an integer field can hold (1.5, 1e300).
        throw DecodingError::dataCorrupted(error.cause());
    }
}

} // namespace vel::coding
