/*
 * Cuts documents into overlapping chunks, pairs each chunk with an embedding vector and ranks the
 * chunks against a query vector. Chunks and vectors are parallel lists, so their order has to
 * survive every step from cutting through storage to search. For storage, vectors become base64
 * text inside a JSON object; on the way back a strict reader parses the text and the take
 * functions move the strings out of the parsed tree. Cutting counts user-perceived characters,
 * while the texts are handled by byte offsets.
 */
#include "VelCore/Rag/VectorIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/VectorMath.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"

namespace vel {

size_t RagChunk::hash() const {
    return quarn::hashFields(id, doc, title, kind, text);
}

size_t RagHit::hash() const {
    // +0 and -0 compare equal, so they must hash alike.
    const float normal = score == 0 ? 0.0F : score;
    return quarn::hashFields(chunk.hash(), normal);
}

// The keys here are the ones takeChunk looks up; renaming one on a single side makes written files
// unreadable.
void to_json(nlohmann::json& json, const RagChunk& chunk) {
    json = {{"id", chunk.id},
            {"doc", chunk.doc},
            {"title", chunk.title},
            {"kind", chunk.kind},
            {"text", chunk.text}};
}

namespace {

namespace fields = quarn::JSONFields;

// The string under `key`, moved out of `object`: an index file holds megabytes of vector text.
std::string takeString(nlohmann::json& object, const char* key) {
    // The value stays in the object as a moved-from string, so a key can be taken only once.
    return fields::at(key, [&] {
        nlohmann::json& value = object.at(key);
        if (!value.is_string()) throw fields::wrongType("string", value);
        return std::move(value.get_ref<std::string&>());
    });
}

// The array under `key`, each element read by `take`, errors naming the element.
template <typename T, typename Take>
std::vector<T> takeList(nlohmann::json& object, const char* key, const char* labelKey, Take take) {
    return fields::at(key, [&] {
        nlohmann::json& list = object.at(key);
        if (!list.is_array()) throw fields::wrongType("array", list);
        std::vector<T> items;
        items.reserve(list.size());
        for (size_t index = 0; index < list.size(); ++index) {
            nlohmann::json& element = list[index];
            // The label is built before `take` runs, because `take` may move out the very string
            // the label comes from, such as a chunk's "id".
            const std::string segment =
                labelKey ? fields::elementSegment(element, index, labelKey) : fields::elementSegment(index);
            items.push_back(fields::at(segment, [&] { return take(element); }));
        }
        return items;
    });
}

// All five keys must be present and hold strings; other keys in the object are ignored.
RagChunk takeChunk(nlohmann::json& object) {
    fields::requireObject(object);
    RagChunk chunk;
    chunk.id = takeString(object, "id");
    chunk.doc = takeString(object, "doc");
    chunk.title = takeString(object, "title");
    chunk.kind = takeString(object, "kind");
    chunk.text = takeString(object, "text");
    return chunk;
}

} // namespace

void from_json(const nlohmann::json& json, RagChunk& chunk) {
    // takeChunk empties what it reads, so a const source has to be copied first. Large files avoid
    // this cost by going through takeIndexFile directly.
    nlohmann::json copy = json;
    chunk = takeChunk(copy);
}

// Leaves `document` with its strings moved out, even when a later field throws. The two lists are
// not compared in length here; VectorIndex::search works on the shorter one.
RagIndexFile takeIndexFile(nlohmann::json& document) {
    fields::requireObject(document);
    RagIndexFile file;
    file.corpus = takeString(document, "corpus");
    file.embed = takeString(document, "embed");
    file.version = takeString(document, "version");
    file.chunks = takeList<RagChunk>(document, "chunks", "id", takeChunk);
    file.vectors = takeList<std::string>(document, "vectors", nullptr, [](nlohmann::json& value) {
        if (!value.is_string()) throw fields::wrongType("string", value);
        return std::move(value.get_ref<std::string&>());
    });
    return file;
}

void to_json(nlohmann::json& json, const RagIndexFile& file) {
    json = {{"corpus", file.corpus},
            {"embed", file.embed},
            {"version", file.version},
            {"chunks", file.chunks},
            {"vectors", file.vectors}};
}

void from_json(const nlohmann::json& json, RagIndexFile& file) {
    nlohmann::json copy = json;
    file = takeIndexFile(copy);
}

// MARK: - Reading index files

namespace {

// A strict JSON reader for index files, which hold tens of megabytes of base64 text: strings are scanned
// a run at a time instead of a character at a time. It accepts exactly what the JSON grammar allows
// (UTF-8 text, no control characters in strings, no trailing data) and fails the way the general reader
// does, with the place of the fault.
class IndexFileReader {
  public:
    // Keeps only a view, so the text must outlive the reader.
    IndexFileReader(std::string_view text, size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

    nlohmann::json document() {
        if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos)
            throw fields::FieldError("", "비어 있다");
        if (text_.find('\0') != std::string_view::npos) fail();
        nlohmann::json value = readValue(0);
        // Blanks may follow the value; anything else is trailing data and fails.
        skipBlanks();
        if (at_ != text_.size()) fail();
        return value;
    }

  private:
    // Places the fault at `at_`, so callers set `at_` to the offending byte first. Columns count
    // scalars, not bytes, since UTF-8 continuation bytes are skipped: in {"가"x the x is byte 6 but
    // column 5. When `at_` is at the end, the message says the text stops short instead of calling
    // the syntax wrong.
    [[noreturn]] void fail() const {
        size_t line = 1;
        size_t column = 1;
        const size_t end = std::min(at_, text_.size());
        for (size_t index = 0; index < end; ++index) {
            if (text_[index] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text_[index]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        const std::string where =
            " (" + std::to_string(line) + "번째 줄 " + std::to_string(column) + "번째 글자)";
        if (at_ >= text_.size()) throw fields::FieldError("", "JSON이 중간에 끝난다" + where);
        throw fields::FieldError("", "JSON 문법이 틀렸다" + where);
    }

    void skipBlanks() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++at_;
        }
    }

    // Skips blanks and returns the next character without consuming it. It is for places between
    // tokens only; inside a string it would swallow spaces.
    char peek() {
        skipBlanks();
        if (at_ >= text_.size()) fail();
        return text_[at_];
    }

    // For "trux" the loop below stops at the x, so column 4 is reported; for a text ending in
    // "tru" it reaches the end and the error becomes the one for a cut text.
    void expect(std::string_view word) {
        if (text_.compare(at_, word.size(), word) != 0) {
            // Point at the first character that differs, or past the end when the text stops short.
            while (at_ < text_.size() && !word.empty() && text_[at_] == word.front()) {
                ++at_;
                word.remove_prefix(1);
            }
            fail();
        }
        at_ += word.size();
    }

    // `depth` is the number of containers already open around this value, and only objects and
    // arrays add to it. In an index file the outer object is 1, the chunk list 2 and a chunk 3. A
    // character that starts no value ends up in readNumber, which rejects it.
    nlohmann::json readValue(size_t depth) {
        const char c = peek();
        switch (c) {
        case '{':
            return readObject(depth + 1);
        case '[':
            return readArray(depth + 1);
        case '"':
            return readString();
        case 't':
            expect("true");
            return true;
        case 'f':
            expect("false");
            return false;
        case 'n':
            expect("null");
            return nullptr;
        default:
            return readNumber();
        }
    }

    // Checked before a container's content is read, which bounds the recursion between readValue,
    // readObject and readArray whatever the text holds.
    void enter(size_t depth) const {
        if (depth > maxDepth_)
            throw fields::FieldError("", std::to_string(maxDepth_) + "단계보다 깊게 중첩되어 있다");
    }

    nlohmann::json readObject(size_t depth) {
        enter(depth);
        ++at_;
        nlohmann::json object = nlohmann::json::object();
        if (peek() == '}') {
            ++at_;
            return object;
        }
        for (;;) {
            // A key is demanded after each comma as well, so {"a":1,} fails at the closing brace.
            if (peek() != '"') fail();
            std::string key = readString();
            if (peek() != ':') fail();
            ++at_;
            // The value is read before the member is assigned, and a repeated key keeps its last
            // value.
            object[std::move(key)] = readValue(depth);
            const char next = peek();
            ++at_;
            if (next == '}') return object;
            if (next != ',') {
                // The character was already consumed; stepping back makes the error point at it.
                --at_;
                fail();
            }
        }
    }

    nlohmann::json readArray(size_t depth) {
        enter(depth);
        ++at_;
        nlohmann::json array = nlohmann::json::array();
        if (peek() == ']') {
            ++at_;
            return array;
        }
        for (;;) {
            // After a comma this needs another value, so the bracket in [1,] reaches readNumber
            // and fails there.
            array.push_back(readValue(depth));
            const char next = peek();
            ++at_;
            if (next == ']') return array;
            if (next != ',') {
                --at_;
                fail();
            }
        }
    }

    // Starts on the opening quote and ends just past the closing one. Base64 text has no character
    // that breaks a run, so a whole vector is copied by a single append.
    std::string readString() {
        ++at_;
        std::string value;
        for (;;) {
            // A run of plain characters at once.
            size_t end = at_;
            while (end < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[end]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++end;
            }
            value.append(text_, at_, end - at_);
            at_ = end;
            if (at_ >= text_.size()) fail();
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return value;
            }
            // The grammar wants control characters escaped, so a raw line break inside a string is
            // an error.
            if (c < 0x20) fail();
            if (c == '\\') {
                readEscape(value);
            } else {
                readMultibyte(value);
            }
        }
    }

    void readMultibyte(std::string& value) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
        // ICU's macros use 32-bit offsets. RagIndex::load caps the file at 512 MiB, which stays
        // well within them.
        auto index = static_cast<int32_t>(at_);
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, static_cast<int32_t>(text_.size()), scalar);
        // A negative scalar means ill-formed UTF-8. `at_` has not moved yet, so the error points
        // at the first byte of the bad sequence.
        if (scalar < 0) fail();
        value.append(text_, at_, static_cast<size_t>(index) - at_);
        at_ = static_cast<size_t>(index);
    }

    uint32_t readHex() {
        if (at_ + 4 > text_.size()) {
            // Fewer than four characters are left, so the fault is reported as a text that stops
            // short.
            at_ = text_.size();
            fail();
        }
        uint32_t unit = 0;
        for (int digit = 0; digit < 4; ++digit) {
            const char c = text_[at_];
            // Each digit shifts the earlier ones up by four bits: "AC00" becomes 0xAC00. `at_`
            // moves only after a digit is accepted, so a bad one is where the error points.
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                fail();
            }
            ++at_;
        }
        return unit;
    }

    void readEscape(std::string& value) {
        ++at_;
        if (at_ >= text_.size()) fail();
        const char c = text_[at_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            value += c;
            return;
        case 'b':
            value += '\b';
            return;
        case 'f':
            value += '\f';
            return;
        case 'n':
            value += '\n';
            return;
        case 'r':
            value += '\r';
            return;
        case 't':
            value += '\t';
            return;
        case 'u':
            break;
        default:
            // Back to the letter after the backslash, which is the part that is wrong.
            --at_;
            fail();
        }
        uint32_t scalar = readHex();
        // A low surrogate with no high one before it stands for no character and has no UTF-8
        // form.
        if (scalar >= 0xDC00 && scalar <= 0xDFFF) fail();
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (text_.compare(at_, 2, "\\u") != 0) fail();
            at_ += 2;
            const uint32_t low = readHex();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        }
        // Four bytes is the longest UTF-8 form. Surrogates are ruled out above and a pair cannot
        // exceed 0x10FFFF, so the append always fits.
        char buffer[4];
        int32_t length = 0;
        [[maybe_unused]] UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(scalar), error);
        value.append(buffer, static_cast<size_t>(length));
    }

    // Walks the grammar first and converts afterwards, because the conversion functions accept
    // forms JSON does not. A leading zero ends the integer part: in "01" the number is 0, and the
    // caller then fails on the 1 that is left.
    nlohmann::json readNumber() {
        const size_t start = at_;
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ - from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (digits() == 0) {
            fail();
        }
        bool integral = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            integral = false;
            ++at_;
            if (digits() == 0) fail();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            integral = false;
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (digits() == 0) fail();
        }
        // The general reader gives the number its exact type; only types matter here.
        const std::string literal(text_.substr(start, at_ - start));
        // Integers go through the library so that they keep an integer type where one fits. One
        // too large even for a double is discarded and falls through to the finite check below.
        if (integral) {
            auto parsed = nlohmann::json::parse(literal, nullptr, false);
            if (!parsed.is_discarded()) return parsed;
        }
        const double number = std::strtod(literal.c_str(), nullptr);
        // A literal such as 1e400 follows the grammar but becomes infinity, which JSON cannot
        // hold.
        if (!std::isfinite(number)) throw fields::FieldError("", "숫자가 너무 커서 읽을 수 없다");
        return number;
    }

    std::string_view text_;
    size_t maxDepth_;
    // Byte offset of the next unread character.
    size_t at_ = 0;
};

} // namespace

nlohmann::json readIndexFileText(std::string_view text, size_t maxDepth) {
    return IndexFileReader(text, maxDepth).document();
}

// MARK: - Cutting

namespace {

// Text with the byte offsets where its user-perceived characters start; `starts.size()` is its length.
struct Counted {
    std::string text;
    // For "가a" this is {0, 3}: two characters in four bytes. The offsets ascend, and every change
    // to `text` has to keep them in step.
    std::vector<size_t> starts;

    size_t length() const { return starts.size(); }
    bool empty() const { return starts.empty(); }

    // The last `count` characters (all when shorter).
    Counted suffix(size_t count) const {
        if (count >= length()) return *this;
        Counted tail;
        // Offsets are rebased to the new text: the last 2 characters of "가나다" start at byte 3, so
        // the tail is "나다" with starts {0, 3}.
        const size_t from = starts[length() - count];
        tail.text = text.substr(from);
        tail.starts.reserve(count);
        for (size_t index = length() - count; index < length(); ++index)
            tail.starts.push_back(starts[index] - from);
        return tail;
    }

    // Appends a line feed; a carriage return before it makes one character with it.
    void appendLineFeed() {
        // This case is real: trimBlanks leaves carriage returns in place, so lines of a CRLF
        // document still end in one.
        if (text.empty() || text.back() != '\r') starts.push_back(text.size());
        text += '\n';
    }

    // Appends characters [from, to) of `other`. A line feed never joins the character after it, so
    // after one the counts simply add up; elsewhere (a window glued to a carried tail) the count is not
    // read again.
    void append(const Counted& other, size_t from, size_t to) {
        if (from >= to) return;
        const size_t begin = other.starts[from];
        // The end is where the next character starts, or the end of the text after the last one,
        // so no character is split.
        const size_t end = to < other.length() ? other.starts[to] : other.text.size();
        const size_t base = text.size();
        text.append(other.text, begin, end - begin);
        // Moves each offset from `other` to its new place: characters 1 and 2 of "가나다", at bytes 3
        // and 6, appended after 4 bytes start at 4 and 7.
        for (size_t index = from; index < to; ++index)
            starts.push_back(base + other.starts[index] - begin);
    }
};

// The white space a line is trimmed of: space separators (Zs) and the tab.
bool isBlank(UChar32 scalar) {
    return scalar == 0x09 || u_charType(scalar) == U_SPACE_SEPARATOR;
}

// Blanks, tabs and line breaks: what a leftover piece may not consist of alone.
bool isBlankOrBreak(UChar32 scalar) {
    switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return isBlank(scalar);
    }
}

// Returns a view into `line`, so nothing is copied. A line of blanks alone comes back empty, since
// the first loop then runs to the end and the second has nothing to do.
std::string_view trimBlanks(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t start = 0;
    while (start < length) {
        // Decoding moves a copy of the offset; `start` follows only when the scalar was blank, so
        // the first kept character is not lost.
        int32_t next = start;
        UChar32 scalar = 0;
        U8_NEXT(bytes, next, length, scalar);
        if (!isBlank(scalar)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar = 0;
        // Bounded by `start`, so the backward scan cannot enter what was already trimmed.
        U8_PREV(bytes, start, previous, scalar);
        if (!isBlank(scalar)) break;
        end = previous;
    }
    return line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool holdsContent(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (!isBlankOrBreak(scalar)) return true;
    }
    return false;
}

// Finds character boundaries in UTF-8 text in place (byte offsets), reusing one break iterator per cut.
class CharacterBreaks {
  public:
    CharacterBreaks() {
        // The root locale keeps the boundaries, and with them the chunks, independent of the
        // user's language settings.
        UErrorCode status = U_ZERO_ERROR;
        breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Without an iterator, count falls back to scalars instead of failing.
        if (U_FAILURE(status)) breaks_.reset();
    }

    Counted count(std::string_view text) {
        Counted counted{std::string(text), {}};
        if (text.empty()) return counted;
        UErrorCode status = U_ZERO_ERROR;
        // Opened as UTF-8, the iterator reports byte offsets directly, with no conversion to
        // UTF-16 and back.
        UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (breaks_ && U_SUCCESS(status)) {
            breaks_->setText(utf8, status);
            if (U_SUCCESS(status)) {
                for (int32_t at = breaks_->first(); at != icu::BreakIterator::DONE; at = breaks_->next()) {
                    // The iterator also reports the end of the text as a boundary; it starts no
                    // character and would make the length one too large.
                    if (static_cast<size_t>(at) < text.size())
                        counted.starts.push_back(static_cast<size_t>(at));
                }
            }
        }
        utext_close(utf8);
        // Reached when the iterator is absent or failed; a non-empty text otherwise has a start at
        // 0.
        if (counted.starts.empty()) countScalars(text, counted.starts);
        return counted;
    }

  private:
    // Without break rules every scalar stands alone.
    static void countScalars(std::string_view text, std::vector<size_t>& starts) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t index = 0; index < length;) {
            starts.push_back(static_cast<size_t>(index));
            UChar32 scalar = 0;
            U8_NEXT(bytes, index, length, scalar);
        }
    }

    std::unique_ptr<icu::BreakIterator> breaks_;
};

} // namespace

// Gathers trimmed, non-empty lines into a piece until the next line would pass `limit`, then
// starts a new piece with the last `carry` characters of the old one, so that neighbours share
// context. A line longer than `limit` is cut into windows instead. A document with no content
// gives no chunks.
std::vector<RagChunk> Chunker::chunks(const Corpus::Doc& doc, int size, int overlap) {
    const size_t limit = static_cast<size_t>(std::max(size, 1));
    // For a positive size the overlap stays below it, so the windows below advance by at least one
    // character and the loop ends.
    const size_t carry = static_cast<size_t>(std::clamp(overlap, 0, size - 1));
    CharacterBreaks breaks;
    std::vector<std::string> pieces;
    Counted current;

    auto close = [&] {
        pieces.push_back(current.text);
        current = current.suffix(carry);
    };

    std::string_view rest = doc.text;
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        // Carriage returns are not trimmed, so an empty line of a CRLF document is not skipped
        // here and counts as one character.
        line = trimBlanks(line);
        if (line.empty()) continue;
        Counted paragraph = breaks.count(line);

        // The 1 is the line feed that would join them: at a limit of 400, 250 and 149 characters
        // still fit and 250 and 150 do not. A piece that starts with a carried tail can pass the
        // limit, as 60 carried characters, a line feed and a 400-character line make 461.
        if (!current.empty() && current.length() + paragraph.length() + 1 > limit) close();
        if (paragraph.length() > limit) {
            // Windows `limit - carry` apart; the first one tops up what was carried over.
            size_t from = 0;
            do {
                // With 60 characters carried at a limit of 400 the first window takes 340 new
                // ones. `current` holds at most `carry` here, so a window takes at least as many
                // characters as the step below and nothing falls between two windows.
                const size_t take = limit - std::min(current.length(), limit / 2);
                Counted window = current;
                window.append(paragraph, from, std::min(from + take, paragraph.length()));
                pieces.push_back(std::move(window.text));
                // At 400 and 60, a line of 1000 characters with nothing carried gives windows 0 to
                // 400 and 340 to 740; then 320 remain from 680 and the loop stops.
                from = std::min(from + (limit - carry), paragraph.length());
                // Only the first window gets the carried tail; later ones overlap through the
                // step.
                current = Counted();
            } while (paragraph.length() - from > limit);
            // The rest is not closed yet, so following lines can still join it.
            current.append(paragraph, from, paragraph.length());
        } else if (current.empty()) {
            current = std::move(paragraph);
        } else {
            current.appendLineFeed();
            current.append(paragraph, 0, paragraph.length());
        }
    }
    // The leftover of a CRLF document can be line breaks alone, which would make a chunk with
    // nothing to find.
    if (holdsContent(current.text)) pieces.push_back(std::move(current.text));

    std::vector<RagChunk> chunks;
    chunks.reserve(pieces.size());
    for (size_t index = 0; index < pieces.size(); ++index) {
        // Numbered from 0 within the document: "a.txt#0", "a.txt#1". The ids are distinct only as
        // far as the document ids are.
        chunks.push_back(RagChunk{.id = doc.id + "#" + std::to_string(index),
                                  .doc = doc.id,
                                  .title = doc.title,
                                  .kind = doc.kind,
                                  .text = std::move(pieces[index])});
    }
    return chunks;
}

// MARK: - Vectors

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character back to its six bits. Everything outside the alphabet is -1, "=" included, so
// padding is accepted only where decode expects it.
constexpr std::array<int8_t, 256> base64Values = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t index = 0; index < base64Alphabet.size(); ++index)
        values[static_cast<unsigned char>(base64Alphabet[index])] = static_cast<int8_t>(index);
    return values;
}();

} // namespace

namespace RagVectors {

// Writes each float as four bytes, lowest first whatever the machine's own order, so index files
// can be moved between machines. 1.0F has the bits 0x3F800000, hence the bytes 00 00 80 3F and the
// text "AACAPw==".
std::string encode(std::span<const float> vector) {
    std::string bytes;
    bytes.reserve(vector.size() * 4);
    for (float value : vector) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                               static_cast<unsigned char>(bytes[index + 2]);
        text.push_back(base64Alphabet[(group >> 18) & 63]);
        text.push_back(base64Alphabet[(group >> 12) & 63]);
        text.push_back(base64Alphabet[(group >> 6) & 63]);
        text.push_back(base64Alphabet[group & 63]);
    }
    // One float leaves 1 byte over, two leave 2 and three leave none. One byte needs two letters
    // and two signs of padding, two bytes need three letters and one.
    const size_t left = bytes.size() - index;
    if (left > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
        if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        text.push_back(base64Alphabet[(group >> 18) & 63]);
        text.push_back(base64Alphabet[(group >> 12) & 63]);
        text.push_back(left == 2 ? base64Alphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

// Malformed text gives an empty vector as a whole, not the part read so far, and throws nothing.
// Empty text gives an empty vector as well.
std::vector<float> decode(std::string_view text) {
    if (text.size() % 4 != 0) return {};
    size_t padding = 0;
    // The length is a multiple of four and not zero here, so the character before the last exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes(text.size() / 4 * 3 - padding, '\0');
    size_t written = 0;
    for (size_t index = 0; index < text.size(); index += 4) {
        // Only the last group may be padded; a "=" anywhere earlier meets the -1 in the table and
        // fails.
        const size_t pad = index + 4 == text.size() ? padding : 0;
        uint32_t group = 0;
        for (size_t offset = 0; offset < 4; ++offset) {
            // Padded places count as zero bits, so the shifts are the same for a short group and a
            // full one.
            int8_t value = 0;
            if (offset < 4 - pad) {
                value = base64Values[static_cast<unsigned char>(text[index + offset])];
                if (value < 0) return {};
            }
            group = group << 6 | static_cast<uint32_t>(value);
        }
        bytes[written++] = static_cast<char>(group >> 16);
        if (pad < 2) bytes[written++] = static_cast<char>(group >> 8);
        if (pad < 1) bytes[written++] = static_cast<char>(group);
    }
    // Bytes that do not fill a float are dropped: "AAAA" is three bytes and gives no values.
    std::vector<float> vector(bytes.size() / 4);
    for (size_t index = 0; index < vector.size(); ++index) {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
        const uint32_t bits = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
        std::memcpy(&vector[index], &bits, sizeof bits);
    }
    return vector;
}

} // namespace RagVectors

// MARK: - Searching

VectorIndex::VectorIndex(std::vector<RagChunk> chunks, std::vector<std::vector<float>> vectors)
    : chunks_(std::move(chunks)), vectors_(std::move(vectors)), table_(vectors_) {}

// Scores every chunk once, gathers candidates as positions and sorts just the top `k`. Fewer hits
// come back when there are fewer candidates, and with `onePerDocument` a document is represented
// by its best chunk.
std::vector<RagHit> VectorIndex::search(std::span<const float> query, size_t k, bool onePerDocument) const {
    if (k == 0) return {};
    // Only positions present in both lists can be scored and shown.
    const size_t count = std::min(chunks_.size(), vectors_.size());
    std::vector<float> scores(count);
    table_.dotEach(query, std::span(vectors_).first(count), scores);
    // Candidates in the order collected; chunks are copied only for the hits returned.
    struct Candidate {
        size_t position;
        float score;
        size_t order;
    };
    std::vector<Candidate> candidates;
    if (onePerDocument) {
        // Documents in the order they first appear, each with its best position so far.
        std::unordered_map<std::string_view, size_t> slotOf;
        for (size_t position = 0; position < count; ++position) {
            const float score = scores[position];
            if (std::isnan(score)) continue;
            // The slot is the index the candidate is about to get, which holds only because the
            // push below follows at once.
            auto [slot, added] = slotOf.try_emplace(chunks_[position].doc, candidates.size());
            if (added) {
                // Every real score passes the floor.
                if (score > -2.0F) {
                    candidates.push_back({position, score, candidates.size()});
                } else {
                    // No candidate was pushed, so the entry must go too; otherwise it would point
                    // at another document's slot. A later chunk of the same document can still add
                    // it.
                    slotOf.erase(slot);
                }
            } else if (score > candidates[slot->second].score) {
                candidates[slot->second].position = position;
                candidates[slot->second].score = score;
            }
        }
    } else {
        candidates.reserve(count);
        for (size_t position = 0; position < count; ++position)
            candidates.push_back({position, scores[position], position});
    }
    // Highest first, equal scores in the order collected; not-a-number sorts last, so the order stays a
    // strict weak one. Only the first `k` are put in order.
    auto key = [](float score) {
        // Used for comparing only; the hit returned carries the score as computed.
        return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
    };
    auto before = [&](const Candidate& a, const Candidate& b) {
        const float left = key(a.score);
        const float right = key(b.score);
        return left > right || (left == right && a.order < b.order);
    };
    // A `k` beyond the number of candidates would put the middle iterator of the sort past the
    // end.
    const size_t kept = std::min(k, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                      candidates.end(), before);
    std::vector<RagHit> hits;
    hits.reserve(kept);
    for (size_t index = 0; index < kept; ++index)
        hits.push_back(RagHit{chunks_[candidates[index].position], candidates[index].score});
    return hits;
}

// Both this class's build and RagIndex::build embed this form, so their vectors are comparable.
// After a change here, stored vectors no longer match newly made ones and the index files have to
// be built again.
std::string VectorIndex::embeddingText(const RagChunk& chunk) {
    return chunk.title + "\n" + chunk.text;
}

// Makes an index in memory, with no file and no progress reports. An embedder error passes through
// before any index exists.
std::shared_ptr<const VectorIndex> VectorIndex::build(const std::vector<Corpus::Doc>& documents,
                                                      const quarn::OllamaEmbedder& embedder) {
    std::vector<RagChunk> chunks;
    for (const auto& document : documents) {
        auto pieces = Chunker::chunks(document);
        chunks.insert(chunks.end(), std::make_move_iterator(pieces.begin()),
                      std::make_move_iterator(pieces.end()));
    }
    // The texts are separate copies, since the title is put in front for embedding while the
    // chunks go into the index unchanged.
    std::vector<std::string> texts;
    texts.reserve(chunks.size());
    for (const auto& chunk : chunks)
        texts.push_back(embeddingText(chunk));
    auto vectors = embedder.embed(texts, embedBatch);
    return std::make_shared<const VectorIndex>(std::move(chunks), std::move(vectors));
}

} // namespace vel
