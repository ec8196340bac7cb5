#include "QuarnSupport/Regex.h"

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <mutex>

#include "QuarnSupport/QuarnError.h"

namespace quarn {
namespace {

thread_local Regex::Duration threadTimeLimit = Regex::standardTimeLimit;

// The searched text as UTF-16 for ICU, with the UTF-8 byte offset of every UTF-16 unit (and of the end),
// so that ICU's indexes become byte ranges of the caller's text.
struct Utf16Text {
    icu::UnicodeString units;
    std::vector<size_t> byteOffsets;

    explicit Utf16Text(std::string_view text) {
        byteOffsets.reserve(text.size() + 1);
        char16_t* buffer = units.getBuffer(static_cast<int32_t>(text.size()) + 1);
        int32_t length = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto total = static_cast<int32_t>(text.size());
        int32_t index = 0;
        while (index < total) {
            const int32_t start = index;
            UChar32 c = 0;
            U8_NEXT(bytes, index, total, c);
            if (c < 0) c = 0xFFFD;
            if (c <= 0xFFFF) {
                buffer[length++] = static_cast<char16_t>(c);
                byteOffsets.push_back(static_cast<size_t>(start));
            } else {
                buffer[length++] = U16_LEAD(c);
                buffer[length++] = U16_TRAIL(c);
                byteOffsets.push_back(static_cast<size_t>(start));
                byteOffsets.push_back(static_cast<size_t>(start));
            }
        }
        units.releaseBuffer(length);
        byteOffsets.push_back(text.size());
    }

    size_t byteOffset(int64_t unitIndex) const { return byteOffsets[static_cast<size_t>(unitIndex)]; }
};

// Stops a search once its deadline has passed. ICU calls the match callback after every few thousand
// backtracking steps, where the clock is read each time, and the progress callback at every start position,
// where it is read every 256th call.
struct SearchDeadline {
    std::chrono::steady_clock::time_point deadline;
    unsigned positions = 0;
    bool passed = false;

    bool check() {
        if (!passed) passed = std::chrono::steady_clock::now() >= deadline;
        return !passed;
    }
};

UBool U_CALLCONV regexMatchCallback(const void* context, int32_t) {
    return const_cast<SearchDeadline*>(static_cast<const SearchDeadline*>(context))->check();
}

UBool U_CALLCONV regexProgressCallback(const void* context, int64_t) {
    auto* deadline = const_cast<SearchDeadline*>(static_cast<const SearchDeadline*>(context));
    if (deadline->passed) return false;
    if ((++deadline->positions & 0xFF) != 0) return true;
    return deadline->check();
}

void appendReplacement(std::string& out, std::string_view text, const RegexMatch& match,
                       std::string_view replacement) {
    for (size_t index = 0; index < replacement.size(); ++index) {
        const char c = replacement[index];
        if (c == '\\' && index + 1 < replacement.size() && replacement[index + 1] == '$') {
            out += '$';
            ++index;
        } else if (c == '$' && index + 1 < replacement.size() && replacement[index + 1] >= '0' &&
                   replacement[index + 1] <= '9') {
            out += match.groupText(text, static_cast<size_t>(replacement[index + 1] - '0'));
            ++index;
        } else {
            out += c;
        }
    }
}

} // namespace

// Matchers are kept for reuse: a check runs thousands of short searches, and making a matcher costs more
// than searching a sentence.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::mutex idleLock;
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;

    std::unique_ptr<icu::RegexMatcher> take(const icu::UnicodeString& input, UErrorCode& status) {
        {
            std::lock_guard lock(idleLock);
            if (!idle.empty()) {
                auto matcher = std::move(idle.back());
                idle.pop_back();
                matcher->reset(input);
                return matcher;
            }
        }
        return std::unique_ptr<icu::RegexMatcher>(pattern->matcher(input, status));
    }

    void giveBack(std::unique_ptr<icu::RegexMatcher> matcher) {
        static constexpr size_t keptMatchers = 8;
        // The input it refers to is about to go; an empty one takes its place.
        static const icu::UnicodeString nothing;
        matcher->reset(nothing);
        std::lock_guard lock(idleLock);
        if (idle.size() < keptMatchers) idle.push_back(std::move(matcher));
    }
};

Regex::Regex(std::string_view pattern) : Regex(pattern, Options()) {}

Regex::Regex(std::string_view pattern, Options options)
    : pattern_(pattern), options_(options), compiled_(std::make_unique<Compiled>()) {
    uint32_t flags = 0;
    if (options.unicodeWordBoundaries) flags |= UREGEX_UWORD;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    compiled_->pattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern_), flags, where, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw QuarnError("정규식이 올바르지 않다: " + pattern_ + " (" + u_errorName(status) + ")");
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

RegexSearch Regex::findAll(std::string_view text, size_t limit) const {
    RegexSearch result;
    if (limit == 0) return result;
    // ICU indexes UTF-16 units with 32-bit integers; nothing this long is searched, it is only stopped.
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        result.timedOut = true;
        return result;
    }
    const Utf16Text input(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = compiled_->take(input.units, status);
    if (U_FAILURE(status) || !matcher) {
        result.timedOut = true;
        return result;
    }
    SearchDeadline deadline{std::chrono::steady_clock::now() + options_.timeLimit.value_or(threadTimeLimit)};
    matcher->setMatchCallback(regexMatchCallback, &deadline, status);
    matcher->setFindProgressCallback(regexProgressCallback, &deadline, status);
    const int32_t groupCount = matcher->groupCount();
    while (result.matches.size() < limit) {
        status = U_ZERO_ERROR;
        if (!matcher->find(status) || U_FAILURE(status)) break;
        RegexMatch match;
        match.groups.reserve(static_cast<size_t>(groupCount) + 1);
        for (int32_t group = 0; group <= groupCount; ++group) {
            const int64_t start = matcher->start64(group, status);
            const int64_t end = matcher->end64(group, status);
            if (start < 0 || end < 0) {
                match.groups.emplace_back();
                continue;
            }
            match.groups.emplace_back(RegexRange{input.byteOffset(start), input.byteOffset(end)});
        }
        result.matches.push_back(std::move(match));
    }
    // A search stopped by the deadline fails with U_REGEX_STOPPED_BY_CALLER; any other failure (stack
    // exhausted by a deep backtrack) ends it just as early.
    if (U_FAILURE(status) || deadline.passed) result.timedOut = true;
    compiled_->giveBack(std::move(matcher));
    return result;
}

bool Regex::contains(std::string_view text) const {
    return !findAll(text, 1).matches.empty();
}

RegexReplacement Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    const RegexSearch search = findAll(text);
    RegexReplacement result;
    result.timedOut = search.timedOut;
    result.text.reserve(text.size());
    size_t copied = 0;
    for (const auto& match : search.matches) {
        const RegexRange range = match.range();
        result.text.append(text.substr(copied, range.begin - copied));
        appendReplacement(result.text, text, match, replacement);
        copied = range.end;
    }
    result.text.append(text.substr(copied));
    return result;
}

Regex::Duration Regex::defaultTimeLimit() {
    return threadTimeLimit;
}

Regex::TimeLimitScope::TimeLimitScope(Duration limit) : previous_(threadTimeLimit) {
    threadTimeLimit = limit;
}

Regex::TimeLimitScope::~TimeLimitScope() {
    threadTimeLimit = previous_;
}

} // namespace quarn
