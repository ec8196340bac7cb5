/*
 * Scores vectors by dot product, one at a time or sixteen at once. The DotTable constructor finds
 * stretches of sixteen equal-length vectors and copies them transposed, so that element j of all
 * sixteen lies side by side. dotEach walks these runs in index order, hands them to sixteenDots
 * and falls back to dot for the vectors between and after them, which it reads from the caller's
 * span in unchanged order.
 */
#include "QuarnAI/Core/VectorMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace quarn::VectorMath {

std::vector<float> normalized(std::vector<float> vector) {
    float sum = 0;
    for (float value : vector)
        sum += value * value;
    // The negated test also catches a NaN sum, which would fail `sum <= 0` and go on to the
    // division.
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

namespace {

constexpr size_t lanes = 16;

// The sixteen dot products of `query` with the run whose columns start at `columns`, `count` columns long.
// Lane v adds column[j][v] * query[j] for j in increasing order, as dot() does, so every score is the same
// float.
void sixteenDots(const float* query, const float* columns, size_t count, float* scores) {
#if defined(__SSE__)
    __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps(), sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
    for (size_t at = 0; at < count; ++at, columns += lanes) {
        const __m128 q = _mm_set1_ps(query[at]);
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(columns), q));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(columns + 4), q));
        sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(columns + 8), q));
        sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(columns + 12), q));
    }
    _mm_storeu_ps(scores, sum0);
    _mm_storeu_ps(scores + 4, sum1);
    _mm_storeu_ps(scores + 8, sum2);
    _mm_storeu_ps(scores + 12, sum3);
#else
    float sums[lanes] = {};
    for (size_t at = 0; at < count; ++at, columns += lanes) {
        for (size_t lane = 0; lane < lanes; ++lane)
            sums[lane] += columns[lane] * query[at];
    }
    std::copy(sums, sums + lanes, scores);
#endif
}

} // namespace

DotTable::DotTable(std::span<const std::vector<float>> vectors) {
    size_t index = 0;
    while (index + lanes <= vectors.size()) {
        // Sixteen vectors of one length go together; the first of a mixed run goes alone.
        const size_t length = vectors[index].size();
        bool together = length > 0;
        for (size_t lane = 1; lane < lanes && together; ++lane)
            together = vectors[index + lane].size() == length;
        if (!together) {
            // Moving on by one lets a run start at any index: one odd vector followed by sixteen
            // equal ones gives a run with first = 1.
            ++index;
            continue;
        }
        const size_t offset = columns_.size();
        columns_.resize(offset + lanes * length);
        // Taken after the resize, which may move the floats; for the same reason a run stores an
        // offset, not a pointer.
        float* column = columns_.data() + offset;
        for (size_t at = 0; at < length; ++at, column += lanes) {
            for (size_t lane = 0; lane < lanes; ++lane)
                column[lane] = vectors[index + lane][at];
        }
        runs_.push_back({index, length, offset});
        index += lanes;
    }
}

void DotTable::dotEach(std::span<const float> query, std::span<const std::vector<float>> vectors,
                       std::span<float> scores) const {
    const size_t total = std::min(vectors.size(), scores.size());
    size_t index = 0;
    for (const Run& run : runs_) {
        // Runs ascend by `first`, so no later one fits either. With runs at 0 and 16 and a total
        // of 20, the second is skipped and the last loop scores 16 to 19.
        if (run.first + lanes > total) break;
        for (; index < run.first; ++index)
            scores[index] = dot(query, vectors[index]);
        // A shorter query reads just the leading columns, matching how dot stops at the shorter
        // length.
        sixteenDots(query.data(), columns_.data() + run.offset, std::min(query.size(), run.length),
                    scores.data() + index);
        index += lanes;
    }
    for (; index < total; ++index)
        scores[index] = dot(query, vectors[index]);
}

} // namespace quarn::VectorMath
