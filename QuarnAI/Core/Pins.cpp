/*
 * Turns the build's QUARN_PIN_ macros into constant records with static lifetime, so the returned
 * references stay valid.
 */
#include "QuarnAI/Core/Pins.h"

namespace quarn::Pins {

const Download& ollama() {
    static constexpr Download pin{QUARN_PIN_OLLAMA_URL, QUARN_PIN_OLLAMA_SHA256, QUARN_PIN_OLLAMA_BYTES,
                                  QUARN_PIN_OLLAMA_EXECUTABLE_SHA256};
    return pin;
}

const Download& uv() {
    // The empty last field means no executable digest.
    static constexpr Download pin{QUARN_PIN_UV_URL, QUARN_PIN_UV_SHA256, QUARN_PIN_UV_BYTES, {}};
    return pin;
}

} // namespace quarn::Pins
