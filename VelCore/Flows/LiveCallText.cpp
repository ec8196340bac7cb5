/*
 * Holds the text rules behind a call's turns: cleaning and splitting the model's answer,
 * collecting the caller's recognized words, following the guide and noticing repeated replies.
 * Splitting, trimming and comparing work on grapheme clusters, not bytes, so no character is cut
 * in half. SentenceSplitter and TurnBox each guard their state with their own lock. The splitter
 * expects the whole text so far on each take, followed by rest for the tail.
 */
#include "VelCore/Flows/LiveCallText.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "QuarnAI/Engines/AnswerText.h"
#include "VelCore/Run/Graphemes.h"

namespace vel {

namespace {

bool isSentenceEnd(const std::string& character) {
    return character == "." || character == "?" || character == "!" || character == "。";
}

bool isWhiteSpaceCharacter(const std::string& character) {
    auto scalar = firstScalar(character);
    return scalar && u_isUWhiteSpace(static_cast<UChar32>(*scalar));
}

std::string joinedCharacters(const std::vector<std::string>& characters, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i)
        text += characters[i];
    return text;
}

std::string trimmedText(std::string_view text) {
    auto characters = graphemes(text);
    size_t first = 0;
    size_t last = characters.size();
    while (first < last && isWhiteSpaceCharacter(characters[first]))
        ++first;
    while (last > first && isWhiteSpaceCharacter(characters[last - 1]))
        --last;
    return joinedCharacters(characters, first, last);
}

} // namespace

std::string cleanLiveText(std::string_view text) {
    std::string cleaned(text);
    const std::string marker = liveEndMarker;
    // Searches from the start after each removal, so a marker formed by the pieces around an
    // erased one goes too.
    for (auto at = cleaned.find(marker); at != std::string::npos; at = cleaned.find(marker))
        cleaned.erase(at, marker.size());
    std::erase(cleaned, '*');
    return trimmedText(cleaned);
}

// taken_ counts the characters already handled, so each call continues where the last one stopped.
// A mark ends a sentence only when white space follows: "3.5" stays whole, and a mark at the very
// end is left to rest.
std::vector<std::string> SentenceSplitter::take(std::string_view text) {
    const auto characters = graphemes(text);
    std::lock_guard guard(lock_);
    std::vector<std::string> sentences;
    // Reasoning whose opening tag the prompt held makes the answer start over at its closing tag.
    if (characters.size() < taken_) taken_ = 0;
    const size_t before = taken_;
    for (size_t i = taken_; i + 1 < characters.size(); ++i) {
        if (!isSentenceEnd(characters[i]) || !isWhiteSpaceCharacter(characters[i + 1])) continue;
        auto sentence = cleanLiveText(joinedCharacters(characters, taken_, i + 1));
        if (quarn::AnswerText::isWhole(sentence)) sentences.push_back(std::move(sentence));
        // Moves on even when the sentence was rejected, so it is not offered again.
        taken_ = i + 1;
    }
    // The repeat check runs only when new text was taken. Once a loop is found, this splitter
    // returns no more sentences.
    if (taken_ == before || looping_) return looping_ ? std::vector<std::string>() : sentences;
    // A loop is heard from its first repeats: from there on nothing is said.
    looping_ = quarn::AnswerText::repeats(joinedCharacters(characters, 0, taken_));
    if (looping_) return {};
    return sentences;
}

std::optional<std::string> SentenceSplitter::rest(std::string_view text) {
    const auto characters = graphemes(text);
    std::lock_guard guard(lock_);
    if (taken_ >= characters.size()) return std::nullopt;
    auto piece = cleanLiveText(joinedCharacters(characters, taken_, characters.size()));
    // Everything counts as taken even if the piece is dropped, so a second call with the same text
    // returns nothing.
    taken_ = characters.size();
    if (looping_ || !quarn::AnswerText::isWhole(piece)) return std::nullopt;
    return piece;
}

void TurnBox::update(const quarn::TranscriptUpdate& update, double now) {
    auto text = trimmedText(update.text);
    std::lock_guard guard(lock_);
    if (update.isFinal) {
        if (!text.empty()) finals_.push_back(text);
        // A final replaces the partial it grew from; keeping both would double the words in
        // text().
        volatile_.clear();
        lastWasFinal_ = true;
    } else {
        volatile_ = text;
        // An empty partial does not undo the last final, so the turn can still end quietly after
        // it, though its time restarts the wait.
        if (!text.empty()) lastWasFinal_ = false;
    }
    lastUpdate_ = now;
}

std::string TurnBox::text() const {
    std::lock_guard guard(lock_);
    std::string joined;
    for (const auto& final : finals_) {
        if (!joined.empty()) joined += ' ';
        joined += final;
    }
    if (!volatile_.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += volatile_;
    }
    return joined;
}

bool TurnBox::holdsSomething() const {
    std::lock_guard guard(lock_);
    return !finals_.empty() || !volatile_.empty();
}

// With a final at 5.0 s and a quiet time of 0.4 s, this is false at 5.3 s and true at 5.5 s.
// Without a final it stays false, however long the silence.
bool TurnBox::endedQuietly(double now, double quiet) const {
    std::lock_guard guard(lock_);
    return !finals_.empty() && lastWasFinal_ && volatile_.empty() && now - lastUpdate_ >= quiet;
}

// Moves at least one step, and further if the words contain a later step's key. With four steps
// and current 1, no match gives 2 and a key of step 2 gives 3. From step 3 the result is step 3
// with done set, so the index stays valid.
GuidePosition nextGuideStep(int current, const std::string& said, const std::vector<LiveGuide::Step>& steps) {
    if (steps.empty()) return {0, true};
    int next = current + 1;
    for (int i = std::max(current, 0); i < static_cast<int>(steps.size()); ++i) {
        const auto& keys = steps[static_cast<size_t>(i)].keys;
        if (!keys) continue;
        const bool mentioned = std::any_of(keys->begin(), keys->end(), [&](const std::string& key) {
            return said.find(key) != std::string::npos;
        });
        if (mentioned) next = std::max(next, i + 1);
    }
    const int count = static_cast<int>(steps.size());
    return {std::min(next, count - 1), next >= count};
}

// "a b, c" gives "ab" and "bc", because spaces and punctuation are dropped before pairing. A
// single kept character stands for itself, so short replies can still be compared.
std::set<std::string> bigrams(std::string_view text) {
    std::vector<std::string> kept;
    for (auto& character : graphemes(text)) {
        auto scalar = firstScalar(character);
        if (scalar && u_isalnum(static_cast<UChar32>(*scalar))) kept.push_back(std::move(character));
    }
    if (kept.empty()) return {};
    if (kept.size() == 1) return {kept.front()};
    std::set<std::string> pairs;
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        pairs.insert(kept[i] + kept[i + 1]);
    return pairs;
}

// Compares the last reply with up to three before it and needs two close matches, so fewer than
// three replies are never a loop.
bool isLooping(const std::vector<std::string>& replies) {
    if (replies.empty()) return false;
    const auto latest = bigrams(replies.back());
    const size_t earliest = replies.size() > 4 ? replies.size() - 4 : 0;
    int similar = 0;
    for (size_t i = earliest; i + 1 < replies.size(); ++i) {
        const auto earlier = bigrams(replies[i]);
        // Two replies without letters or digits count as alike; this also keeps the division below
        // from being zero by zero.
        if (latest.empty() && earlier.empty()) {
            ++similar;
            continue;
        }
        size_t shared = 0;
        for (const auto& pair : earlier)
            shared += latest.count(pair);
        // Ten pairs in each reply with eight shared give 16 / 20 = 0.8, which just counts as
        // similar.
        const double dice = 2.0 * double(shared) / double(latest.size() + earlier.size());
        if (dice >= 0.8) ++similar;
    }
    return similar >= 2;
}

} // namespace vel
