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

#if defined(__SSE__)
constexpr size_t lanes = 16;

// The dot products of `query` with the `lanes` vectors starting at `rows`, all of length `count`. Lane v of
// a sum adds rows[v][j] * query[j] for j in increasing order, as dot() does, so every score is the same
// float; four columns at a time are turned into four registers of one element each.
// `next`, when given, are the rows of the following block, at least `count` long: their lines are asked
// for while this block is summed, so that sixteen fresh streams never wait on memory at once.
void sixteenDots(const float* query, const float* const* rows, const float* const* next, size_t count,
                 float* scores) {
    __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        if (next && at % 16 == 0) {
            for (size_t lane = 0; lane < lanes; ++lane)
                _mm_prefetch(reinterpret_cast<const char*>(next[lane] + at), _MM_HINT_T0);
        }
        const __m128 q0 = _mm_set1_ps(query[at]);
        const __m128 q1 = _mm_set1_ps(query[at + 1]);
        const __m128 q2 = _mm_set1_ps(query[at + 2]);
        const __m128 q3 = _mm_set1_ps(query[at + 3]);
        for (size_t quad = 0; quad < 4; ++quad) {
            const float* const* four = rows + quad * 4;
            __m128 r0 = _mm_loadu_ps(four[0] + at);
            __m128 r1 = _mm_loadu_ps(four[1] + at);
            __m128 r2 = _mm_loadu_ps(four[2] + at);
            __m128 r3 = _mm_loadu_ps(four[3] + at);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            __m128 sum = sums[quad];
            sum = _mm_add_ps(sum, _mm_mul_ps(r0, q0));
            sum = _mm_add_ps(sum, _mm_mul_ps(r1, q1));
            sum = _mm_add_ps(sum, _mm_mul_ps(r2, q2));
            sum = _mm_add_ps(sum, _mm_mul_ps(r3, q3));
            sums[quad] = sum;
        }
    }
    for (; at < count; ++at) {
        const __m128 q = _mm_set1_ps(query[at]);
        for (size_t quad = 0; quad < 4; ++quad) {
            const float* const* four = rows + quad * 4;
            const __m128 r = _mm_setr_ps(four[0][at], four[1][at], four[2][at], four[3][at]);
            sums[quad] = _mm_add_ps(sums[quad], _mm_mul_ps(r, q));
        }
    }
    for (size_t quad = 0; quad < 4; ++quad)
        _mm_storeu_ps(scores + quad * 4, sums[quad]);
}
#endif

} // namespace

void dotEach(std::span<const float> query, std::span<const std::vector<float>> vectors,
             std::span<float> scores) {
    const size_t total = std::min(vectors.size(), scores.size());
    size_t index = 0;
#if defined(__SSE__)
    while (index + lanes <= total) {
        // Sixteen vectors of one length go together; the first of a mixed run goes alone.
        const size_t count = std::min(query.size(), vectors[index].size());
        bool together = count > 0;
        const float* rows[lanes];
        for (size_t lane = 0; lane < lanes && together; ++lane) {
            const auto& vector = vectors[index + lane];
            together = std::min(query.size(), vector.size()) == count;
            rows[lane] = vector.data();
        }
        if (together) {
            const float* next[lanes];
            bool ahead = index + 2 * lanes <= total;
            for (size_t lane = 0; lane < lanes && ahead; ++lane) {
                const auto& vector = vectors[index + lanes + lane];
                ahead = vector.size() >= count;
                next[lane] = vector.data();
            }
            sixteenDots(query.data(), rows, ahead ? next : nullptr, count, scores.data() + index);
            index += lanes;
        } else {
            scores[index] = dot(query, vectors[index]);
            ++index;
        }
    }
#endif
    for (; index < total; ++index)
        scores[index] = dot(query, vectors[index]);
}

} // namespace quarn::VectorMath
