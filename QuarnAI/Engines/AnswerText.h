#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// What counts as an answer: the one rule every engine call goes through before a flow saves, shows or
// speaks a model's text. An answer is judged as a reader gets it: finished (the engine's part, see
// TextEngine), cut at the end of the model's turn, with its reasoning and markup set aside, holding words.
namespace AnswerText {

// A model's text as a person reads it. Nothing from the first turn marker on (a text the model's chat
// template writes between turns, "<|im_end|>", "<end_of_turn>": see TurnMarkers) is part of it. Reasoning
// is gone: every "<think>…</think>" block wherever it stands (one left open is thinking to the end), and
// everything up to a closing "</think>" whose opening tag the prompt held; white space right after
// reasoning goes with it. Then every terminal escape sequence whole (CSI, OSC and the other control
// strings, two-byte and character-set escapes, also in their C1 forms), a leading byte order mark and
// every other control character (C0, DEL, C1) but tab and line breaks.
std::string cleaned(std::string_view raw, const std::vector<std::string>& turnMarkers = {});

// `cleaned` for a text that arrives in pieces: `text()` is the clean text so far, holding back only what a
// later piece may still turn into something to remove (the start of a tag or a marker, an escape sequence
// or a character cut between pieces). A closing "</think>" without its opening tag makes the text so far
// reasoning: `text()` starts over.
class Cleaner {
  public:
    Cleaner() = default;
    explicit Cleaner(std::vector<std::string> turnMarkers);

    void append(std::string_view piece);
    // Starts over with `whole` as the text so far.
    void replace(std::string_view whole);
    const std::string& text() const { return text_; }
    // The whole clean text once no piece follows: what was held back is decided.
    std::string finish();
    // A turn marker ended the model's turn: nothing after it is read.
    bool turnEnded() const { return phase_ == Phase::ended; }

  private:
    enum class Phase { body, thinking, ended };
    enum class Escape { none, start, sequence, intermediate, string, stringEnd };
    struct Tag;

    void scan();
    size_t scanBody(size_t from);
    size_t scanThinking(size_t from);
    void feedBody(std::string_view bytes);
    void takeCodePoint(int codePoint, std::string_view bytes);
    void startOverAfterReasoning();

    std::vector<std::string> markers_;
    // The bytes a reasoning tag or a marker starts with: the only places a tag is looked for.
    std::string starts_ = "<";
    Phase phase_ = Phase::body;
    Escape escape_ = Escape::none;
    // Bytes not yet read: what may still be the start of a tag or a marker.
    std::string raw_;
    // The start of a character that the next piece completes.
    std::string partial_;
    std::string text_;
    bool atBodyStart_ = true;
    // White space right after reasoning is no part of the answer.
    bool afterThink_ = false;
};

// The text a reader sees of `text` (cleaned) once its Markdown is rendered (md4c, with tables): each block
// on its own line, table cells apart; markup, raw HTML, link destinations and pictures leave nothing.
std::string rendered(std::string_view text);

// True when `text` holds something a person reads: once cleaned and rendered, and with white space,
// default-ignorable code points (the Hangul fillers, zero-width joiners, bidi marks, the soft hyphen and the
// like) and control, format and separator characters set aside, a letter, a number or an emoji is left
// (ICU: L, N, Extended_Pictographic, or an Emoji_Component beyond ASCII: a flag's regional indicators, a
// keycap's mark, a skin tone). "0", "👍" and "예" hold content; "...", "-", "•", "₩", "\uFFFD", "<br>" and
// "```\n```" alone do not.
bool hasContent(std::string_view text);

// True when `text` is made only of words for "nothing" or "unknown": its words, normalised (NFKC, case
// folded, punctuation and symbols set aside), are such words run together: "null", "none", "N/A", "N.A.",
// "TBD", "unknown", "없음", "해당 사항 없음", "특이사항 없음", "내용 없음", "정보 없음", "모름". A field
// whose form allows nothing keeps such a value; one that promises content does not take it.
bool isPlaceholder(std::string_view text);

// True when `text` holds a word: a run of letters, numbers and emoji with at least a letter or an emoji in
// it. "0", "[1]" and "2024" hold none.
bool holdsWord(std::string_view text);

// True when `text` is mostly one sentence or phrase said many times in a row: a run of its words (numbers
// aside) repeating a phrase of up to 48 words at least five times covers more than half of them.
bool repeats(std::string_view text);

// What a caller asks a model for. `sentence`: a text in words (a reply, a summary, a rewrite, a translation,
// a briefing). `answer`: the answer to a question (a document question, a spoken question, a form's value),
// for which a number, a time, a date, an amount or a code alone ("28472000", "08:00~22:00") is whole.
enum class Asked { sentence, answer };

// What keeps a text from being whole.
enum class Flaw {
    none,
    // Nothing a person reads, only words for "nothing" or "unknown", or a label with nothing after it.
    nothing,
    // Content without a word where a sentence is asked for: "28472000" as a rewrite.
    noSentence,
    // One sentence or phrase said over and over (`repeats`).
    loop,
};

// What keeps `text` from being whole as what was asked, the loop first: a whole text holds content (a word,
// where a sentence is asked), is not made only of placeholders, is not a label alone (its only line with
// words, or for an answer with content, ends in a colon: "Translation:", "complaint:") and does not repeat
// itself.
Flaw flaw(std::string_view text, Asked asked = Asked::sentence);

// True when `text` has no flaw as what was asked.
bool isWhole(std::string_view text, Asked asked = Asked::sentence);

} // namespace AnswerText
} // namespace quarn
