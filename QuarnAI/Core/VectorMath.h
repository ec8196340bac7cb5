#pragma once

#include <span>
#include <vector>

// The vector helpers of retrieval. Sums are accumulated in 32-bit floats in index order, so results are
// the same on every machine.
namespace quarn::VectorMath {

// The vector scaled to unit length; an empty or all-zero vector is returned unchanged.
std::vector<float> normalized(std::vector<float> vector);
// The sum of a[i]·b[i] over the shorter length; 0 when either is empty. Of two unit vectors, their cosine
// similarity.
float dot(std::span<const float> a, std::span<const float> b);

} // namespace quarn::VectorMath
