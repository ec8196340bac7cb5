#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Turns the chunks of one output stream into text lines (invalid UTF-8 becomes U+FFFD).
// Not thread-safe: each stream's splitter is fed by the one thread that reads that stream.
class LineSplitter {
  public:
    enum class Cutting {
        // CR, LF and CR LF each end a line; blank lines are dropped (child-process lines).
        atReturnOrFeed,
        // Only LF ends a line; CRs are trimmed from both ends; blank lines are kept (supervised lines).
        atFeed,
    };

    // Bytes of one line kept in memory; the rest of a longer line is dropped up to its end.
    static constexpr size_t defaultMaxLineBytes = 1 << 20;

    explicit LineSplitter(Cutting cutting, size_t maxLineBytes = defaultMaxLineBytes);

    // Receives each line; the view holds valid UTF-8 and lasts until the call returns.
    using LineVisitor = std::function<void(std::string_view line)>;

    // The lines this chunk completes, in order.
    std::vector<std::string> feed(std::string_view chunk);
    // The same without copies: valid lines are passed straight out of the chunk.
    void feed(std::string_view chunk, const LineVisitor& visit);
    // The unfinished rest as one line (CRs kept), or nothing when there is no rest. Empties the buffer.
    std::optional<std::string> flush();

  private:
    void endLine(std::string_view bytes, const LineVisitor& visit);
    void keepRest(std::string_view rest);

    Cutting cutting_;
    size_t maxLineBytes_;
    std::string buffer_;
    // Where a line with invalid UTF-8 is repaired.
    std::string repaired_;
    // Set once the unfinished line reached its limit: its bytes are dropped until its line end.
    bool overflowing_ = false;
};

} // namespace quarn
