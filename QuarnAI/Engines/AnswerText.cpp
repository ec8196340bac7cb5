#include "QuarnAI/Engines/AnswerText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <md4c.h>
#include <unicode/normalizer2.h>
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

bool isAllAsciiSpace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isAsciiSpace);
}

// The length of the white space and byte order marks that start `bytes`.
size_t leadLength(std::string_view bytes) {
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

bool isLetter(UChar32 codePoint) {
    return (U_GET_GC_MASK(codePoint) & U_GC_L_MASK) != 0;
}

bool isNumber(UChar32 codePoint) {
    return (U_GET_GC_MASK(codePoint) & U_GC_N_MASK) != 0;
}

// A pictograph, or a part of an emoji sequence that is none itself (a flag's regional indicators, a keycap's
// enclosing mark, a skin tone); the ASCII components ('#', '*', digits) are what they are.
bool isEmoji(UChar32 codePoint) {
    return u_hasBinaryProperty(codePoint, UCHAR_EXTENDED_PICTOGRAPHIC) ||
           (codePoint >= 0x80 && u_hasBinaryProperty(codePoint, UCHAR_EMOJI_COMPONENT));
}

// What a word is made of: letters, their marks, numbers and emoji. Everything else (white space,
// punctuation, other symbols) stands between words.
bool isWordPart(UChar32 codePoint) {
    return isLetter(codePoint) || isNumber(codePoint) || (U_GET_GC_MASK(codePoint) & U_GC_M_MASK) != 0 ||
           isEmoji(codePoint);
}

// Calls `visit` with every code point of `text` but those set aside, until it returns false.
template <typename Visit> void forEachKept(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0) codePoint = 0xFFFD;
        if (isSetAside(codePoint)) continue;
        if (!visit(codePoint)) return;
    }
}

// The first code point a reader meets: when it is a letter, a number or an emoji, no Markdown can hide it
// (a line that starts with one is text), so most answers are judged without being rendered.
std::optional<UChar32> firstKept(std::string_view clean) {
    std::optional<UChar32> first;
    forEachKept(clean, [&](UChar32 codePoint) {
        first = codePoint;
        return false;
    });
    return first;
}

// MARK: Rendering

struct Rendering {
    std::string text;
    int pictures = 0;
};

void endLine(Rendering& rendering) {
    if (!rendering.text.empty() && rendering.text.back() != '\n') rendering.text += '\n';
}

// The character an entity stands for: a numeric one as its code point, the few named ones Markdown answers
// use as theirs; another named one counts as a symbol.
std::string entityText(std::string_view entity) {
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
        char* end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        UChar32 codePoint = 0xFFFD;
        if (!digits.empty() && end && *end == '\0' && value > 0 && value <= 0x10FFFF &&
            !U_IS_SURROGATE(value))
            codePoint = static_cast<UChar32>(value);
        std::string text;
        icu::UnicodeString(codePoint).toUTF8String(text);
        return text;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named{{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&nbsp;", " "},
    }};
    for (const auto& [name, text] : named) {
        if (entity == name) return std::string(text);
    }
    return "\uFFFD";
}

int enterBlock(MD_BLOCKTYPE, void*, void*) {
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* data) {
    auto& rendering = *static_cast<Rendering*>(data);
    if (type == MD_BLOCK_TH || type == MD_BLOCK_TD) {
        rendering.text += ' ';
    } else if (type != MD_BLOCK_DOC) {
        endLine(rendering);
    }
    return 0;
}

int enterSpan(MD_SPANTYPE type, void*, void* data) {
    if (type == MD_SPAN_IMG) ++static_cast<Rendering*>(data)->pictures;
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* data) {
    if (type == MD_SPAN_IMG) --static_cast<Rendering*>(data)->pictures;
    return 0;
}

int renderText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
    auto& rendering = *static_cast<Rendering*>(data);
    // A picture of a model's answer never loads: its words are never seen.
    if (rendering.pictures > 0) return 0;
    switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
    case MD_TEXT_LATEXMATH:
        rendering.text.append(text, size);
        break;
    case MD_TEXT_NULLCHAR:
        rendering.text += "\uFFFD";
        break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        rendering.text += '\n';
        break;
    case MD_TEXT_ENTITY:
        rendering.text += entityText(std::string_view(text, size));
        break;
    case MD_TEXT_HTML:
        break;
    }
    return 0;
}

std::string renderedClean(std::string_view clean) {
    Rendering rendering;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = renderText;
    const auto size = static_cast<MD_SIZE>(std::min<size_t>(clean.size(), UINT32_MAX));
    if (md_parse(clean.data(), size, &parser, &rendering) != 0) return std::string(clean);
    return std::move(rendering.text);
}

// MARK: Words

// What a reader gets of a text, read once for every question asked of it.
struct Reading {
    // A letter, a number or an emoji.
    bool content = false;
    // A letter or an emoji: a word, not only numbers.
    bool word = false;
    // The only line with a word ends in a colon.
    bool label = false;
    // The only line with content ends in a colon: a label alone, also where a number would answer.
    bool emptyLabel = false;
    std::string rendered;
};

bool isColon(UChar32 codePoint) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return codePoint == ':';
    const icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString(codePoint), status);
    return U_SUCCESS(status) && folded == icu::UnicodeString(u":");
}

// `clean` is a cleaned text.
Reading readClean(std::string_view clean) {
    Reading reading;
    reading.rendered = renderedClean(clean);
    bool wordOnLine = false;
    bool wordBeforeLine = false;
    bool contentOnLine = false;
    bool contentBeforeLine = false;
    bool lineEnded = false;
    std::optional<UChar32> last;
    const auto* bytes = reinterpret_cast<const uint8_t*>(reading.rendered.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(reading.rendered.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0) codePoint = 0xFFFD;
        if (codePoint == '\n') {
            lineEnded = true;
            continue;
        }
        if (isSetAside(codePoint)) continue;
        // A line counts from its first character a reader sees.
        if (lineEnded) {
            wordBeforeLine = wordBeforeLine || wordOnLine;
            contentBeforeLine = contentBeforeLine || contentOnLine;
            wordOnLine = false;
            contentOnLine = false;
            lineEnded = false;
        }
        last = codePoint;
        const bool letter = isLetter(codePoint) || isEmoji(codePoint);
        if (letter || isNumber(codePoint)) {
            reading.content = true;
            contentOnLine = true;
        }
        if (letter) {
            reading.word = true;
            wordOnLine = true;
        }
    }
    const bool endsInColon = last && isColon(*last);
    reading.label = wordOnLine && !wordBeforeLine && endsInColon;
    reading.emptyLabel = contentOnLine && !contentBeforeLine && endsInColon;
    return reading;
}

// The words of a rendered text, normalised (NFKC, case folded); each is handed to `visit` as it ends, with
// whether it holds a letter or an emoji.
template <typename Visit> void forEachWord(const std::string& rendered, Visit&& visit) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(rendered);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = fold->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(normal);
    }
    icu::UnicodeString word;
    bool lettered = false;
    auto end = [&] {
        if (!word.isEmpty()) visit(word, lettered);
        word.remove();
        lettered = false;
    };
    for (int32_t index = 0; index < text.length(); index = text.moveIndex32(index, 1)) {
        const UChar32 codePoint = text.char32At(index);
        // What no reader sees joins the letters around it.
        if (isSetAside(codePoint) && !u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE)) continue;
        if (!isWordPart(codePoint)) {
            end();
            continue;
        }
        word.append(codePoint);
        lettered = lettered || isLetter(codePoint) || isEmoji(codePoint);
    }
    end();
}

// Words for "nothing" and "unknown", normalised and run together.
constexpr std::array<std::u16string_view, 18> nothingWords{
    u"null",     u"none",         u"nil",      u"undefined", u"na",       u"tbd",
    u"tba",      u"unknown",      u"unk",      u"없음",      u"해당없음", u"해당사항없음",
    u"내용없음", u"특이사항없음", u"답변없음", u"정보없음",  u"모름",     u"알수없음",
};

// Whether `text` is one or more words for nothing, one after another.
bool isNothingWords(std::u16string_view text) {
    if (text.empty()) return false;
    std::vector<bool> reachable(text.size() + 1, false);
    reachable[0] = true;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!reachable[at]) continue;
        for (auto word : nothingWords) {
            if (text.substr(at).starts_with(word)) reachable[at + word.size()] = true;
        }
    }
    return reachable[text.size()];
}

bool isPlaceholderReading(const Reading& reading) {
    std::u16string joined;
    bool tooLong = false;
    forEachWord(reading.rendered, [&](const icu::UnicodeString& word, bool) {
        if (tooLong) return;
        joined.append(reinterpret_cast<const char16_t*>(word.getBuffer()),
                      static_cast<size_t>(word.length()));
        tooLong = joined.size() > 32;
    });
    return !tooLong && isNothingWords(joined);
}

// Placeholders are a few short words: a text with more letters and numbers than this is none.
constexpr int longestPlaceholder = 32;

bool mayBePlaceholder(std::string_view clean) {
    int count = 0;
    forEachKept(clean, [&](UChar32 codePoint) {
        if (isWordPart(codePoint)) ++count;
        return count <= longestPlaceholder;
    });
    return count <= longestPlaceholder;
}

// A loop: a phrase of up to this many words said at least this many times in a row.
constexpr size_t longestPhrase = 48;
constexpr size_t loopRepeats = 5;

bool repeatsReading(const Reading& reading) {
    std::vector<uint64_t> words;
    forEachWord(reading.rendered, [&](const icu::UnicodeString& word, bool lettered) {
        // Numbers repeat in tables and lists without a loop.
        if (!lettered) return;
        uint64_t hash = 14695981039346656037ULL;
        for (int32_t index = 0; index < word.length(); ++index) {
            hash ^= word.charAt(index);
            hash *= 1099511628211ULL;
        }
        words.push_back(hash);
    });
    const size_t count = words.size();
    if (count < loopRepeats) return false;
    size_t covered = 0;
    for (size_t period = 1; period <= longestPhrase && period * loopRepeats <= count; ++period) {
        size_t run = 0;
        auto endRun = [&] {
            if (run / period + 1 >= loopRepeats) covered = std::max(covered, run + period);
            run = 0;
        };
        for (size_t index = 0; index + period < count; ++index) {
            if (words[index] == words[index + period]) {
                ++run;
            } else {
                endRun();
            }
        }
        endRun();
    }
    return covered * 2 > count;
}

} // namespace

// MARK: Cleaner

Cleaner::Cleaner(std::vector<std::string> turnMarkers) : markers_(std::move(turnMarkers)) {
    std::erase_if(markers_, [](const std::string& marker) { return marker.empty(); });
    for (const auto& marker : markers_) {
        if (starts_.find(marker.front()) == std::string::npos) starts_ += marker.front();
    }
}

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
    if (bytes.empty()) return;
    partial_ += bytes;
    const size_t complete = Unicode::completeUTF8Length(partial_);
    const auto* data = reinterpret_cast<const uint8_t*>(partial_.data());
    const auto length = static_cast<int32_t>(complete);
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 codePoint;
        U8_NEXT(data, index, length, codePoint);
        takeCodePoint(codePoint, std::string_view(partial_).substr(static_cast<size_t>(start),
                                                                   static_cast<size_t>(index - start)));
    }
    partial_.erase(0, complete);
}

void Cleaner::startOverAfterReasoning() {
    text_.clear();
    partial_.clear();
    escape_ = Escape::none;
    atBodyStart_ = true;
    afterThink_ = true;
}

// What a tag at a place of the raw text turns out to be.
struct Cleaner::Tag {
    enum class Kind { none, undecided, open, close, marker };
    Kind kind = Kind::none;
    size_t length = 0;
};

size_t Cleaner::scanBody(size_t from) {
    size_t fed = from;
    size_t at = from;
    while (at < raw_.size()) {
        const char byte = raw_[at];
        if (starts_.find(byte) == std::string::npos) {
            ++at;
            continue;
        }
        Tag found;
        auto consider = [&](std::string_view tag, Tag::Kind kind) {
            if (tag.empty() || tag.front() != byte || found.kind == Tag::Kind::open ||
                found.kind == Tag::Kind::close || found.kind == Tag::Kind::marker)
                return;
            const std::string_view rest = std::string_view(raw_).substr(at);
            if (rest.starts_with(tag)) {
                found = {kind, tag.size()};
            } else if (tag.starts_with(rest)) {
                found.kind = Tag::Kind::undecided;
            }
        };
        consider(thinkOpen, Tag::Kind::open);
        consider(thinkClose, Tag::Kind::close);
        for (const auto& marker : markers_)
            consider(marker, Tag::Kind::marker);
        if (found.kind == Tag::Kind::none) {
            ++at;
            continue;
        }
        feedBody(std::string_view(raw_).substr(fed, at - fed));
        fed = at;
        if (found.kind == Tag::Kind::undecided) return at;
        at += found.length;
        fed = at;
        switch (found.kind) {
        case Tag::Kind::open:
            // White space before reasoning at the start is no part of the answer either.
            if (isAllAsciiSpace(text_)) {
                text_.clear();
                atBodyStart_ = true;
            }
            phase_ = Phase::thinking;
            return at;
        case Tag::Kind::close:
            // Its opening tag was in the prompt: everything so far was reasoning.
            startOverAfterReasoning();
            break;
        case Tag::Kind::marker:
            phase_ = Phase::ended;
            return raw_.size();
        default:
            break;
        }
    }
    feedBody(std::string_view(raw_).substr(fed, at - fed));
    return at;
}

size_t Cleaner::scanThinking(size_t from) {
    const std::string_view rest = std::string_view(raw_).substr(from);
    size_t close = rest.find(thinkClose);
    size_t marker = std::string_view::npos;
    size_t longest = thinkClose.size();
    for (const auto& candidate : markers_) {
        marker = std::min(marker, rest.substr(0, close).find(candidate));
        longest = std::max(longest, candidate.size());
    }
    if (marker != std::string_view::npos && (close == std::string_view::npos || marker < close)) {
        // The turn ended while the model was still thinking: nothing after it is read.
        phase_ = Phase::ended;
        return raw_.size();
    }
    if (close == std::string_view::npos) {
        // Only the end that may begin a closing tag or a marker is kept.
        return rest.size() >= longest ? raw_.size() - (longest - 1) : from;
    }
    phase_ = Phase::body;
    afterThink_ = true;
    return from + close + thinkClose.size();
}

void Cleaner::scan() {
    // A think block may still open after white space and byte order marks at the start, which then go with
    // it: they are held until that is decided.
    if (phase_ == Phase::body && atBodyStart_ && text_.empty()) {
        const size_t lead = leadLength(raw_);
        const std::string_view rest = std::string_view(raw_).substr(lead);
        if (rest.size() < thinkOpen.size() && thinkOpen.starts_with(rest)) return;
        if (rest.starts_with(thinkOpen)) raw_.erase(0, lead);
    }
    size_t at = 0;
    while (at < raw_.size() && phase_ != Phase::ended) {
        const Phase before = phase_;
        const size_t next = phase_ == Phase::body ? scanBody(at) : scanThinking(at);
        const bool stuck = next == at && phase_ == before;
        at = next;
        if (stuck) break;
    }
    if (phase_ == Phase::ended) {
        raw_.clear();
        return;
    }
    raw_.erase(0, at);
}

void Cleaner::append(std::string_view piece) {
    if (phase_ == Phase::ended) return;
    raw_ += piece;
    scan();
}

void Cleaner::replace(std::string_view whole) {
    *this = Cleaner(std::move(markers_));
    append(whole);
}

std::string Cleaner::finish() {
    if (phase_ == Phase::body) {
        // What was held back can no longer become a tag: it was text.
        feedBody(raw_);
        raw_.clear();
        // A character cut off at the very end is kept as it came.
        if (!partial_.empty()) takeCodePoint(-1, partial_);
        partial_.clear();
    }
    // Reasoning that never closed is all reasoning.
    raw_.clear();
    return text_;
}

std::string cleaned(std::string_view raw, const std::vector<std::string>& turnMarkers) {
    Cleaner cleaner(turnMarkers);
    cleaner.append(raw);
    return cleaner.finish();
}

// MARK: Judging

std::string rendered(std::string_view text) {
    return renderedClean(cleaned(text));
}

bool hasContent(std::string_view text) {
    const std::string clean = cleaned(text);
    if (auto first = firstKept(clean); first && (isLetter(*first) || isNumber(*first) || isEmoji(*first)))
        return true;
    return readClean(clean).content;
}

bool holdsWord(std::string_view text) {
    const std::string clean = cleaned(text);
    if (auto first = firstKept(clean); first && (isLetter(*first) || isEmoji(*first))) return true;
    return readClean(clean).word;
}

bool isPlaceholder(std::string_view text) {
    const std::string clean = cleaned(text);
    if (!mayBePlaceholder(clean)) return false;
    return isPlaceholderReading(readClean(clean));
}

bool repeats(std::string_view text) {
    return repeatsReading(readClean(cleaned(text)));
}

Flaw flaw(std::string_view text, Asked asked) {
    const std::string clean = cleaned(text);
    const Reading reading = readClean(clean);
    if (repeatsReading(reading)) return Flaw::loop;
    if (!reading.content) return Flaw::nothing;
    const bool sentence = asked == Asked::sentence;
    if (sentence && !reading.word) return Flaw::noSentence;
    if (sentence ? reading.label : reading.emptyLabel) return Flaw::nothing;
    if (mayBePlaceholder(clean) && isPlaceholderReading(reading)) return Flaw::nothing;
    return Flaw::none;
}

bool isWhole(std::string_view text, Asked asked) {
    return flaw(text, asked) == Flaw::none;
}

} // namespace quarn::AnswerText
