/*
 * Filters control characters out of text bound for a terminal. TerminalOutput swaps a filter into
 * std::cout and std::cerr when they are terminals and puts the old buffer back at the end;
 * withoutControlCharacters runs the same filter into a string. Failure is sticky: after one short
 * write the filter keeps reporting errors.
 */
#include "TerminalOutput.h"

#include <unistd.h>

#include <iostream>
#include <sstream>

namespace quarn::tool {

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool isC0OrDelete(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

} // namespace

std::string withoutControlCharacters(std::string_view text) {
    std::stringbuf shown;
    {
        ControlCharacterFilter filter(&shown);
        filter.sputn(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return shown.str();
}

ControlCharacterFilter::~ControlCharacterFilter() {
    sync();
}

bool ControlCharacterFilter::emit(const char* bytes, std::streamsize count) {
    if (target_->sputn(bytes, count) != count) failed_ = true;
    return !failed_;
}

bool ControlCharacterFilter::put(unsigned char byte) {
    // The held byte is settled by its successor: C2 9B becomes one U+FFFD, while C2 A9 goes out
    // unchanged as two writes.
    if (pendingC2_) {
        pendingC2_ = false;
        if (byte >= 0x80 && byte <= 0x9F) return emit(replacement, 3);
        if (!emit("\xC2", 1)) return false;
    }
    if (byte == 0xC2) {
        pendingC2_ = true;
        return !failed_;
    }
    if (isC0OrDelete(byte)) return emit(replacement, 3);
    char plain = static_cast<char>(byte);
    return emit(&plain, 1);
}

int ControlCharacterFilter::overflow(int character) {
    if (character == traits_type::eof()) return traits_type::not_eof(character);
    return put(static_cast<unsigned char>(character)) ? character : traits_type::eof();
}

std::streamsize ControlCharacterFilter::xsputn(const char* text, std::streamsize count) {
    // Runs of harmless bytes go through in one piece.
    std::streamsize start = 0;
    for (std::streamsize index = 0; index < count; ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (!pendingC2_ && byte != 0xC2 && !isC0OrDelete(byte)) continue;
        if (index > start && !emit(text + start, index - start)) return start;
        if (!put(byte)) return index;
        start = index + 1;
    }
    if (count > start && !emit(text + start, count - start)) return start;
    return count;
}

// A held 0xC2 is written as it is, so text ending in one loses no byte.
int ControlCharacterFilter::sync() {
    if (pendingC2_) {
        pendingC2_ = false;
        emit("\xC2", 1);
    }
    if (target_->pubsync() != 0) failed_ = true;
    return failed_ ? -1 : 0;
}

struct TerminalOutput::Filtered {
    Filtered(std::ostream& stream) : stream(stream), original(stream.rdbuf()), filter(original) {
        stream.rdbuf(&filter);
    }
    // Flushing comes first, while the filter is still installed; the original buffer must be back
    // before the filter member is destroyed, or the stream would point at a dead object.
    ~Filtered() {
        stream.flush();
        stream.rdbuf(original);
    }
    std::ostream& stream;
    std::streambuf* original;
    ControlCharacterFilter filter;
};

TerminalOutput::TerminalOutput() {
    if (::isatty(STDOUT_FILENO)) output_ = std::make_unique<Filtered>(std::cout);
    if (::isatty(STDERR_FILENO)) error_ = std::make_unique<Filtered>(std::cerr);
}

TerminalOutput::~TerminalOutput() = default;

} // namespace quarn::tool
