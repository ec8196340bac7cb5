/*
 * Turns a label or a number into a repeatable stream of 64-bit outputs and derives bounded
 * integers, fractions, Gaussian amounts and counts from it. Every derived draw comes down to the
 * raw next(), which advances the single word of state, so adding, dropping or reordering a call
 * changes all values after it. An argument that breaks a checked limit prints a message to stderr
 * and aborts the process.
 */
#include "VelCore/Samples/SeededRandom.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vel {

namespace {

// Being odd, this step takes the state through all 2^64 values before it repeats.
constexpr uint64_t goldenGamma = 0x9E3779B97F4A7C15ULL;
// Not the published FNV-1a offset basis: the labels of the stored sample sets were hashed from this one.
constexpr uint64_t labelBasis = 0x14650FB0739D0383ULL;
constexpr uint64_t labelPrime = 0x100000001B3ULL;
// A double holds every whole number up to 2^53 exactly, so converting a draw loses nothing.
constexpr uint64_t twoTo53 = 1ULL << 53;
constexpr double twoToMinus53 = 1.0 / 9007199254740992.0;

// The limits callers respect; breaking one is a bug in the caller, not bad input.
[[noreturn]] void brokenLimit(const char* what) {
    std::fprintf(stderr, "SeededRandom: %s\n", what);
    std::abort();
}

uint64_t labelHash(std::string_view label) {
    uint64_t hash = labelBasis;
    for (char character : label) {
        // Plain char may be signed. Without the cast a byte of 0x80 or more, as in Korean text,
        // would be sign-extended on some platforms and give another seed there.
        hash ^= static_cast<unsigned char>(character);
        hash *= labelPrime;
    }
    return hash;
}

} // namespace

// One step is added here and another in next() before mixing, so the first output comes from seed
// + 2 × goldenGamma.
SeededRandom::SeededRandom(uint64_t seed) : state(seed + goldenGamma) {}

SeededRandom::SeededRandom(std::string_view label) : SeededRandom(labelHash(label)) {}

uint64_t SeededRandom::next() {
    state += goldenGamma;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t SeededRandom::next(uint64_t below) {
    if (below == 0) brokenLimit("next(below: 0)");
    // The high half of the product is the result. With below = 10, a raw 2^63 + 1 gives 5 × 2^64 +
    // 10, hence 5.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * below;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < below) {
        // This is 2^64 mod below, 6 for below = 10. It is smaller than below, so the division is
        // needed only when low < below.
        const uint64_t threshold = (0 - below) % below;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * below;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

int64_t SeededRandom::integer(int64_t lo, int64_t hi) {
    if (lo > hi) brokenLimit("integer(in:) with lo > hi");
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    // Here span + 1 would wrap to 0, which next(below) refuses; a raw output already covers the
    // full range.
    if (span == UINT64_MAX) return static_cast<int64_t>(next());
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + next(span + 1));
}

int64_t SeededRandom::integerBelow(int64_t lo, int64_t hi) {
    if (lo >= hi) brokenLimit("integer(in: lo ..< hi) with lo >= hi");
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + next(span));
}

double SeededRandom::uniform(double lo, double hi) {
    const double span = hi - lo;
    if (!std::isfinite(span)) brokenLimit("uniform(in:) with a span that is not finite");
    const uint64_t draw = next(twoTo53 + 1);
    // Returns hi itself, because lo + span can round to a neighbouring value.
    if (draw == twoTo53) return hi;
    const double scaled = span * (static_cast<double>(draw) * twoToMinus53);
    return lo + scaled;
}

double SeededRandom::unit() {
    return uniform(0.0, 1.0);
}

bool SeededRandom::chance(double p) {
    return unit() < p;
}

double SeededRandom::gaussian(double mean, double sd) {
    double u1 = unit();
    // Keeps log away from 0, where it is minus infinity. It also bounds the result to about 7.43
    // standard deviations from the mean.
    if (u1 <= 1e-12) u1 = 1e-12;
    const double u2 = unit();
    const double z = std::sqrt(std::log(u1) * -2.0);
    const double spread = sd * z;
    const double turn = u2 * 6.283185307179586;
    const double offset = spread * std::cos(turn);
    return mean + offset;
}

int64_t SeededRandom::amount(double mean, double sd, int64_t min, int64_t step) {
    double value = gaussian(mean, sd);
    // Written so that a NaN fails the test and becomes the minimum.
    if (!(value >= static_cast<double>(min))) value = static_cast<double>(min);
    const double steps = std::round(value / static_cast<double>(step));
    // Also catches the NaN of 0 / 0 for a zero step, and keeps the cast below inside int64_t,
    // whose limit is about 9.22e18.
    if (!(std::fabs(steps) < 9.2e18)) brokenLimit("amount(mean:sd:min:step:) out of range");
    int64_t result = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(steps), step, &result))
        brokenLimit("amount(mean:sd:min:step:) out of range");
    return result;
}

// Multiplies unit draws until the product falls to exp(-mean) or below. For mean 2 the limit is
// about 0.135: draws of 0.5, 0.4 and 0.6 give 0.5, 0.2 and 0.12, so the third stops the loop and
// the result is 2.
int64_t SeededRandom::poisson(double mean) {
    const double limit = std::exp(-mean);
    double product = 1.0;
    int64_t count = 1;
    while (true) {
        const uint64_t draw = next(twoTo53 + 1);
        if (draw != twoTo53) product = product * (static_cast<double>(draw) * twoToMinus53);
        if (!(limit < product)) break;
        if (count == INT64_MAX) brokenLimit("poisson(mean:) count overflow");
        ++count;
    }
    return count - 1;
}

size_t SeededRandom::pickIndex(size_t count) {
    if (count == 0) brokenLimit("pick from an empty array");
    return static_cast<size_t>(next(count));
}

} // namespace vel
