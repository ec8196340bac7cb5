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
// scores[i] = dot(query, vectors[i]) bit for bit, for i below the shorter of `vectors` and `scores`: each sum
// keeps its order, but sixteen vectors are summed at once in the lanes of vector registers, so a search runs
// at the speed memory delivers the floats instead of waiting on one addition after another.
void dotEach(std::span<const float> query, std::span<const std::vector<float>> vectors,
             std::span<float> scores);

} // namespace quarn::VectorMath
