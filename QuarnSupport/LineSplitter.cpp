/*
 * Cuts a stream of byte chunks into lines of valid UTF-8, holding an unfinished line in buffer_
 * until a later chunk ends it. Feed the chunks in order, then call flush once for a last line
 * without an end.
 */
#include "QuarnSupport/LineSplitter.h"

#include <cstring>

#include "QuarnSupport/Unicode.h"

namespace quarn {

LineSplitter::LineSplitter(Cutting cutting, size_t maxLineBytes)
    : cutting_(cutting), maxLineBytes_(maxLineBytes) {}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    feed(chunk, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void LineSplitter::feed(std::string_view chunk, const LineVisitor& visit) {
    // When "\r" also cuts, "a\r\nb" yields an empty piece between the two marks, which endLine
    // drops along with blank lines.
    const char* ends = cutting_ == Cutting::atFeed ? "\n" : "\r\n";
    size_t start = 0;
    while (start < chunk.size()) {
        size_t end = chunk.find_first_of(ends, start);
        if (end == std::string_view::npos) {
            keepRest(chunk.substr(start));
            break;
        }
        std::string_view piece = chunk.substr(start, end - start);
        if (buffer_.empty() && !overflowing_) {
            // A line lying wholly in this chunk is passed on without being buffered, so the
            // visitor's view may point into the chunk.
            endLine(piece.substr(0, maxLineBytes_), visit);
        } else {
            keepRest(piece);
            endLine(buffer_, visit);
            buffer_.clear();
            overflowing_ = false;
        }
        start = end + 1;
    }
}

std::optional<std::string> LineSplitter::flush() {
    overflowing_ = false;
    if (buffer_.empty()) return std::nullopt;
    std::string line = Unicode::repairUTF8(buffer_);
    buffer_.clear();
    return line;
}

void LineSplitter::endLine(std::string_view bytes, const LineVisitor& visit) {
    // The limit may have cut a character in half; its partial bytes are dropped rather than
    // repaired.
    if (bytes.size() >= maxLineBytes_) bytes = bytes.substr(0, Unicode::completeUTF8Length(bytes));
    if (cutting_ == Cutting::atFeed) {
        while (!bytes.empty() && bytes.front() == '\r')
            bytes.remove_prefix(1);
        while (!bytes.empty() && bytes.back() == '\r')
            bytes.remove_suffix(1);
    } else if (bytes.empty()) {
        return;
    }
    if (Unicode::isValidUTF8(bytes)) {
        visit(bytes);
        return;
    }
    repaired_ = Unicode::repairUTF8(bytes);
    visit(repaired_);
}

void LineSplitter::keepRest(std::string_view rest) {
    // With a limit of 4, "abcdef" keeps "abcd", and the rest is ignored until the line ends.
    if (overflowing_) return;
    // Cannot wrap, as buffer_ never grows past the limit.
    size_t room = maxLineBytes_ - buffer_.size();
    if (rest.size() <= room) {
        buffer_.append(rest);
        return;
    }
    buffer_.append(rest.substr(0, room));
    buffer_.resize(Unicode::completeUTF8Length(buffer_));
    overflowing_ = true;
}

} // namespace quarn
