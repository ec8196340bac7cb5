#include "QuarnAI/Core/Characters.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "QuarnSupport/Unicode.h"

namespace quarn::Characters {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Creating a segmenter costs far more than segmenting a chunk, so each thread keeps one.
icu::BreakIterator* segmenter() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaks.get();
}

} // namespace

size_t count(std::string_view text) {
    if (isASCII(text)) {
        // In ASCII only a carriage return followed by a line feed joins two bytes into one character.
        size_t characters = text.size();
        for (size_t index = 0; index + 1 < text.size(); ++index) {
            if (text[index] == '\r' && text[index + 1] == '\n') --characters;
        }
        return characters;
    }
    auto* breaks = segmenter();
    if (!breaks) return Unicode::graphemeCount(text);
    return ends(text).size();
}

std::vector<size_t> ends(std::string_view text) {
    std::vector<size_t> offsets;
    if (text.empty()) return offsets;
    auto* breaks = segmenter();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        breaks ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status) : nullptr;
    if (utext) breaks->setText(utext, status);
    if (!utext || U_FAILURE(status)) {
        // Without a segmenter every byte stands alone; texts still compare correctly.
        if (utext) utext_close(utext);
        for (size_t end = 1; end <= text.size(); ++end)
            offsets.push_back(end);
        return offsets;
    }
    breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
        offsets.push_back(static_cast<size_t>(end));
    utext_close(utext);
    return offsets;
}

} // namespace quarn::Characters
