/*
 * Implements a JSON value held in one variant, with strict parsing, lenient readers, text output,
 * equality, hashing and conversion to and from nlohmann::json. The parser, the object constructors
 * and fromJSON() bring object keys to canonical composition, and lookup composes its key too, so
 * keys can be compared byte by byte. String values are stored as given and normalised only when
 * compared or hashed. Copying, destroying, comparing, writing and converting use an explicit work
 * list, so deep nesting costs heap rather than stack. Hashing recurses, but only down to a fixed
 * depth.
 */
#include "QuarnSupport/JSONValue.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// Alternative indexes of the storage; they double as the case codes fed to the hasher.
enum Index : size_t { nullIndex = 0, boolIndex, numberIndex, stringIndex, arrayIndex, objectIndex };

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Object keys are kept in canonical composition so that byte equality of keys is string equality.
std::string canonicalKey(std::string key) {
    // ASCII text is its own canonical composition, so the usual key skips the normaliser.
    if (isASCII(key)) return key;
    return Unicode::nfc(key);
}

bool isCanonicalKey(std::string_view key) {
    return isASCII(key) || Unicode::nfc(key) == key;
}

// Integral and below 9e15 in magnitude: written as a plain integer.
bool isSmallIntegral(double value) {
    // NaN and the infinities fail the first test. 9e15 lies below 2^53 (about 9.007e15), so a
    // value that passes converts to int64_t exactly: 3.0 passes, 3.5 does not.
    return std::fabs(value) < 9e15 && std::round(value) == value;
}

void appendNumber(std::string& out, double value, bool json) {
    char buffer[32];
    if (isSmallIntegral(value)) {
        // Negative zero takes this path as well and loses its sign in the cast, so it is written
        // as 0.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value));
        out.append(buffer, result.ptr);
        return;
    }
    if (std::isnan(value)) {
        // JSON has no spelling for NaN or infinity, so both become null there and do not read back
        // as numbers.
        out += json ? "null" : "nan";
        return;
    }
    if (std::isinf(value)) {
        out += json ? "null" : (value < 0 ? "-inf" : "inf");
        return;
    }
    // Without a format argument to_chars writes the shortest digits that read back as the same
    // double, with "." whatever the locale. The longest result, such as -1.7976931348623157e+308,
    // has 24 characters and fits the buffer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendEscaped(std::string& out, std::string_view text) {
    // Declared outside the branch because `text` may view it until the function returns.
    std::string repaired;
    if (!isASCII(text) && !Unicode::isValidUTF8(text)) {
        repaired = Unicode::repairUTF8(text);
        text = repaired;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied. Plain bytes are appended in runs: for a"b the quote
    // flushes a and writes its escape, and the append after the loop adds b.
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
}

// Space separators and tab: the white space that number cleaning trims (line breaks are kept).
bool isSpaceOrTab(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// White space and line breaks, as blank strings are judged.
bool isWhiteSpaceOrNewline(UChar32 c) {
    // Unicode files these under control characters, not separators, so the category test below
    // would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

locale_t cLocale() {
    // Made once, on the first call, and kept for the life of the process. It fixes "." as the
    // decimal point even if the program has set a locale that uses a comma.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Strips digit-group commas and surrounding spaces and tabs, then reads one C-locale double that must
// take up the whole rest.
std::optional<double> cleanedNumber(std::string_view text) {
    // Commas are dropped wherever they stand, without checking the grouping: "1,234.5" and
    // "12,34.5" both read as 1234.5.
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c != ',') cleaned.push_back(c);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(cleaned.data());
    int32_t length = static_cast<int32_t>(cleaned.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // A negative code point marks malformed UTF-8. It ends the trimming and stays in the text,
        // where strtod_l stops at it and the number is refused.
        if (c < 0 || !isSpaceOrTab(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isSpaceOrTab(c)) break;
        end = previous;
    }
    // Text of nothing but commas, spaces and tabs ends here; front() below needs at least one
    // character.
    if (begin == end) return std::nullopt;
    std::string number(cleaned, begin, end - begin);
    // strtod would skip leading line breaks and other white space; they make the text no number.
    if (std::strchr(" \t\n\v\f\r", number.front()) != nullptr) return std::nullopt;
    char* stop = nullptr;
    double value = strtod_l(number.c_str(), &stop, cLocale());
    // Refuses trailing text such as the unit in "12 kg". What strtod_l itself accepts passes,
    // including "inf", "nan" and hexadecimal like "0x10" (16), and "1e999" gives infinity, so
    // callers that need a finite number must test for it.
    if (stop != number.c_str() + number.size()) return std::nullopt;
    return value;
}

// A seeded 64-bit hasher; only the order of words fed matters to callers.
class Hasher {
  public:
    void feed(uint64_t word) {
        state_ ^= word + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2);
        state_ *= 0xFF51AFD7ED558CCDull;
        state_ ^= state_ >> 33;
    }
    uint64_t finish() const {
        uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }

  private:
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

uint64_t stringHash(std::string_view text) {
    // Strings that operator== holds equal must hash alike. The Kelvin sign U+212A composes to
    // plain "K", so the second branch can end up with ASCII text; that agrees with this branch
    // because std::hash gives a string and a string_view of the same content the same result.
    if (isASCII(text)) return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(Unicode::nfc(text));
}

// Below this depth containers contribute only their case and size; equal values still hash alike.
constexpr int maxHashDepth = 64;

} // namespace

// Private access for the parser's builder and the tree walkers below.
class JSONValueAccess {
  public:
    using Storage = decltype(JSONValue::storage_);
    static Storage& storage(JSONValue& value) { return value.storage_; }
    static const Storage& storage(const JSONValue& value) { return value.storage_; }

    static bool isContainer(const JSONValue& value) {
        size_t index = value.storage_.index();
        return index == arrayIndex || index == objectIndex;
    }

    // Empty containers have nothing nested to detach, so the destructor can leave them where they
    // are.
    static bool isNonEmptyContainer(const JSONValue& value) {
        if (auto* array = std::get_if<JSONValue::Array>(&value.storage_)) return !array->empty();
        if (auto* object = std::get_if<JSONValue::Object>(&value.storage_)) return !object->empty();
        return false;
    }

    static void hashInto(const JSONValue& value, Hasher& hasher, int depth);
};

namespace {

using Access = JSONValueAccess;

// Builds a JSONValue from nlohmann's SAX events without recursion, refusing nesting past the limit.
class Builder {
  public:
    using json = nlohmann::json;

    // A handler that returns false makes sax_parse() stop and report failure; the refusals below
    // rely on that.
    bool null() { return add(JSONValue()); }
    bool boolean(bool value) { return add(JSONValue(value)); }
    // Numbers are kept as doubles, so integers beyond 2^53 may be rounded: 9007199254740993 is
    // stored as 9007199254740992.
    bool number_integer(json::number_integer_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_unsigned(json::number_unsigned_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(JSONValue(value)); }
    bool string(json::string_t& value) { return add(JSONValue(std::move(value))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JSONValue::Object()); }
    bool key(json::string_t& key) {
        // The key waits in its object's frame until the value is complete. A nested object keeps
        // its keys in a frame of its own, so it cannot overwrite this one.
        frames_.back().key = canonicalKey(std::move(key));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JSONValue::Array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    std::optional<JSONValue> root;

  private:
    struct Frame {
        JSONValue value;
        std::string key;
    };

    template <typename Container> bool open(Container container) {
        // Tested before the push, so exactly maxParseDepth containers can be open at once and
        // opening one more fails the parse.
        if (frames_.size() >= JSONValue::maxParseDepth) return false;
        if (frames_.capacity() == 0) frames_.reserve(16);
        frames_.push_back(Frame{JSONValue(std::move(container)), {}});
        return true;
    }

    bool close() {
        // A container joins its parent only when it closes. It is moved out before pop_back()
        // destroys the frame, and then add() puts it into the frame below, or into `root` if none
        // is left.
        JSONValue value = std::move(frames_.back().value);
        frames_.pop_back();
        return add(std::move(value));
    }

    bool add(JSONValue value) {
        // With no container open, the value is the whole document.
        if (frames_.empty()) {
            root = std::move(value);
            return true;
        }
        Frame& top = frames_.back();
        auto& storage = Access::storage(top.value);
        if (auto* array = std::get_if<JSONValue::Array>(&storage)) {
            array->push_back(std::move(value));
        } else {
            // A repeated key keeps its last value, as object literals do.
            std::get<JSONValue::Object>(storage).insert_or_assign(std::move(top.key), std::move(value));
        }
        return true;
    }

    std::vector<Frame> frames_;
};

// Walks a tree for the text forms without recursion.
class Writer {
  public:
    // For an object with "a" holding the array 1, 2, text gives a: 1, 2 without brackets or
    // quotes, compact gives {"a":[1,2]}, and pretty puts each element on its own line, indented by
    // two spaces a level.
    enum class Style { text, compact, pretty };

    explicit Writer(Style style) : style_(style) {}

    std::string write(const JSONValue& root) {
        begin(root);
        while (!frames_.empty())
            step();
        // Moves the text out, so a Writer is good for one write().
        return std::move(out_);
    }

  private:
    // Frames point into the tree being written and own nothing, so it must not change meanwhile.
    // `member` has meaning for objects only and advances together with `index`.
    struct Frame {
        const JSONValue* container;
        size_t index = 0;
        JSONValue::Object::const_iterator member;
    };

    bool json() const { return style_ != Style::text; }

    // Indentation stops growing past the deepest nesting that parsing admits, so a value built deeper in
    // code gives text of linear rather than quadratic size.
    void newline(size_t depth) {
        out_.push_back('\n');
        out_.append(std::min(depth, JSONValue::maxParseDepth) * 2, ' ');
    }

    // Writes a scalar, an empty container or the opening of a container (pushing its frame).
    void begin(const JSONValue& value) {
        const auto& storage = Access::storage(value);
        switch (storage.index()) {
        case nullIndex:
            // In text style null adds nothing, so a member "a" holding null reads as "a: ".
            if (json()) out_ += "null";
            return;
        case boolIndex:
            if (json()) {
                out_ += std::get<bool>(storage) ? "true" : "false";
            } else {
                out_ += std::get<bool>(storage) ? "예" : "아니오";
            }
            return;
        case numberIndex:
            appendNumber(out_, std::get<double>(storage), json());
            return;
        case stringIndex:
            if (json()) {
                appendEscaped(out_, std::get<std::string>(storage));
            } else {
                // Text style passes the string through as stored: no quotes, no escapes and no
                // repair of malformed UTF-8.
                out_ += std::get<std::string>(storage);
            }
            return;
        case arrayIndex:
            if (json()) out_.push_back('[');
            // Empty containers are finished at once, so frames exist only for containers with
            // elements and pretty style gives [] on one line.
            if (std::get<JSONValue::Array>(storage).empty()) {
                if (json()) out_.push_back(']');
                return;
            }
            frames_.push_back(Frame{&value, 0, {}});
            return;
        case objectIndex: {
            const auto& object = std::get<JSONValue::Object>(storage);
            if (json()) out_.push_back('{');
            if (object.empty()) {
                if (json()) out_.push_back('}');
                return;
            }
            frames_.push_back(Frame{&value, 0, object.begin()});
            return;
        }
        }
    }

    // Writes the next element of the innermost open container, or closes it.
    void step() {
        Frame& frame = frames_.back();
        const auto& storage = Access::storage(*frame.container);
        const auto* array = std::get_if<JSONValue::Array>(&storage);
        size_t count = array ? array->size() : std::get<JSONValue::Object>(storage).size();
        if (frame.index == count) {
            bool isArray = array != nullptr;
            frames_.pop_back();
            // After the pop the frame count is the container's own depth, which lines the bracket
            // up with the line that opened it. For a top-level [1] the element is indented by two
            // spaces and the closing bracket by none.
            if (style_ == Style::pretty) newline(frames_.size());
            if (json()) out_.push_back(isArray ? ']' : '}');
            return;
        }
        if (frame.index > 0) out_ += json() ? "," : ", ";
        if (style_ == Style::pretty) newline(frames_.size());
        const JSONValue* child;
        if (array) {
            child = &(*array)[frame.index];
        } else {
            const auto& [key, value] = *frame.member;
            if (json()) {
                appendEscaped(out_, key);
                out_ += style_ == Style::pretty ? " : " : ":";
            } else {
                out_ += key;
                out_ += ": ";
            }
            child = &value;
            // `key` and `child` refer to the map's node, not to the iterator, so they stay valid
            // after this step.
            ++frame.member;
        }
        ++frame.index;
        begin(*child); // may grow frames_, so `frame` is not used past here
    }

    Style style_;
    std::string out_;
    std::vector<Frame> frames_;
};

} // namespace

void JSONValueAccess::hashInto(const JSONValue& value, Hasher& hasher, int depth) {
    const auto& storage = value.storage_;
    // The case goes in first, so values of different cases, such as false and 0, feed different
    // words.
    hasher.feed(storage.index());
    switch (storage.index()) {
    case nullIndex:
        return;
    case boolIndex:
        hasher.feed(std::get<bool>(storage) ? 1 : 0);
        return;
    case numberIndex: {
        double number = std::get<double>(storage);
        // 0.0 and -0.0 compare equal but differ in their bits, so both feed 0.
        hasher.feed(number == 0 ? 0 : std::bit_cast<uint64_t>(number));
        return;
    }
    case stringIndex:
        hasher.feed(stringHash(std::get<std::string>(storage)));
        return;
    case arrayIndex: {
        const auto& array = std::get<JSONValue::Array>(storage);
        hasher.feed(array.size());
        // Bounds the recursion. Arrays that differ only below this depth hash alike, and
        // operator== has to tell them apart.
        if (depth >= maxHashDepth) return;
        for (const auto& element : array)
            hashInto(element, hasher, depth + 1);
        return;
    }
    case objectIndex: {
        const auto& object = std::get<JSONValue::Object>(storage);
        uint64_t members = 0;
        if (depth >= maxHashDepth) {
            hasher.feed(object.size());
            return;
        }
        for (const auto& [key, member] : object) {
            // Each member gets its own hasher, which ties a key to its value: swapping the values
            // of "a" and "b" changes the words fed. XOR then makes the sum of the members
            // independent of the order they are visited in.
            Hasher memberHasher;
            memberHasher.feed(stringHash(key));
            hashInto(member, memberHasher, depth + 1);
            members ^= memberHasher.finish();
        }
        hasher.feed(members);
        return;
    }
    }
}

// MARK: - Value semantics without recursion

JSONValue::JSONValue(const JSONValue& other) {
    // `to` points at a slot already placed in the new tree and still null. Slots must not move
    // while jobs wait for them.
    struct Job {
        const JSONValue* from;
        JSONValue* to;
    };
    std::vector<Job> jobs;
    auto copyNode = [&jobs](const JSONValue& from, JSONValue& to) {
        if (const auto* array = std::get_if<Array>(&from.storage_)) {
            // Created at full size in one step, because growing the array later would move its
            // elements and leave the pointers in `jobs` dangling.
            Array& copy = to.storage_.emplace<Array>(array->size());
            for (size_t i = 0; i < array->size(); ++i) {
                if (Access::isContainer((*array)[i])) {
                    jobs.push_back({&(*array)[i], &copy[i]});
                } else {
                    // Only values that are not containers are copied this way. Copying a
                    // container's variant would enter this constructor again for its elements and
                    // bring the recursion back.
                    copy[i].storage_ = (*array)[i].storage_;
                }
            }
        } else if (const auto* object = std::get_if<Object>(&from.storage_)) {
            Object& copy = to.storage_.emplace<Object>();
            for (const auto& [key, value] : *object) {
                // The source is walked in key order, so each key belongs at the end and the hint
                // saves the search. Map nodes do not move, so the slot can be pointed at.
                auto slot = copy.emplace_hint(copy.end(), key, JSONValue());
                if (Access::isContainer(value)) {
                    jobs.push_back({&value, &slot->second});
                } else {
                    slot->second.storage_ = value.storage_;
                }
            }
        } else {
            to.storage_ = from.storage_;
        }
    };
    copyNode(other, *this);
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        copyNode(*job.from, *job.to);
    }
}

// A moved-from variant keeps its alternative, so `other` does not turn into null.
JSONValue::JSONValue(JSONValue&& other) noexcept : storage_(std::move(other.storage_)) {}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other) {
        // The copy is complete before the old content goes. If copying throws, this value is
        // unchanged, and `other` may be a descendant of this value.
        JSONValue copy(other);
        storage_.swap(copy.storage_);
    }
    return *this;
}

// Moves out first and swaps, so assigning a value's own descendant to it is safe.
JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this != &other) {
        JSONValue moved(std::move(other));
        storage_.swap(moved.storage_);
    }
    return *this;
}

// Nested containers are detached onto a work list and destroyed one level at a time.
JSONValue::~JSONValue() {
    auto detachNested = [](JSONValue& node, std::vector<JSONValue>& pending) {
        if (auto* array = std::get_if<Array>(&node.storage_)) {
            for (auto& element : *array) {
                if (Access::isNonEmptyContainer(element)) pending.push_back(std::move(element));
            }
        } else if (auto* object = std::get_if<Object>(&node.storage_)) {
            for (auto& member : *object) {
                if (Access::isNonEmptyContainer(member.second)) pending.push_back(std::move(member.second));
            }
        }
    };
    auto hasNested = [](const JSONValue& node) {
        if (const auto* array = std::get_if<Array>(&node.storage_)) {
            for (const auto& element : *array) {
                if (Access::isNonEmptyContainer(element)) return true;
            }
        } else if (const auto* object = std::get_if<Object>(&node.storage_)) {
            for (const auto& member : *object) {
                if (Access::isNonEmptyContainer(member.second)) return true;
            }
        }
        return false;
    };
    // Flat values leave here without building a list. The nodes stripped in the loop below also
    // end here when they are destroyed, since the containers moved out of them left nothing
    // behind, and that keeps destructor calls from nesting deeply.
    if (!hasNested(*this)) return;
    std::vector<JSONValue> pending;
    detachNested(*this, pending);
    while (!pending.empty()) {
        // Moved out of the list first, because detachNested() appends to the same list and may
        // reallocate it. The node dies at the end of this turn, after its nested containers have
        // joined the list.
        JSONValue node = std::move(pending.back());
        pending.pop_back();
        detachNested(node, pending);
    }
}

JSONValue::JSONValue(Object value) {
    bool canonical = true;
    for (const auto& member : value) {
        if (!isCanonicalKey(member.first)) {
            canonical = false;
            break;
        }
    }
    // When no key needs composing, the whole map is taken over without rebuilding it.
    if (canonical) {
        storage_ = std::move(value);
        return;
    }
    // Keys that differ in bytes may compose to the same key; the one later in the map's order then
    // keeps its value.
    Object normalized;
    for (auto& [key, member] : value)
        normalized.insert_or_assign(canonicalKey(key), std::move(member));
    storage_ = std::move(normalized);
}

JSONValue JSONValue::object(std::vector<std::pair<std::string, JSONValue>> pairs) {
    Object object;
    // When pairs repeat a key, also in another composition, the last pair wins.
    for (auto& [key, value] : pairs)
        object.insert_or_assign(canonicalKey(std::move(key)), std::move(value));
    JSONValue result;
    // Stored directly because the keys are already canonical; going through the Object constructor
    // would check them all again.
    result.storage_ = std::move(object);
    return result;
}

JSONValue::Kind JSONValue::kind() const {
    switch (storage_.index()) {
    case boolIndex:
        return Kind::boolean;
    case numberIndex:
        return Kind::number;
    case stringIndex:
        return Kind::string;
    case arrayIndex:
        return Kind::array;
    case objectIndex:
        return Kind::object;
    default:
        return Kind::null;
    }
}

// MARK: - Equality and hashing

bool JSONValue::operator==(const JSONValue& other) const {
    std::vector<std::pair<const JSONValue*, const JSONValue*>> pending{{this, &other}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        // Cases are not converted for comparison: the number 1 and the string "1" are unequal.
        if (a->storage_.index() != b->storage_.index()) return false;
        switch (a->storage_.index()) {
        case nullIndex:
            break;
        case boolIndex:
            if (std::get<bool>(a->storage_) != std::get<bool>(b->storage_)) return false;
            break;
        case numberIndex:
            // NaN is unequal to itself, so a tree that holds one does not equal its own copy. 0.0
            // equals -0.0, which is why hashInto() feeds both alike.
            if (!(std::get<double>(a->storage_) == std::get<double>(b->storage_))) return false;
            break;
        case stringIndex:
            // Compares by canonical equivalence, not bytes: "é" as one code point equals "e"
            // followed by U+0301. stringHash() normalises for the same reason.
            if (!Unicode::canonicallyEqual(std::get<std::string>(a->storage_),
                                           std::get<std::string>(b->storage_)))
                return false;
            break;
        case arrayIndex: {
            const auto& left = std::get<Array>(a->storage_);
            const auto& right = std::get<Array>(b->storage_);
            if (left.size() != right.size()) return false;
            for (size_t i = 0; i < left.size(); ++i)
                pending.emplace_back(&left[i], &right[i]);
            break;
        }
        case objectIndex: {
            // Keys are canonical and ordered alike, so the two maps are walked side by side.
            const auto& left = std::get<Object>(a->storage_);
            const auto& right = std::get<Object>(b->storage_);
            // With equal sizes, the end test on the left iterator serves for the right one too.
            if (left.size() != right.size()) return false;
            for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
                if (l->first != r->first) return false;
                pending.emplace_back(&l->second, &r->second);
            }
            break;
        }
        }
    }
    return true;
}

size_t JSONValue::hash() const {
    Hasher hasher;
    Access::hashInto(*this, hasher, 0);
    return static_cast<size_t>(hasher.finish());
}

// MARK: - Reading

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
    // nlohmann's reader takes a NUL byte for the end of its input, so "[1]\0[2]" would read as [1]. A NUL
    // never belongs to JSON text, not even inside a string.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Builder builder;
    // sax_parse() is strict by default, so anything but white space after the value fails, just as
    // a handler returning false does. On success one top-level value was completed, so `root` is
    // filled.
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
    if (!ok) return std::nullopt;
    return std::move(builder.root);
}

namespace {

// The spans "{...}" of `text` whose braces balance and that no other balanced span encloses, in text order.
// Quotation marks count only inside braces, so prose around an object cannot open a string.
std::vector<std::string_view> outermostBalancedObjects(std::string_view text) {
    // Offsets of the "{" not yet closed, innermost last. One that stays unclosed produces no span,
    // and balanced objects after it are still recorded.
    std::vector<size_t> open;
    std::vector<std::pair<size_t, size_t>> spans;
    bool inString = false;
    bool escaped = false;
    for (size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and braces inside strings are not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"' && !open.empty()) {
            inString = true;
        } else if (c == '{') {
            open.push_back(index);
        } else if (c == '}' && !open.empty()) {
            size_t start = open.back();
            open.pop_back();
            // Spans that start after this "{" lie inside it and give way to the enclosing one. In
            // {{}{}} the spans 1-2 and 3-4 are recorded first, and the brace at 5 replaces them
            // with 0-5. Each span is added and removed at most once.
            while (!spans.empty() && spans.back().first > start)
                spans.pop_back();
            spans.emplace_back(start, index);
        }
    }
    std::vector<std::string_view> objects;
    objects.reserve(spans.size());
    for (auto [start, end] : spans)
        objects.push_back(text.substr(start, end - start + 1));
    return objects;
}

} // namespace

std::optional<JSONValue> JSONValue::extractObject(std::string_view text) {
    // Text that parses whole is returned whatever its kind, so "5" gives the number 5 rather than
    // nothing.
    if (auto whole = parse(text)) return whole;
    size_t open = text.find('{');
    size_t close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
        return std::nullopt;
    // Handles one object surrounded by prose: Result: {"a":1}. gives {"a":1}.
    if (auto span = parse(text.substr(open, close - open + 1))) return span;
    // A stray brace (a draft inside <think>, an example in prose) spoils the wide span; the answer is then
    // taken to be the last whole object. The spans tried do not overlap, so the work stays linear.
    auto objects = outermostBalancedObjects(text);
    // For Draft {"a":1} final {"a":2} the wide span does not parse, and the search from the back
    // returns {"a":2}. Spans that are not valid JSON are passed over.
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        if (auto value = parse(*object)) return value;
    }
    return std::nullopt;
}

// MARK: - Access

const JSONValue* JSONValue::get(std::string_view key) const {
    const auto* object = objectPtr();
    if (!object) return nullptr;
    // Stored keys are composed, so a key that is not ASCII must be composed before the search; a
    // decomposed "é" would otherwise miss its member. The pointer returned refers into this value.
    auto found = isASCII(key) ? object->find(key) : object->find(Unicode::nfc(key));
    return found == object->end() ? nullptr : &found->second;
}

const JSONValue* JSONValue::at(int64_t index) const {
    const auto* array = arrayPtr();
    // Negative indexes give null; they do not count from the end.
    if (!array || index < 0 || static_cast<uint64_t>(index) >= array->size()) return nullptr;
    return &(*array)[static_cast<size_t>(index)];
}

std::optional<JSONValue> JSONValue::operator[](std::string_view key) const {
    // Returns a deep copy of the member. Use get() to look without copying a large subtree.
    if (const auto* member = get(key)) return *member;
    return std::nullopt;
}

std::optional<JSONValue> JSONValue::operator[](int64_t index) const {
    if (const auto* element = at(index)) return *element;
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* text = stringPtr()) return *text;
    return std::nullopt;
}

// Accepts stored numbers only; doubleValue() also reads numbers from strings.
std::optional<double> JSONValue::numberValue() const {
    if (const auto* number = std::get_if<double>(&storage_)) return *number;
    return std::nullopt;
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const {
    if (const auto* array = arrayPtr()) return *array;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const {
    if (const auto* object = objectPtr()) return *object;
    return std::nullopt;
}

bool JSONValue::isBlank() const {
    switch (storage_.index()) {
    case nullIndex:
        return true;
    case arrayIndex:
        return std::get<Array>(storage_).empty();
    case objectIndex:
        return std::get<Object>(storage_).empty();
    case stringIndex: {
        const auto& text = std::get<std::string>(storage_);
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        int32_t length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            // A malformed byte counts as content, so such a string is not blank. An empty string
            // never enters the loop and is blank.
            if (c < 0 || !isWhiteSpaceOrNewline(c)) return false;
        }
        return true;
    }
    default:
        // Numbers and booleans carry information even as 0 or false, so they are not blank.
        return false;
    }
}

// MARK: - Lenient readers

std::optional<double> JSONValue::doubleValue() const {
    if (const auto* number = std::get_if<double>(&storage_)) return *number;
    if (const auto* text = stringPtr()) return cleanedNumber(*text);
    return std::nullopt;
}

std::optional<int64_t> JSONValue::intValue() const {
    auto number = doubleValue();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The range is tested after
    // rounding and before the cast, which is undefined for a value that does not fit.
    double rounded = std::round(*number);
    // [-2^63, 2^63): both bounds are exact doubles.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(rounded);
}

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* flag = std::get_if<bool>(&storage_)) return *flag;
    const auto* text = stringPtr();
    if (!text) return std::nullopt;
    // Only case is evened out: "YES" is true, but " yes" with its space matches no word and gives
    // nothing. Numbers were turned away above, so 1 does not count as true.
    std::string lower = Unicode::lowercased(*text);
    for (const char* word : {"true", "yes", "예", "네", "있음"}) {
        if (lower == word) return true;
    }
    for (const char* word : {"false", "no", "아니요", "아니오", "없음"}) {
        if (lower == word) return false;
    }
    return std::nullopt;
}

// MARK: - Text forms

std::string JSONValue::text() const {
    return Writer(Writer::Style::text).write(*this);
}

std::string JSONValue::compactText() const {
    return Writer(Writer::Style::compact).write(*this);
}

std::string JSONValue::prettyText() const {
    return Writer(Writer::Style::pretty).write(*this);
}

// MARK: - nlohmann::json

nlohmann::json JSONValue::toJSON() const {
    using json = nlohmann::json;
    json root;
    // Each job pairs a source node with the slot its result goes to, and slots stay null until
    // their job runs.
    std::vector<std::pair<const JSONValue*, json*>> jobs{{this, &root}};
    while (!jobs.empty()) {
        auto [from, to] = jobs.back();
        jobs.pop_back();
        const auto& storage = from->storage_;
        switch (storage.index()) {
        case nullIndex:
            *to = nullptr;
            break;
        case boolIndex:
            *to = std::get<bool>(storage);
            break;
        case numberIndex: {
            double number = std::get<double>(storage);
            // Stored as an integer so that nlohmann prints 3 rather than 3.0.
            if (isSmallIntegral(number)) {
                *to = static_cast<int64_t>(number);
            } else {
                *to = number;
            }
            break;
        }
        case stringIndex:
            *to = std::get<std::string>(storage);
            break;
        case arrayIndex: {
            const auto& array = std::get<Array>(storage);
            *to = json::array();
            auto& elements = to->get_ref<json::array_t&>();
            // Sized once, before pointers to the elements are taken, because later growth would
            // move them.
            elements.resize(array.size());
            for (size_t i = 0; i < array.size(); ++i)
                jobs.emplace_back(&array[i], &elements[i]);
            break;
        }
        case objectIndex: {
            *to = json::object();
            auto& members = to->get_ref<json::object_t&>();
            for (const auto& [key, value] : std::get<Object>(storage)) {
                auto slot = members.emplace_hint(members.end(), key, json());
                jobs.emplace_back(&value, &slot->second);
            }
            break;
        }
        }
    }
    return root;
}

JSONValue JSONValue::fromJSON(const nlohmann::json& json) {
    using Json = nlohmann::json;
    JSONValue root;
    std::vector<std::pair<const Json*, JSONValue*>> jobs{{&json, &root}};
    while (!jobs.empty()) {
        auto [from, to] = jobs.back();
        jobs.pop_back();
        switch (from->type()) {
        case Json::value_t::null:
            to->storage_ = std::monostate();
            break;
        case Json::value_t::boolean:
            to->storage_ = from->get<bool>();
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // Integers of either sign pass through double here, with the same rounding beyond 2^53
            // as in parse().
            to->storage_ = from->get<double>();
            break;
        case Json::value_t::string:
            to->storage_ = from->get_ref<const Json::string_t&>();
            break;
        case Json::value_t::array: {
            const auto& elements = from->get_ref<const Json::array_t&>();
            Array& array = to->storage_.emplace<Array>(elements.size());
            for (size_t i = 0; i < elements.size(); ++i)
                jobs.emplace_back(&elements[i], &array[i]);
            break;
        }
        case Json::value_t::object: {
            Object& object = to->storage_.emplace<Object>();
            const auto& members = from->get_ref<const Json::object_t&>();
            // Walked backwards so that, of keys equal after composition, the last one wins; a slot is
            // filled only once, since pending jobs point into it.
            for (auto member = members.rbegin(); member != members.rend(); ++member) {
                // A decomposed "é" (65 CC 81) sorts before the composed one (C3 A9), so the
                // backward walk meets the composed one first. It takes the slot, and the other
                // finds it filled and is skipped.
                auto [slot, inserted] = object.try_emplace(canonicalKey(member->first));
                if (inserted) jobs.emplace_back(&member->second, &slot->second);
            }
            break;
        }
        // Reached by binary and discarded values, which have no counterpart in JSONValue.
        default:
            throw QuarnError("not JSON");
        }
    }
    return root;
}

// nlohmann finds this function and from_json() by argument-dependent lookup, so a JSONValue can be
// used directly in its conversions.
void to_json(nlohmann::json& json, const JSONValue& value) {
    json = value.toJSON();
}

void from_json(const nlohmann::json& json, JSONValue& value) {
    // If the conversion throws, the assignment does not happen and `value` keeps its content.
    value = JSONValue::fromJSON(json);
}

} // namespace quarn
