/*
 * Checks the prompt sentence that asks for the body alone, and the stripping of a chatty opening
 * when a model adds one anyway. strip examines the first paragraph, up to a blank line, and drops
 * it if it is short enough and holds a marker phrase or a greeting with self-introduction.
 * Otherwise the answer is only trimmed.
 */
#include <gtest/gtest.h>

#include <string>

#include "QuarnAI/Engines/Preamble.h"

using namespace quarn;

namespace {

std::string repeatedText(const std::string& piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index)
        text += piece;
    return text;
}

TEST(Preamble, BodyOnlyText) {
    EXPECT_EQ(Preamble::bodyOnly, " 인사·자기소개·작성 설명 없이 본문만 쓴다.");
    // Counts UTF-8 bytes, not characters: 17 Hangul syllables at 3, two middle dots at 2, five
    // spaces and a full stop make 61.
    EXPECT_EQ(Preamble::bodyOnly.size(), 61u);
}

TEST(Preamble, Strip) {
    // A head that contains the marker and is exactly `length` characters long.
    auto headOf = [](int length) { return "요청하신" + repeatedText("가", length - 4); };
    struct Case {
        const char* what;
        std::string answer;
        std::string expected;
    };
    // The limit counts characters: headOf(200) is the four-syllable marker plus 196 more, already
    // 600 bytes, and is still removed.
    const Case cases[] = {
        {"one paragraph is only trimmed", "  \n 본문 한 단락\u3000\n ", "본문 한 단락"},
        {"request marker", "요청하신 안내문을 작성했어요.\n\n  본문입니다.\n둘째 줄 \n",
         "본문입니다.\n둘째 줄"},
        {"each marker", "포스터 문구를 만들어 보았습니다\n\n본문", "본문"},
        {"greeting with self-introduction", "안녕하세요, 저는 도우미입니다.\n\n본문", "본문"},
        {"greeting in another polite form stays", " 안녕하세요, 저는 도우미예요.\n\n본문 ",
         "안녕하세요, 저는 도우미예요.\n\n본문"},
        {"greeting without 저는 stays", "안녕하세요, 반갑습니다.\n\n본문", "안녕하세요, 반갑습니다.\n\n본문"},
        {"head of 200 characters is removed", headOf(200) + "\n\n본문", "본문"},
        {"head of 201 characters stays", headOf(201) + "\n\n본문", headOf(201) + "\n\n본문"},
        {"only the first paragraph is examined", "첫 단락\n\n정리해 보았습니다\n\n본문",
         "첫 단락\n\n정리해 보았습니다\n\n본문"},
        {"CRLF pairs do not split", "요청하신 글입니다\r\n\r\n본문", "요청하신 글입니다\r\n\r\n본문"},
        {"empty", " \n ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Preamble::strip(c.answer), c.expected) << c.what;
}

TEST(Preamble, EveryMarkerCounts) {
    for (const char* marker :
         {"요청하신", "작성해 보았", "작성했습니다", "써 보았", "만들어 보았", "정리해 보았"}) {
        EXPECT_EQ(Preamble::strip(std::string("머리말 ") + marker + "\n\n본문"), "본문") << marker;
    }
}

} // namespace
