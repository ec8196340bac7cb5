// What counts as an answer: the text a person reads once what no reader sees is gone, held to content (a
// letter, a number or a symbol) and, where content is promised, to more than a placeholder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnAI/Engines/AnswerText.h"

using namespace quarn;

namespace {

std::string times(const std::string& text, int count) {
    std::string out;
    for (int index = 0; index < count; ++index)
        out += text;
    return out;
}

enum class Verdict { whole, placeholder, nothing };

struct ContentCase {
    const char* name;
    std::string text;
    Verdict verdict;
};

TEST(AnswerText, AnAnswerCountsByWhatItHolds) {
    const std::string controls = std::string("\0\x01\x07\x1b[2J", 7);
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
        // Content, but a word for nothing.
        {"null", "null", Verdict::placeholder},
        {"None", "None", Verdict::placeholder},
        {"N/A", "N/A", Verdict::placeholder},
        {"n/a with a stop", " n/a. ", Verdict::placeholder},
        {"없음", "없음", Verdict::placeholder},
        {"해당 없음", "해당 없음", Verdict::placeholder},
        {"해당없음 in brackets", "(해당없음)", Verdict::placeholder},
        {"모름", "모름", Verdict::placeholder},
        {"quoted null", "\"null\"", Verdict::placeholder},
        {"placeholder among fillers", "\u3164없음\u3164", Verdict::placeholder},
        // Answers.
        {"zero", "0", Verdict::whole},
        {"thumbs up", "👍", Verdict::whole},
        {"yes", "예", Verdict::whole},
        {"won sign", "₩", Verdict::whole},
        {"circled number", "①", Verdict::whole},
        {"led by a BOM", "\uFEFF안녕하세요", Verdict::whole},
        {"an ideographic indent", "\u3000들여 쓴 답", Verdict::whole},
        {"CRLF lines", "첫 줄\r\n둘째 줄\r\n", Verdict::whole},
        {"after a think block", "<think>생각</think>\n\n답입니다", Verdict::whole},
        {"a placeholder word inside a sentence", "없음이 아니라 세 건 있음", Verdict::whole},
        {"N/A as a term", "N/A 항목은 세 개입니다", Verdict::whole},
        {"coloured text", "\x1b[1;31m경고\x1b[0m", Verdict::whole},
        {"a mark then a letter", "- 가", Verdict::whole},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerText::hasContent(c.text), c.verdict != Verdict::nothing) << c.name;
        EXPECT_EQ(AnswerText::isPlaceholder(c.text), c.verdict == Verdict::placeholder) << c.name;
        EXPECT_EQ(AnswerText::isWhole(c.text), c.verdict == Verdict::whole) << c.name;
    }
}

struct CleanCase {
    const char* name;
    std::string raw;
    std::string clean;
};

const std::vector<CleanCase>& cleanCases() {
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
        {"think later in the text", "답 <think>x</think>", "답 <think>x</think>"},
        {"invalid byte kept", "가\xFF나", "가\xFF나"},
    };
    return cases;
}

TEST(AnswerText, CleaningRemovesWhatNoReaderSees) {
    for (const auto& c : cleanCases())
        EXPECT_EQ(AnswerText::cleaned(c.raw), c.clean) << c.name;
}

// However a stream cuts the text into pieces, the result is the same, and no partial text ever shows a
// piece of what is removed.
TEST(AnswerText, AStreamCutAnywhereCleansAsTheWhole) {
    for (const auto& c : cleanCases()) {
        for (size_t first = 0; first <= c.raw.size(); ++first) {
            for (size_t second = first; second <= c.raw.size(); ++second) {
                AnswerText::Cleaner cleaner;
                std::vector<std::string> partials;
                for (auto piece :
                     {c.raw.substr(0, first), c.raw.substr(first, second - first), c.raw.substr(second)}) {
                    cleaner.append(piece);
                    partials.push_back(cleaner.text());
                }
                const std::string whole = cleaner.finish();
                ASSERT_EQ(whole, c.clean) << c.name << " cut at " << first << ", " << second;
                for (const auto& partial : partials)
                    EXPECT_TRUE(whole.starts_with(partial)) << c.name << ": " << partial;
            }
        }
    }
}

TEST(AnswerText, AReplacementStartsOver) {
    AnswerText::Cleaner cleaner;
    cleaner.append("<think>");
    cleaner.replace("\x1b[1m새 답");
    EXPECT_EQ(cleaner.finish(), "새 답");
}

} // namespace
