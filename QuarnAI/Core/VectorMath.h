#pragma once

#include <cstddef>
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
// Vectors laid out for scoring against one query after another: runs of sixteen vectors of one length,
// column by column, so that sixteen sums sit in the lanes of vector registers with nothing to rearrange and
// a search reads the floats at the speed memory delivers them. It holds a copy of those floats.
class DotTable {
  public:
    DotTable() = default;
    explicit DotTable(std::span<const std::vector<float>> vectors);

    // scores[i] = dot(query, vectors[i]) bit for bit, for i below the shorter of `vectors` and `scores`:
    // each sum keeps its order. `vectors` are the ones the table was made from.
    void dotEach(std::span<const float> query, std::span<const std::vector<float>> vectors,
                 std::span<float> scores) const;

  private:
    struct Run {
        size_t first;  // index of the run's first vector
        size_t length; // of each of its vectors
        size_t offset; // of its floats in `columns_`: column j of the run at offset + 16 * j
    };
    std::vector<Run> runs_;
    std::vector<float> columns_;
};

} // namespace quarn::VectorMath
