// What counts as an answer: the text a person reads once what no reader sees is gone (reasoning, the turn's
// end and what follows, markup), held to content (a letter, a number or an emoji) and, where a sentence is
// promised, to a word; either way to no placeholder, no label alone and no loop. Where a question is
// answered, numbers, times, dates, amounts and codes alone are the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnAI/Engines/AnswerText.h"

using namespace quarn;

namespace {

// Zero or a negative count gives an empty string, as the loop body then never runs.
std::string times(const std::string& text, int count) {
    std::string out;
    for (int index = 0; index < count; ++index)
        out += text;
    return out;
}

// What a text is to a reader: a sentence that answers; a value that holds content but no word (a number,
// which answers a question but is no sentence); words for nothing; a label with nothing after it; a loop;
// nothing at all.
enum class Verdict { whole, value, placeholder, label, loop, nothing };

// The expected flaw when a sentence is promised. Placeholder, label and nothing share
// Flaw::nothing through the default, so the three differ only in what the separate predicates say.
// A verdict added to the enum lands there too unless it gets a case of its own.
AnswerText::Flaw flawOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::whole:
        return AnswerText::Flaw::none;
    case Verdict::value:
        return AnswerText::Flaw::noSentence;
    case Verdict::loop:
        return AnswerText::Flaw::loop;
    default:
        return AnswerText::Flaw::nothing;
    }
}

// The name is only for the failure message; the single verdict decides what the predicates below
// must return for the text.
struct ContentCase {
    const char* name;
    std::string text;
    Verdict verdict;
};

TEST(AnswerText, AnAnswerCountsByWhatAReaderGets) {
    // The length is given because the text starts with a NUL byte: built from the pointer alone,
    // the string would be empty. The seven bytes are NUL, 0x01, BEL, ESC, and the characters [, 2
    // and J.
    const std::string controls = std::string("\0\x01\x07\x1b[2J", 7);
    // Neighbouring rows often mark a border: 특이사항: 없음 is a placeholder while 특이사항: 오후 내원 is whole,
    // and three times 네 is an answer while forty times is a loop. In the C1 row the literal is
    // split after \x9B because a hex escape takes in as many hex digits as follow, so the 3 and 1
    // of 31m would become part of it.
    const ContentCase cases[] = {
        // Nothing a person reads.
        {"empty", "", Verdict::nothing},
        {"white space", " \u3000\n\t\u00A0\r\n", Verdict::nothing},
        {"Hangul filler", times("\u3164", 8), Verdict::nothing},
        {"word joiner", times("\u2060", 8), Verdict::nothing},
        {"soft hyphen", times("\u00AD", 8), Verdict::nothing},
        {"choseong filler", times("\u115F", 8), Verdict::nothing},
        {"fillers and marks",
         "\u1160\uFFA0\u200C\u200D\u200E\u200F\u2028\u2029\u180E\u200B\uFEFF\u202E\u2066\u034F",
         Verdict::nothing},
        {"dots", "...", Verdict::nothing},
        {"dash", "-", Verdict::nothing},
        {"bullet", "•", Verdict::nothing},
        {"brackets", "[]", Verdict::nothing},
        {"braces", "{}", Verdict::nothing},
        {"a combining mark alone", "\u0301\u0301", Verdict::nothing},
        {"controls and an erase", times(controls, 50), Verdict::nothing},
        {"escape sequences", "\x1b[2J\x1b[H\x1b[0m", Verdict::nothing},
        {"colour on and off", "\x1b[31m\x1b[0m", Verdict::nothing},
        {"a window title", "\x1b]0;제목\x07", Verdict::nothing},
        {"C1 sequence",
         "\xC2\x9B"
         "31m",
         Verdict::nothing},
        {"a think block", "<think>사용자가 인사를 했다</think>", Verdict::nothing},
        {"an empty think block", "<think>\n\n</think>\n\n", Verdict::nothing},
        {"an unclosed think block", "<think>아직 생각하는 중", Verdict::nothing},
        // What a broken decode leaves, and other symbols alone.
        {"replacement characters", times("\uFFFD", 8), Verdict::nothing},
        {"object replacement", "\uFFFC", Verdict::nothing},
        {"blank braille", times("\u2800", 4), Verdict::nothing},
        {"a musical symbol", "\U0001D159", Verdict::nothing},
        {"won sign", "₩", Verdict::nothing},
        {"bar", "|", Verdict::nothing},
        {"less-than", "<", Verdict::nothing},
        {"caret", "^", Verdict::nothing},
        {"plus", "+", Verdict::nothing},
        {"smile of carets", "^^", Verdict::nothing},
        // Reasoning whose opening tag was in the prompt.
        {"reasoning up to a bare closing tag", "사용자가 인사를 했다. 짧게 답한다.\n</think>\n\n",
         Verdict::nothing},
        // Markup a reader never sees as words.
        {"an empty code block", "```\n```", Verdict::nothing},
        {"line breaks in HTML", "<br><br>", Verdict::nothing},
        {"empty emphasis", "**  **", Verdict::nothing},
        {"an empty heading", "# ", Verdict::nothing},
        {"empty list items", "- \n- \n", Verdict::nothing},
        {"an empty link", "[]()", Verdict::nothing},
        {"an unknown token as a tag", "<unk>", Verdict::nothing},
        {"a picture", "![사진](photo.png)", Verdict::nothing},
        // Content, but no word where a sentence is promised: the answer where a question is asked.
        {"zero", "0", Verdict::value},
        {"circled number", "①", Verdict::value},
        {"a citation marker", "[1]", Verdict::value},
        {"a year", "2024", Verdict::value},
        {"an amount", "28472000", Verdict::value},
        {"an amount grouped, in bold", "**28,472,000**", Verdict::value},
        {"an amount with its sign", "₩28,472,000", Verdict::value},
        {"opening hours", "08:00~22:00", Verdict::value},
        {"a date", "2026-10-19", Verdict::value},
        {"a phone number", "02-555-0123", Verdict::value},
        {"a number in full-width digits", "２８", Verdict::value},
        // Content, but words for nothing.
        {"null", "null", Verdict::placeholder},
        {"None", "None", Verdict::placeholder},
        {"N/A", "N/A", Verdict::placeholder},
        {"n/a with a stop", " n/a. ", Verdict::placeholder},
        {"NA", "NA", Verdict::placeholder},
        {"N.A.", "N.A.", Verdict::placeholder},
        {"TBD", "TBD", Verdict::placeholder},
        {"full-width null", "ｎｕｌｌ", Verdict::placeholder},
        {"없음", "없음", Verdict::placeholder},
        {"해당 없음", "해당 없음", Verdict::placeholder},
        {"해당없음 in brackets", "(해당없음)", Verdict::placeholder},
        {"해당 사항 없음", "해당 사항 없음", Verdict::placeholder},
        {"내용 없음", "내용 없음.", Verdict::placeholder},
        {"답변 없음", "답변 없음", Verdict::placeholder},
        {"정보 없음", "**정보 없음**", Verdict::placeholder},
        {"특이사항 없음", "특이사항 없음", Verdict::placeholder},
        {"특이사항: 없음", "특이사항: 없음", Verdict::placeholder},
        {"모름", "모름", Verdict::placeholder},
        {"quoted null", "\"null\"", Verdict::placeholder},
        {"two of them", "N/A / 없음", Verdict::placeholder},
        {"placeholder among fillers", "\u3164없음\u3164", Verdict::placeholder},
        // A label with nothing after it.
        {"a label", "Translation:", Verdict::label},
        {"a field's own name", "complaint:", Verdict::label},
        {"a bold label", "**번역:**", Verdict::label},
        {"a full-width colon", "번역：", Verdict::label},
        {"an introduction of nothing", "다음과 같습니다:", Verdict::label},
        {"a numbered label", "합계 2:", Verdict::label},
        // One sentence or phrase said over and over.
        {"a yes loop", times("네. ", 40), Verdict::loop},
        {"a phrase loop", times("좋아요 ", 12), Verdict::loop},
        {"two sentences in a loop", times("맞아요. 그렇죠. ", 10), Verdict::loop},
        {"an answer that runs into a loop", "오늘은 쉽니다. " + times("내일 만나요. ", 20), Verdict::loop},
        // Answers.
        {"yes", "예", Verdict::whole},
        {"yes with a stop", "네.", Verdict::whole},
        {"good", "좋아요", Verdict::whole},
        {"thumbs up", "👍", Verdict::whole},
        {"thumbs up with a skin tone", "👍🏽", Verdict::whole},
        {"a flag", "🇰🇷", Verdict::whole},
        {"NFD text", "\u1112\u1161\u11AB\u1100\u1173\u11AF", Verdict::whole},
        {"led by a BOM", "\uFEFF안녕하세요", Verdict::whole},
        {"an ideographic indent", "\u3000들여 쓴 답", Verdict::whole},
        {"CRLF lines", "첫 줄\r\n둘째 줄\r\n", Verdict::whole},
        {"after a think block", "<think>생각</think>\n\n답입니다", Verdict::whole},
        {"after bare reasoning", "생각한다.\n</think>\n\n답입니다", Verdict::whole},
        {"a think block in the middle", "앞 문장입니다. <think>다시 생각</think> 뒤 문장입니다.",
         Verdict::whole},
        {"a placeholder word inside a sentence", "없음이 아니라 세 건 있음", Verdict::whole},
        {"N/A as a term", "N/A 항목은 세 개입니다", Verdict::whole},
        {"special remarks stated", "특이사항: 오후 내원", Verdict::whole},
        {"coloured text", "\x1b[1;31m경고\x1b[0m", Verdict::whole},
        {"a mark then a letter", "- 가", Verdict::whole},
        {"a Markdown table", "| 요일 | 시간 |\n|---|---|\n| 월 | 9시 |\n| 화 | 9시 |", Verdict::whole},
        {"a label and its content", "요약:\n- 예약은 목요일", Verdict::whole},
        {"a sentence with a citation", "둘째부터 10% 할인합니다 [1].", Verdict::whole},
        {"three yeses", "네 네 네", Verdict::whole},
        {"a list that repeats a word", "- 확인: 예약\n- 확인: 결제\n- 확인: 안내\n- 확인: 문자\n- 확인: 전화",
         Verdict::whole},
        {"a table of zeros", "| 월 | 0 | 0 | 0 | 0 | 0 | 0 |", Verdict::whole},
        {"a code", "A-1234", Verdict::whole},
        {"an amount under its label", "합계:\n28472000", Verdict::whole},
    };
    // One verdict fixes the whole set of answers. For 28472000, a value, hasContent is true,
    // holdsWord is false, flaw is noSentence, and isWhole is false unless a question is asked. For
    // Translation:, a label, hasContent and holdsWord are true, yet the text is not whole and its
    // flaw is nothing.
    for (const auto& c : cases) {
        // Placeholders, labels and loops do have content; they fail for other reasons, which the
        // checks below tell apart.
        EXPECT_EQ(AnswerText::hasContent(c.text), c.verdict != Verdict::nothing) << c.name;
        EXPECT_EQ(AnswerText::isPlaceholder(c.text), c.verdict == Verdict::placeholder) << c.name;
        // An emoji passes for a word here: the thumbs up and the flag are whole, so holdsWord must
        // be true for them, while digits, times and dates give false.
        EXPECT_EQ(AnswerText::holdsWord(c.text), c.verdict != Verdict::nothing && c.verdict != Verdict::value)
            << c.name;
        // Repeated words alone make no loop: the list that says 확인 five times and the row of six
        // zeros must both give false.
        EXPECT_EQ(AnswerText::repeats(c.text), c.verdict == Verdict::loop) << c.name;
        EXPECT_EQ(AnswerText::isWhole(c.text), c.verdict == Verdict::whole) << c.name;
        // Ties flaw to isWhole: none is expected exactly where isWhole without a second argument
        // is true.
        EXPECT_EQ(AnswerText::flaw(c.text), flawOf(c.verdict)) << c.name;
        // Where a question is asked, a value is its answer; nothing else changes.
        EXPECT_EQ(AnswerText::isWhole(c.text, AnswerText::Asked::answer),
                  c.verdict == Verdict::whole || c.verdict == Verdict::value)
            << c.name;
    }
}

TEST(AnswerText, MarkdownIsReadAsItShows) {
    // Raw HTML is markup: a tag leaves nothing.
    EXPECT_EQ(AnswerText::rendered("# 제목\n\n**굵게** 쓴 [링크](http://x.y) `코드`<br>다음"),
              "제목\n굵게 쓴 링크 코드다음\n");
    // Cells are followed by a space and rows by a line break, and the delimiter row of dashes
    // leaves nothing. That keeps words of neighbouring cells apart when the text is searched for
    // content.
    EXPECT_EQ(AnswerText::rendered("| a | b |\n|---|---|\n| 1 | 2 |"), "a b \n1 2 \n");
    // The numeric reference 44032 is U+AC00, the syllable 가. &hearts; comes out as U+FFFD, which
    // the table of answers counts as no content, so such an entity cannot make an empty text look
    // answered.
    EXPECT_EQ(AnswerText::rendered("&#44032;&amp;&nbsp;&hearts;"), "가& \uFFFD\n");
}

// Rows that stop after the clean text take the default markers. A row that gives its own list
// replaces them entirely, and an empty list means that no marker ends the turn.
struct CleanCase {
    const char* name;
    std::string raw;
    std::string clean;
    // The markers of the model's turns; Qwen's and Gemma's when not given.
    std::vector<std::string> markers = {"<|im_start|>", "<|im_end|>", "<|endoftext|>", "<start_of_turn>",
                                        "<end_of_turn>"};
};

// Built once on the first call and shared, so that cleaning a text in one go and cleaning it as a
// stream are held to the same expectations.
const std::vector<CleanCase>& cleanCases() {
    // A removed think block takes the white space after it but not before it: in the middle row
    // the line break and space after the closing tag go, and the space after 앞 stays. A marker
    // ends the turn even inside open reasoning, so the 답 behind it is lost. The controls row
    // passes its length, 16, because of the NUL inside: five syllables would not fit, but four of
    // 3 bytes, NUL, 0x7F and the two bytes of U+0085 add up to it.
    static const std::vector<CleanCase> cases{
        {"plain", "안녕하세요", "안녕하세요"},
        {"colour kept as text", "\x1b[1;31m빨강\x1b[0m 글", "빨강 글"},
        {"erase and home", "\x1b[2J\x1b[H본문", "본문"},
        {"window title ended by BEL", "\x1b]0;제목\x07본문", "본문"},
        {"link ended by ST", "\x1b]8;;http://x\x1b\\링크\x1b]8;;\x1b\\", "링크"},
        {"character set", "\x1b(B글", "글"},
        {"two-byte escape",
         "\x1b"
         "7글\x1b"
         "8",
         "글"},
        {"C1 CSI",
         "\xC2\x9B"
         "31m글",
         "글"},
        {"C1 OSC ended by C1 ST",
         "\xC2\x9D"
         "0;t\xC2\x9C글",
         "글"},
        {"an escape before a letter beyond ASCII", "\x1b가", "가"},
        {"controls", std::string("가\0나\x7f다\xC2\x85라", 16), "가나다라"},
        {"tab and line breaks kept", "\t줄\r\n다음\n", "\t줄\r\n다음\n"},
        {"leading BOM", "\uFEFF안녕", "안녕"},
        {"a BOM inside stays", "가\uFEFF나", "가\uFEFF나"},
        {"think block", "<think>a</think>\n\n답", "답"},
        {"empty think block after spaces", "  <think></think>답", "답"},
        {"unclosed think block", "<think>열린 채", ""},
        {"other tag", "<thinking>는 다른 말", "<thinking>는 다른 말"},
        {"short lead", "<th", "<th"},
        {"a think block later in the text", "답 <think>x</think>", "답 "},
        {"a think block in the middle", "앞 <think>x</think>\n 뒤", "앞 뒤"},
        {"a think block left open later", "답 <think>끝나지 않은 생각", "답 "},
        {"invalid byte kept", "가\xFF나", "가\xFF나"},
        // The end of the model's turn.
        {"a run-on turn", "답입니다.<|im_end|>\n<|im_start|>user\n다음 질문", "답입니다."},
        {"only a marker", "<|im_end|>", ""},
        {"a marker first", "<|im_start|>assistant\n답", ""},
        {"Gemma's end", "답<end_of_turn>\n<start_of_turn>user", "답"},
        {"a marker inside reasoning", "<think>생각<|im_end|>답", ""},
        {"the start of a marker that is none", "<|im_e 아님", "<|im_e 아님"},
        {"a marker cut at the end", "답<|im_", "답<|im_"},
        {"a template's own marker", "Answer.</s>[INST] next", "Answer.", {"[INST]", "[/INST]", "</s>"}},
        {"no markers given", "답<|im_end|>", "답<|im_end|>", {}},
    };
    return cases;
}

// Reasoning whose opening tag the prompt held: what came before the closing tag was reasoning, which the
// text so far showed until the tag came.
const std::vector<CleanCase>& bareReasoningCases() {
    // Kept apart from the cases above because text already shown is taken back here. In the first
    // row a stream may show 생각한다. before the closing tag arrives, and the result is then 답, which
    // does not start with it. In the third row the whole block goes first, then the second closing
    // tag drops b, leaving c.
    static const std::vector<CleanCase> cases{
        {"reasoning then the answer", "생각한다.\n</think>\n\n답", "답"},
        {"reasoning alone", "생각만 한다\n</think>", ""},
        {"reasoning after a block", "<think>a</think>b</think>c", "c"},
        {"a BOM after reasoning", "생각</think>\uFEFF답", "답"},
    };
    return cases;
}

// The whole text in one call, which sets the results that the streaming tests below must reach
// piece by piece.
TEST(AnswerText, CleaningRemovesWhatNoReaderSees) {
    for (const auto& c : cleanCases())
        EXPECT_EQ(AnswerText::cleaned(c.raw, c.markers), c.clean) << c.name;
    for (const auto& c : bareReasoningCases())
        EXPECT_EQ(AnswerText::cleaned(c.raw, c.markers), c.clean) << c.name;
}

// However a stream cuts the text into pieces, the result is the same, and no partial text ever shows a
// piece of what is removed.
TEST(AnswerText, AStreamCutAnywhereCleansAsTheWhole) {
    for (const auto& c : cleanCases()) {
        // Cuts fall between bytes, not characters, so they also split Korean syllables, escape
        // sequences, tags and markers. A text of n bytes gives (n + 1)(n + 2) / 2 pairs of cuts,
        // 28 for 6 bytes, so long rows make this test slow.
        for (size_t first = 0; first <= c.raw.size(); ++first) {
            // Starting at the first cut lets the middle piece be empty, and cuts at either end
            // leave the outer pieces empty, so empty appends are covered too.
            for (size_t second = first; second <= c.raw.size(); ++second) {
                // A new cleaner for each pair of cuts, since it carries state such as an open
                // block or an ended turn from one append to the next.
                AnswerText::Cleaner cleaner(c.markers);
                std::vector<std::string> partials;
                for (auto piece :
                     {c.raw.substr(0, first), c.raw.substr(first, second - first), c.raw.substr(second)}) {
                    cleaner.append(piece);
                    // Taken after each piece, as a reader would see the text grow.
                    partials.push_back(cleaner.text());
                }
                // Settles what was still held back. For 답<|im_ the last partial may stop at 답,
                // because a marker could follow; only here is it certain that none does, and the
                // rest is given out as text.
                const std::string whole = cleaner.finish();
                // Fatal, so that one broken row stops the test instead of failing again at a great
                // many cuts.
                ASSERT_EQ(whole, c.clean) << c.name << " cut at " << first << ", " << second;
                // A partial must be the start of the final text. A stray ESC, half a tag or the
                // first bytes of a marker would break this, as would taking back text already
                // shown.
                for (const auto& partial : partials)
                    EXPECT_TRUE(whole.starts_with(partial)) << c.name << ": " << partial;
            }
        }
    }
}

TEST(AnswerText, AStreamCutAnywhereDropsBareReasoning) {
    for (const auto& c : bareReasoningCases()) {
        // One cut is enough here, and partials are not compared, since bare reasoning may show
        // until its closing tag arrives. The cut runs from 0 to the full size, so either piece can
        // be empty.
        for (size_t cut = 0; cut <= c.raw.size(); ++cut) {
            AnswerText::Cleaner cleaner(c.markers);
            cleaner.append(c.raw.substr(0, cut));
            cleaner.append(c.raw.substr(cut));
            EXPECT_EQ(cleaner.finish(), c.clean) << c.name << " cut at " << cut;
        }
    }
}

TEST(AnswerText, AMarkerEndsTheTurnForGood) {
    AnswerText::Cleaner cleaner({"<|im_end|>"});
    // Ends in the first half of the marker, which must be neither shown nor taken for the end yet.
    cleaner.append("답<|im_");
    EXPECT_FALSE(cleaner.turnEnded());
    EXPECT_EQ(cleaner.text(), "답");
    // The first five characters complete the marker. Only <|im_end|> was given, so the
    // <|im_start|> after it is dropped because the turn is over, not because it is a marker
    // itself.
    cleaner.append("end|>\n<|im_start|>user 더");
    EXPECT_TRUE(cleaner.turnEnded());
    // Text that arrives after the end changes nothing, in finish() as well.
    cleaner.append(" 그리고 더");
    EXPECT_EQ(cleaner.finish(), "답");
}

TEST(AnswerText, AReplacementStartsOver) {
    AnswerText::Cleaner cleaner;
    // Leaves a block open, which would swallow whatever is appended next.
    cleaner.append("<think>");
    // Forgets the open block along with the earlier text, and cleans the new text as a fresh
    // start: the escape sequence goes and 새 답 stays.
    cleaner.replace("\x1b[1m새 답");
    EXPECT_EQ(cleaner.finish(), "새 답");
}

} // namespace
