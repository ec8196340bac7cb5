#pragma once

#include <cstddef>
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

    // The lines this chunk completes, in order.
    std::vector<std::string> feed(std::string_view chunk);
    // The unfinished rest as one line (CRs kept), or nothing when there is no rest. Empties the buffer.
    std::optional<std::string> flush();

private:
    void endLine(std::string_view bytes, std::vector<std::string>& lines) const;
    void keepRest(std::string_view rest);

    Cutting cutting_;
    size_t maxLineBytes_;
    std::string buffer_;
    // Set once the unfinished line reached its limit: its bytes are dropped until its line end.
    bool overflowing_ = false;
};

} // namespace quarn
