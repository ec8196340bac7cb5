#include "QuarnAI/Engines/AnswerText.h"

#include <array>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Unicode.h"

namespace quarn::AnswerText {

namespace {

constexpr std::string_view thinkOpen = "<think>";
constexpr std::string_view thinkClose = "</think>";

constexpr int escapeCharacter = 0x1B;
constexpr int byteOrderMark = 0xFEFF;

bool isAsciiSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
}

// Where the text of a lead starts: past white space and byte order marks, before which a think block may
// still open.
size_t leadStart(std::string_view bytes) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    size_t at = 0;
    while (at < bytes.size()) {
        if (isAsciiSpace(bytes[at])) {
            ++at;
        } else if (bytes.substr(at).starts_with(bom)) {
            at += bom.size();
        } else {
            break;
        }
    }
    return at;
}

// What no reader sees and what separates words: set aside before a text is judged.
bool isSetAside(UChar32 codePoint) {
    if (u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE) ||
        u_hasBinaryProperty(codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    switch (u_charType(codePoint)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// A letter, a number or a symbol: what a grapheme must be based on to be read.
bool isReadable(UChar32 codePoint) {
    return (U_GET_GC_MASK(codePoint) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_S_MASK)) != 0;
}

icu::UnicodeString withoutSetAside(std::string_view text, int32_t limit = INT32_MAX) {
    icu::UnicodeString kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    int32_t count = 0;
    while (index < length && count <= limit) {
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0) codePoint = 0xFFFD;
        if (isSetAside(codePoint)) continue;
        kept.append(codePoint);
        ++count;
    }
    return kept;
}

bool readableGraphemeIn(std::string_view clean) {
    // Most answers start with a letter: the first code point kept always starts a grapheme.
    const auto* bytes = reinterpret_cast<const uint8_t*>(clean.data());
    const auto length = static_cast<int32_t>(clean.size());
    for (int32_t index = 0; index < length;) {
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0) codePoint = 0xFFFD;
        if (isSetAside(codePoint)) continue;
        if (isReadable(codePoint)) return true;
        break;
    }
    const icu::UnicodeString kept = withoutSetAside(clean);
    if (kept.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without grapheme data every code point kept counts as a base.
        for (int32_t index = 0; index < kept.length(); index = kept.moveIndex32(index, 1)) {
            if (isReadable(kept.char32At(index))) return true;
        }
        return false;
    }
    breaks->setText(kept);
    for (int32_t start = breaks->first(); start != icu::BreakIterator::DONE && start < kept.length();
         start = breaks->next()) {
        if (isReadable(kept.char32At(start))) return true;
    }
    return false;
}

} // namespace

void Cleaner::takeCodePoint(int codePoint, std::string_view bytes) {
    switch (escape_) {
    case Escape::start:
        if (codePoint == '[') {
            escape_ = Escape::sequence;
            return;
        }
        // OSC, DCS, SOS, PM and APC carry a string up to the string terminator.
        if (codePoint == ']' || codePoint == 'P' || codePoint == 'X' || codePoint == '^' ||
            codePoint == '_') {
            escape_ = Escape::string;
            return;
        }
        if (codePoint >= 0x20 && codePoint <= 0x2F) {
            // Intermediate bytes, then a final one: "ESC ( B".
            escape_ = Escape::intermediate;
            return;
        }
        escape_ = Escape::none;
        if (codePoint >= 0x30 && codePoint <= 0x7E) return;
        // Anything else ends the escape, which goes alone; the character is read as usual.
        break;
    case Escape::sequence:
        // Parameter and intermediate bytes, up to the final byte.
        if (codePoint >= 0x20 && codePoint <= 0x3F) return;
        escape_ = Escape::none;
        if (codePoint >= 0x40 && codePoint <= 0x7E) return;
        break;
    case Escape::intermediate:
        if (codePoint >= 0x20 && codePoint <= 0x2F) return;
        escape_ = Escape::none;
        if (codePoint >= 0x30 && codePoint <= 0x7E) return;
        break;
    case Escape::string:
        if (codePoint == 0x07 || codePoint == 0x9C) {
            escape_ = Escape::none;
        } else if (codePoint == escapeCharacter) {
            escape_ = Escape::stringEnd;
        }
        return;
    case Escape::stringEnd:
        if (codePoint == '\\') {
            escape_ = Escape::none;
            return;
        }
        // An escape inside a string ends it and starts a sequence of its own.
        escape_ = Escape::start;
        takeCodePoint(codePoint, bytes);
        return;
    case Escape::none:
        break;
    }

    if (codePoint == escapeCharacter) {
        escape_ = Escape::start;
        return;
    }
    // The C1 forms of CSI and of the string openers.
    if (codePoint == 0x9B) {
        escape_ = Escape::sequence;
        return;
    }
    if (codePoint == 0x9D || codePoint == 0x90 || codePoint == 0x98 || codePoint == 0x9E ||
        codePoint == 0x9F) {
        escape_ = Escape::string;
        return;
    }
    const bool lineSpace = codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
    if (afterThink_) {
        if (lineSpace || codePoint == ' ') return;
        afterThink_ = false;
    }
    if (!lineSpace && codePoint >= 0 && (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)))
        return;
    const bool first = atBodyStart_;
    atBodyStart_ = false;
    if (first && codePoint == byteOrderMark) return;
    text_ += bytes;
}

void Cleaner::feedBody(std::string_view bytes) {
    pending_ += bytes;
    const size_t complete = Unicode::completeUTF8Length(pending_);
    const auto* data = reinterpret_cast<const uint8_t*>(pending_.data());
    const auto length = static_cast<int32_t>(complete);
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 codePoint;
        U8_NEXT(data, index, length, codePoint);
        takeCodePoint(codePoint, std::string_view(pending_).substr(static_cast<size_t>(start),
                                                                   static_cast<size_t>(index - start)));
    }
    pending_.erase(0, complete);
}

void Cleaner::append(std::string_view piece) {
    switch (phase_) {
    case Phase::lead: {
        pending_ += piece;
        const std::string_view rest = std::string_view(pending_).substr(leadStart(pending_));
        if (rest.starts_with(thinkOpen)) {
            std::string after(rest.substr(thinkOpen.size()));
            pending_.clear();
            phase_ = Phase::thinking;
            append(after);
        } else if (!thinkOpen.starts_with(rest)) {
            std::string all = std::move(pending_);
            pending_.clear();
            phase_ = Phase::body;
            feedBody(all);
        }
        return;
    }
    case Phase::thinking: {
        pending_ += piece;
        const size_t close = pending_.find(thinkClose);
        if (close == std::string::npos) {
            // Only the end that may begin the closing tag is kept.
            if (pending_.size() >= thinkClose.size())
                pending_.erase(0, pending_.size() - thinkClose.size() + 1);
            return;
        }
        std::string after = pending_.substr(close + thinkClose.size());
        pending_.clear();
        phase_ = Phase::body;
        afterThink_ = true;
        feedBody(after);
        return;
    }
    case Phase::body:
        feedBody(piece);
        return;
    }
}

void Cleaner::replace(std::string_view whole) {
    *this = Cleaner();
    append(whole);
}

std::string Cleaner::finish() {
    if (phase_ == Phase::lead) {
        // Too short to open a think block: it was text.
        std::string all = std::move(pending_);
        pending_.clear();
        phase_ = Phase::body;
        feedBody(all);
    }
    if (phase_ == Phase::thinking) {
        // A think block that never closed is all thinking.
        pending_.clear();
        return text_;
    }
    // A character cut off at the very end is kept as it came.
    if (!pending_.empty()) takeCodePoint(-1, pending_);
    pending_.clear();
    return text_;
}

std::string cleaned(std::string_view raw) {
    Cleaner cleaner;
    cleaner.append(raw);
    return cleaner.finish();
}

bool hasContent(std::string_view text) {
    return readableGraphemeIn(cleaned(text));
}

bool isPlaceholder(std::string_view text) {
    // Placeholders are single short words: a longer text is none, however it is padded.
    constexpr int32_t longestWord = 12;
    icu::UnicodeString kept = withoutSetAside(cleaned(text), longestWord);
    if (kept.countChar32() > longestWord) return false;
    // Quotes, brackets and a full stop around the word do not change it.
    int32_t start = 0;
    int32_t end = kept.length();
    while (start < end && (U_GET_GC_MASK(kept.char32At(start)) & U_GC_P_MASK))
        start = kept.moveIndex32(start, 1);
    while (end > start && (U_GET_GC_MASK(kept.char32At(kept.moveIndex32(end, -1))) & U_GC_P_MASK))
        end = kept.moveIndex32(end, -1);
    icu::UnicodeString word = kept.tempSubStringBetween(start, end);
    word.foldCase();
    std::string folded;
    word.toUTF8String(folded);
    static constexpr std::array<std::string_view, 8> nothing{"null", "none", "nil",      "undefined",
                                                             "n/a",  "없음", "해당없음", "모름"};
    for (auto placeholder : nothing) {
        if (folded == placeholder) return true;
    }
    return false;
}

bool isWhole(std::string_view text) {
    return hasContent(text) && !isPlaceholder(text);
}

} // namespace quarn::AnswerText
