#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "VelCore/Catalog/Flows/LiveGuide.h"

namespace vel {

// The mark with which the AI closes a call; never spoken, never shown.
inline constexpr const char* liveEndMarker = "[끝]";

// A piece of answer text without end markers and asterisks, trimmed.
std::string cleanLiveText(std::string_view text);

// Cuts an answer into the sentences to speak, as it grows or once it is whole: a sentence ends at ".", "?",
// "!" or "。" followed by white space. Counts user-perceived characters. Each sentence is judged as it
// completes, before it is spoken: one that is not whole by itself as a sentence (AnswerText::isWhole: no
// word, a placeholder; a call's reply says numbers in words) is left out, and once the answer so far repeats
// itself (AnswerText::repeats) no sentence is taken any more. Any thread.
class SentenceSplitter {
  public:
    // The sentences completed since the last call that may be spoken, cleaned.
    std::vector<std::string> take(std::string_view text);
    // The unfinished rest, cleaned, when it may be spoken; none when nothing is left.
    std::optional<std::string> rest(std::string_view text);

  private:
    std::mutex lock_;
    size_t taken_ = 0;
    bool looping_ = false;
};

// What the recognizer said during one caller turn. Any thread.
class TurnBox {
  public:
    explicit TurnBox(double now) : lastUpdate_(now) {}

    void update(const quarn::TranscriptUpdate& update, double now);
    // The finals and then the partial text, joined by single spaces.
    std::string text() const;
    // Anything heard at all: a final or partial text.
    bool holdsSomething() const;
    // A final came last, nothing partial is pending and `quiet` seconds have passed since.
    bool endedQuietly(double now, double quiet) const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> finals_;
    std::string volatile_;
    double lastUpdate_;
    bool lastWasFinal_ = false;
};

// Where the caller guide stands after a turn in which the caller said `said`: at least one step on, past
// every later step whose keys were said; the index stays on the last step. `done`: all steps are given.
struct GuidePosition {
    int step = 0;
    bool done = false;
    bool operator==(const GuidePosition&) const = default;
};
GuidePosition nextGuideStep(int current, const std::string& said, const std::vector<LiveGuide::Step>& steps);

// The letters and digits of a text in pairs (one letter alone stays as it is).
std::set<std::string> bigrams(std::string_view text);
// The latest reply repeats at least two of the three before it (Dice coefficient of bigrams ≥ 0.8).
bool isLooping(const std::vector<std::string>& replies);

} // namespace vel
