#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vel {

// The one source of every draw in the sample data. Seeded from a text label, it gives the same sequence
// bit for bit on every machine: each derived draw below is defined here and consumes a fixed number of raw
// outputs, so no library distribution (whose algorithm is left open) may stand in for one. A plain value;
// copies advance independently. Owned by one computation at a time.
//
// The floating-point draws must be compiled without fused multiply-add (-ffp-contract=off).
struct SeededRandom {
    using result_type = uint64_t;

    uint64_t state = 0;

    explicit SeededRandom(uint64_t seed);
    // Seeded from a hash of the label's UTF-8 bytes exactly as they are (no case folding, no normalisation).
    explicit SeededRandom(std::string_view label);

    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return UINT64_MAX; }
    uint64_t operator()() { return next(); }

    // One raw output (SplitMix64).
    uint64_t next();
    // Unbiased in 0 ..< n (n ≥ 1): one raw output, one more per rejection.
    uint64_t next(uint64_t below);
    // lo ... hi, both included.
    int64_t integer(int64_t lo, int64_t hi);
    // lo ..< hi (lo < hi).
    int64_t integerBelow(int64_t lo, int64_t hi);
    // lo ... hi; one draw below 2^53 + 1, so hi itself can come out.
    double uniform(double lo, double hi);
    // uniform(0, 1).
    double unit();
    // unit() < p.
    bool chance(double p);
    // Box-Muller, cosine branch only: exactly two unit draws, nothing cached.
    double gaussian(double mean, double sd);
    // A Gaussian amount clamped to at least `min` (NaN too), then rounded to a multiple of `step`, halves
    // away from zero. The clamp comes first, so a `min` that is no multiple of `step` can be rounded past.
    int64_t amount(double mean, double sd, int64_t min, int64_t step);
    // Multiplication method: a result of k consumes k + 1 unit draws.
    int64_t poisson(double mean);

    // One draw below the count.
    template <typename T> const T& pick(const std::vector<T>& elements) {
        return elements[pickIndex(elements.size())];
    }

  private:
    size_t pickIndex(size_t count);
};

} // namespace vel
