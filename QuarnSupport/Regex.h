#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Where a match or one of its groups lies in the searched text, in UTF-8 bytes.
struct RegexRange {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
    std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
    bool operator==(const RegexRange&) const = default;
};

// One match: group 0 is the whole match; a group that took no part is absent.
struct RegexMatch {
    std::vector<std::optional<RegexRange>> groups;

    RegexRange range() const { return *groups.front(); }
    std::optional<RegexRange> group(size_t index) const {
        return index < groups.size() ? groups[index] : std::nullopt;
    }
    // The group's text, empty when the group is absent.
    std::string_view groupText(std::string_view text, size_t index) const {
        auto found = group(index);
        return found ? found->in(text) : std::string_view();
    }
};

// What a search found. `timedOut` says that the time limit ended it early: `matches` then holds the
// matches found before.
struct RegexSearch {
    std::vector<RegexMatch> matches;
    bool timedOut = false;
};

struct RegexReplacement {
    std::string text;
    bool timedOut = false;
};

// An ICU regular expression over UTF-8 text. "." does not match a line break, "\s" matches any white space
// line breaks included, "\d" any decimal digit; look-ahead, look-behind and lazy quantifiers work as in ICU.
// "$" is ICU's (also before a final line break): write "\z" for the end of the text.
//
// Every search runs under a time limit, since the texts searched are model answers of any length: a search
// that reaches it stops and reports what it found so far. Invalid UTF-8 in a searched text is read as
// U+FFFD, and ranges still count the original bytes. A compiled expression may be shared by threads.
class Regex {
  public:
    using Duration = std::chrono::steady_clock::duration;

    struct Options {
        // "\b" at Unicode word boundaries (UAX #29) rather than between \w and \W.
        bool unicodeWordBoundaries = false;
        bool caseInsensitive = false;
        // Limit of one search; absent: the thread's default (see TimeLimitScope).
        std::optional<Duration> timeLimit;
    };

    // Throws QuarnError "정규식이 올바르지 않다: <pattern> (<reason>)" for a pattern ICU refuses.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::string& pattern() const { return pattern_; }

    // Non-overlapping matches from left to right, at most `limit`; after an empty match the search goes on
    // one character further.
    RegexSearch findAll(std::string_view text, size_t limit = SIZE_MAX) const;
    // True when some part of the text matches (false also when the search timed out first).
    bool contains(std::string_view text) const;
    // Every match replaced by `replacement`, in which "$0".."$9" stand for groups (absent groups for
    // nothing) and "\$" for a dollar sign. After a time-out the rest of the text stays as it was.
    RegexReplacement replaceAll(std::string_view text, std::string_view replacement) const;

    // The limit of searches without their own, on this thread.
    static Duration defaultTimeLimit();
    static constexpr Duration standardTimeLimit = std::chrono::seconds(2);

    // Sets this thread's default limit until the scope ends (a test's tiny limit, a tool's larger one).
    class TimeLimitScope {
      public:
        explicit TimeLimitScope(Duration limit);
        ~TimeLimitScope();
        TimeLimitScope(const TimeLimitScope&) = delete;
        TimeLimitScope& operator=(const TimeLimitScope&) = delete;

      private:
        Duration previous_;
    };

  private:
    struct Compiled;
    std::string pattern_;
    Options options_;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace quarn
