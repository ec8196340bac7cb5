#pragma once

#include <string>
#include <string_view>

namespace quarn {

// What counts as an answer: the one rule every engine call goes through before a flow saves, shows or
// speaks a model's text.
namespace AnswerText {

// A model's text as a person reads it: a leading think block ("<think>…</think>", an empty one too, and one
// left open at the start, which is all thinking) is gone, then every terminal escape sequence whole (CSI,
// OSC and the other control strings, two-byte and character-set escapes, also in their C1 forms), a
// leading byte order mark and every other control character (C0, DEL, C1) but tab and line breaks.
std::string cleaned(std::string_view raw);

// `cleaned` for a text that arrives in pieces: `text()` is the clean text so far, holding back only what a
// later piece may still turn into a sequence to remove (the start of a think block, an escape sequence or
// a character cut between pieces).
class Cleaner {
  public:
    void append(std::string_view piece);
    // Starts over with `whole` as the text so far.
    void replace(std::string_view whole);
    const std::string& text() const { return text_; }
    // The whole clean text once no piece follows: what was held back is decided.
    std::string finish();

  private:
    enum class Phase { lead, thinking, body };
    enum class Escape { none, start, sequence, intermediate, string, stringEnd };

    void feedBody(std::string_view bytes);
    void takeCodePoint(int codePoint, std::string_view bytes);

    Phase phase_ = Phase::lead;
    Escape escape_ = Escape::none;
    // Bytes not yet decided: the lead that may open a think block, the tail that may close it, or the
    // start of a character that the next piece completes.
    std::string pending_;
    std::string text_;
    bool atBodyStart_ = true;
    // White space right after a think block is no part of the answer.
    bool afterThink_ = false;
};

// True when `text` holds something a person reads: once white space, default-ignorable code points (the
// Hangul fillers, zero-width joiners, bidi marks, the soft hyphen and the like) and control, format and
// separator characters are set aside, at least one grapheme is left whose base character is a letter, a
// number or a symbol. "0", "👍" and "예" hold content; "...", "-" and "•" alone do not.
bool hasContent(std::string_view text);

// True when `text`, as a whole, is a word a model writes for "nothing": "null", "none", "N/A", "없음",
// "해당 없음", "모름" (any case, in quotes or brackets, with a full stop). A field whose form allows nothing
// keeps such a value; one that promises content does not take it.
bool isPlaceholder(std::string_view text);

// What a text that promises content (a reply, a summary, a translation, a spoken answer) must be: content,
// and not a placeholder.
bool isWhole(std::string_view text);

} // namespace AnswerText
} // namespace quarn
