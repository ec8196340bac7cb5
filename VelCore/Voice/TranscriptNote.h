#pragma once

#include <string_view>

namespace vel {

// Rules for a language model that writes a note from a recognized transcript: numbers and names may be
// misheard, and nothing missing may be guessed. The call note uses all three, the consultation note
// `numbers` and `absent`.
struct TranscriptNote {
    TranscriptNote() = delete;

    static const std::string_view numbers;
    static const std::string_view names;
    static const std::string_view absent;
};

} // namespace vel
