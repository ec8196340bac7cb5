#include "QuarnAI/Core/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace quarn::VectorMath {

std::vector<float> normalized(std::vector<float> vector) {
    float sum = 0;
    for (float value : vector)
        sum += value * value;
    if (!(sum > 0)) return vector;
    float length = std::sqrt(sum);
    for (float& value : vector)
        value /= length;
    return vector;
}

float dot(std::span<const float> a, std::span<const float> b) {
    size_t count = std::min(a.size(), b.size());
    const float* x = a.data();
    const float* y = b.data();
    float sum = 0;
    for (size_t index = 0; index < count; ++index)
        sum += x[index] * y[index];
    return sum;
}

} // namespace quarn::VectorMath
