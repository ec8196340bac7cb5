#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quarn {

// Cuts a byte stream that arrives in arbitrary pieces into lines at "\n", removing one trailing "\r".
// A line longer than `maxLineBytes` is delivered cut at that length and the rest of it is dropped, so
// memory stays bounded whatever the peer sends.
class HttpLineSplitter {
public:
    // Receives one line; returning false stops the splitting.
    using LineHandler = std::function<bool(std::string_view line)>;

    explicit HttpLineSplitter(size_t maxLineBytes = 16 * 1024 * 1024) : maxLineBytes_(maxLineBytes) {}

    // Delivers every line that `data` completes; false as soon as the handler returns false.
    bool feed(std::string_view data, const LineHandler& onLine);
    // Delivers the last line when the stream ended without a line end.
    bool finish(const LineHandler& onLine);

private:
    bool deliver(const LineHandler& onLine);

    size_t maxLineBytes_;
    // At most maxLineBytes_ + 1 bytes: one more than a line may keep, so a "\r" at the limit can go.
    std::string pending_;
    bool truncated_ = false;
};

} // namespace quarn
