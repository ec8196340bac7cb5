#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Hanja, Chinese words and Latin letters glued to a Hangul syllable in generated Korean text, the
// presenter's warning about them and the sentence-by-sentence rewrite. Invalid UTF-8 is read repaired.
namespace HanjaCheck {

// The system text of the request that rewrites one sentence.
inline constexpr std::string_view rewriteInstruction =
    "다음 한국어 문장에 섞인 한자·중국어와 한국어 단어에 잘못 붙은 영문 글자를 뜻이 맞는 한국어(한글)로 바꿔 "
    "문장 하나만 다시 쓴다. 숫자·기호·마크다운은 그대로 둔다. 대괄호 표시는 [추정]만 쓴다. 설명 없이 다시 쓴 "
    "문장만 출력한다.";

// True when a scalar lies in CJK Unified Ideographs, Extension A or the Compatibility Ideographs.
bool containsHanja(std::string_view text);
// The runs of characters holding Hanja, in text order.
std::vector<std::string> hanjaWords(std::string_view text);
// A Hangul syllable followed by Latin letters ("했OK"), in text order.
std::vector<std::string> latinGlued(std::string_view text);
// The Hanja words followed by the Latin-glued words.
std::vector<std::string> findings(std::string_view text);
// "<name> 진단에 한자·영문 섞임: <findings>", or nothing when the opinion has none.
std::optional<std::string> opinionWarning(std::string_view text, std::string_view name);

// Rewrites one sentence; it blocks, and fails by throwing.
using SentenceRewriter = std::function<std::string(const std::string& sentence)>;
// The text with each sentence that has findings replaced by its rewrite, one sentence at a time in text
// order, on the calling worker task. A rewrite that fails, is empty, still has findings or spans lines
// leaves its sentence as it was. Cancellation of the current task is not swallowed: the token is checked
// before every rewrite and a cancelled rewrite throws CancellationError.
std::string rewriteMixed(std::string_view text, const SentenceRewriter& rewrite);

} // namespace HanjaCheck
} // namespace vel
