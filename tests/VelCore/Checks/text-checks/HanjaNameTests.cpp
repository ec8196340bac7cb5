/*
 * Exercises two repairs of Korean text: finding and rewriting Hanja or Latin letters mixed into
 * Korean words, and correcting a name whose last syllable came out wrong. Rewriting goes through a
 * callback, so each test sets the answer itself and counts how often it was asked for. A sentence
 * is sent if it has findings, and its answer is then accepted or dropped before the text is joined
 * again. Cancellation takes another route: through a task context installed for the current scope
 * and a token kept from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/TaskContext.h"
#include "VelCore/Checks/HanjaCheck.h"
#include "VelCore/Checks/NameCheck.h"

namespace {

using vel::HanjaCheck::findings;
using Texts = std::vector<std::string>;

TEST(HanjaCheck, Findings) {
    struct Case {
        std::string text;
        Texts expected;
    };
    // A run of Hanja is one finding, and a space ends it, so "上昇 中" gives two. Latin letters count
    // when they touch a Korean syllable, and the finding starts at that syllable: "정리했OK" gives
    // "했OK", while "정리 OK" gives nothing. Kana is ignored, and invalid bytes around a match are
    // left out of it.
    const std::vector<Case> cases{
        {"매출은 增加했다", {"增加"}},
        {"上昇 中", {"上昇", "中"}},
        {"정리했OK", {"했OK"}},
        {"정리 OK", {}},
        {"カナ", {}},
        {"확장 㐀 호환 豈", {"㐀", "豈"}},
        {"增加했OK", {"增加", "했OK"}},
        {"", {}},
        {"\xff增\xfe", {"增"}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(findings(test.text), test.expected) << test.text;
    EXPECT_TRUE(vel::HanjaCheck::containsHanja("豈"));
    EXPECT_FALSE(vel::HanjaCheck::containsHanja("カナ 가나"));
}

TEST(HanjaCheck, OpinionWarning) {
    EXPECT_EQ(vel::HanjaCheck::opinionWarning("매출은 增加했다. 정리했OK", "신중한 모델"),
              "신중한 모델 진단에 한자·영문 섞임: 增加, 했OK");
    EXPECT_EQ(vel::HanjaCheck::opinionWarning("매출이 늘었다", "신중한 모델"), std::nullopt);
}

TEST(HanjaCheck, RewriteInstructionIsTheDesignedText) {
    EXPECT_EQ(
        vel::HanjaCheck::rewriteInstruction,
        "다음 한국어 문장에 섞인 한자·중국어와 한국어 단어에 잘못 붙은 영문 글자를 뜻이 맞는 한국어(한글)로 "
        "바꿔 문장 하나만 다시 쓴다. 숫자·기호·마크다운은 그대로 둔다. 대괄호 표시는 [추정]만 쓴다. 설명 "
        "없이 "
        "다시 쓴 문장만 출력한다.");
}

TEST(HanjaCheck, RewriteSentenceBySentence) {
    // The double space, the line break with a space after it and the missing final full stop are
    // there to show that the gaps between sentences survive a rewrite.
    const std::string text = "매출은 增加했다.  비용은 그대로다.\n 利益도 上昇했다!\n끝";
    Texts asked;
    const auto rewritten = vel::HanjaCheck::rewriteMixed(text, [&](const std::string& sentence) {
        asked.push_back(sentence);
        // The blanks and the line break around this answer are trimmed off, so they do not add to
        // the original gap.
        if (sentence.starts_with("매출")) return std::string("  매출은 늘었다.\n");
        return std::string("이익도 올랐다!");
    });
    // The second and fourth sentences have no findings, so they are copied without a call.
    EXPECT_EQ(asked, (Texts{"매출은 增加했다.", "利益도 上昇했다!"}));
    EXPECT_EQ(rewritten, "매출은 늘었다.  비용은 그대로다.\n 이익도 올랐다!\n끝");
}

TEST(HanjaCheck, BadRewritesKeepTheSentence) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> rewriter;
    };
    // Each answer fails in its own way: Hanja is still in it, a line break remains inside it after
    // trimming, nothing is left after trimming, or the call throws. An ordinary exception costs
    // the rewrite of that sentence and does not reach the caller.
    const std::vector<Case> cases{
        {"still Hanja", [](const std::string&) { return std::string("매출은 增加했다"); }},
        {"two lines", [](const std::string&) { return std::string("매출은\n늘었다."); }},
        {"empty", [](const std::string&) { return std::string(" \n "); }},
        {"failing", [](const std::string&) -> std::string { throw std::runtime_error("모델 없음"); }},
    };
    const std::string text = "매출은 增加했다. 정리했OK";
    for (const auto& test : cases) {
        int calls = 0;
        const auto result = vel::HanjaCheck::rewriteMixed(text, [&](const std::string& sentence) {
            ++calls;
            return test.rewriter(sentence);
        });
        EXPECT_EQ(result, text) << test.name;
        // Both sentences have findings, so a bad answer to the first must not stop the second from
        // being asked.
        EXPECT_EQ(calls, 2) << test.name;
    }
}

// A stopped step gets its cancellation, not an opinion that looks finished.
TEST(HanjaCheck, CancellationIsNotSwallowed) {
    // All three sentences have findings, so a loop that ignored the stop would call the rewriter
    // three times.
    const std::string text = "매출은 增加했다. 利益도 上昇했다. 中";
    struct Case {
        const char* name;
        bool throwCancellation;
    };
    for (const auto& test :
         {Case{"rewriter fails after the stop", false}, Case{"rewriter throws it", true}}) {
        quarn::TaskContext context = quarn::TaskContext::forChild();
        // Taken before the context is moved into the scope. rewriteMixed gets no token as an
        // argument, so cancelling this copy has to be visible through the installed context.
        const quarn::CancelToken token = context.token;
        quarn::TaskContextScope scope(std::move(context));
        int calls = 0;
        EXPECT_THROW(vel::HanjaCheck::rewriteMixed(text,
                                                   [&](const std::string&) -> std::string {
                                                       ++calls;
                                                       token.cancel();
                                                       if (test.throwCancellation)
                                                           throw quarn::CancellationError();
                                                       // An ordinary error after the stop must come out as
                                                       // CancellationError; without the stop it would just
                                                       // keep the sentence, as in
                                                       // BadRewritesKeepTheSentence.
                                                       throw std::runtime_error("연결이 끊겼다");
                                                   }),
                     quarn::CancellationError)
            << test.name;
        EXPECT_EQ(calls, 1) << test.name;
    }
    // A rewrite that succeeds while the step is stopped is not followed by another call.
    quarn::TaskContext context = quarn::TaskContext::forChild();
    const quarn::CancelToken token = context.token;
    quarn::TaskContextScope scope(std::move(context));
    int calls = 0;
    EXPECT_THROW(vel::HanjaCheck::rewriteMixed(text,
                                               [&](const std::string&) {
                                                   ++calls;
                                                   token.cancel();
                                                   return std::string("매출은 늘었다.");
                                               }),
                 quarn::CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST(HanjaCheck, TextsWithoutFindingsAreNeverSent) {
    int calls = 0;
    // Returns the sentence unchanged, so the texts alone would not reveal a needless call; the
    // counter does.
    const auto counting = [&](const std::string& sentence) {
        ++calls;
        return sentence;
    };
    EXPECT_EQ(vel::HanjaCheck::rewriteMixed("", counting), "");
    EXPECT_EQ(vel::HanjaCheck::rewriteMixed("정리 OK.\n\n끝", counting), "정리 OK.\n\n끝");
    EXPECT_EQ(calls, 0);
}

TEST(NameCheck, FinalJamo) {
    // The three numbers are the zero-based indexes of the initial consonant, the vowel and the
    // final consonant, where a final of 0 means there is none. The last precomposed syllable, "힣",
    // gives the highest of each: 18, 20 and 27.
    EXPECT_EQ(vel::NameCheck::finalJamo("각"), (vel::Jamo{0, 0, 1}));
    EXPECT_EQ(vel::NameCheck::finalJamo("가"), (vel::Jamo{0, 0, 0}));
    EXPECT_EQ(vel::NameCheck::finalJamo("힣"), (vel::Jamo{18, 20, 27}));
    // Anything but exactly one precomposed syllable gives no value: a Latin letter, two syllables,
    // separate jamo, empty text or a broken byte.
    for (const char* none : {"A", "가각", "\u1100\u1161", "", "\xff"})
        EXPECT_EQ(vel::NameCheck::finalJamo(none), std::nullopt) << none;
}

TEST(NameCheck, Fix) {
    struct Case {
        std::string text;
        std::string name;
        std::string fixed;
        // The wrong spellings as they stood in the text, not their replacements.
        Texts fixes;
        // Counts names that were already right: "김하느 씨와 김하늘 씨" has one fix and one exact name.
        int exact;
    };
    // In the fixed cases the last syllable differs from the name's in one jamo: the vowel in 도/다,
    // the initial in 바/다, the final in 느/늘. "홍" differs from "다" in all three and stays, and "가바도"
    // stays because its middle syllable is different too.
    const std::vector<Case> cases{
        {"가나도 님", "가나다", "가나다 님", {"가나도"}, 0},
        {"가나바", "가나다", "가나다", {"가나바"}, 0},
        {"가나홍", "가나다", "가나홍", {}, 0},
        {"가나A", "가나다", "가나A", {}, 0},
        {"가바도", "가나다", "가바도", {}, 0},
        {"가나다 가나다", "가나다", "가나다 가나다", {}, 2},
        {"김하느 씨와 김하늘 씨", "김하늘", "김하늘 씨와 김하늘 씨", {"김하느"}, 1},
        // Two-character names are never fixed or counted.
        {"가다 가나", "가나", "가다 가나", {}, 0},
        // Decomposed Hangul has no jamo, so nothing is fixed; it still reads as the name.
        {"\u1100\u1161\u1102\u1161\u1103\u1169", "가나다", "\u1100\u1161\u1102\u1161\u1103\u1169", {}, 0},
        {"\u1100\u1161\u1102\u1161\u1103\u1161", "가나다", "\u1100\u1161\u1102\u1161\u1103\u1161", {}, 1},
        {"", "가나다", "", {}, 0},
    };
    for (const auto& test : cases) {
        const auto result = vel::NameCheck::fix(test.text, test.name);
        EXPECT_EQ(result.text, test.fixed) << test.text;
        EXPECT_EQ(result.fixes, test.fixes) << test.text;
        EXPECT_EQ(result.exact, test.exact) << test.text;
    }
}

} // namespace
