/*
 * Collects stream bytes until a "\n" arrives, then hands the line to the handler as a view into
 * the buffer, which is valid only during that call. Call finish() once after the last feed() to
 * flush an unterminated line.
 */
#include "QuarnSupport/HttpLineSplitter.h"

#include <algorithm>

namespace quarn {

bool HttpLineSplitter::feed(std::string_view data, const LineHandler& onLine) {
    while (!data.empty()) {
        auto end = data.find('\n');
        auto piece = data.substr(0, end);
        // With a limit of 4 and 3 bytes pending, room is 2; with 5 pending it is 0 and further
        // bytes only set the flag.
        size_t room = maxLineBytes_ + 1 - std::min(pending_.size(), maxLineBytes_ + 1);
        if (piece.size() > room) truncated_ = true;
        pending_.append(piece.substr(0, room));
        if (end == std::string_view::npos) return true;
        if (!deliver(onLine)) return false;
        data.remove_prefix(end + 1);
    }
    return true;
}

bool HttpLineSplitter::finish(const LineHandler& onLine) {
    if (pending_.empty() && !truncated_) return true;
    return deliver(onLine);
}

bool HttpLineSplitter::deliver(const LineHandler& onLine) {
    std::string_view line = pending_;
    if (!truncated_ && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLineBytes_) line = line.substr(0, maxLineBytes_);
    truncated_ = false;
    bool keepGoing = onLine(line);
    // Cleared after the call so the buffer keeps its capacity for the next line.
    pending_.clear();
    return keepGoing;
}

} // namespace quarn
