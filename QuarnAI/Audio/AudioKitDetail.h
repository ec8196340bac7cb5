#pragma once

#include <cstdint>

namespace quarn::audiodetail {

// ⌊seconds × rate⌋ as a frame count; throws QuarnError when not finite, negative or beyond 32 bits.
uint32_t frameCount(double seconds, double sampleRate);
// Throws QuarnError unless the rate is finite and positive.
void checkRate(double sampleRate);

} // namespace quarn::audiodetail
