/*
 * Finds Hanja and Latin letters stuck to a Hangul syllable, words a warning about them and has the
 * affected sentences rewritten by a callback. The public functions repair the UTF-8 first and pass
 * the result to the helpers ending in OfValid, which decode without checking for errors.
 * rewriteMixed applies the same findings test to a sentence before the rewrite and to the answer
 * after it, so an answer is taken only when nothing is found in it.
 */
#include "VelCore/Checks/HanjaCheck.h"

#include <unicode/utf8.h>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"

namespace vel::HanjaCheck {
namespace {

constexpr std::string_view hanjaCheckName = "한자·영문 검사";

const quarn::Regex& latinGluedPattern() {
    // Only the one syllable before the letters belongs to the match: "말했OK" gives "했OK".
    static const quarn::Regex pattern("[가-힣][A-Za-z]+");
    return pattern;
}

const quarn::Regex& rewriteSentencePattern() {
    // A sentence ends after punctuation followed by white space, after a line break or at the end
    // of the text, so the point in "3.5" does not split. The white space belongs to the match,
    // which lets the matches join up to the full text again.
    static const quarn::Regex pattern(R"([^\n]*?(?:[.!?]+\s+|\n|\z))");
    return pattern;
}

bool isHanja(UChar32 c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool containsHanjaInValid(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (isHanja(c)) return true;
    }
    return false;
}

std::vector<std::string> hanjaWordsOfValid(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::string_view character : CheckText::characters(text)) {
        // A character counts as a whole when any code point in it is Hanja, so combining marks
        // stay with their base. "學校에 生" gives "學校" and "生".
        if (containsHanjaInValid(character)) {
            current += character;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before the next run.
            current.clear();
        }
    }
    // A run that reaches the end of the text has no later character to close it.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::vector<std::string> latinGluedOfValid(std::string_view text) {
    std::vector<std::string> words;
    for (const auto& match : CheckText::search(latinGluedPattern(), text, hanjaCheckName))
        words.emplace_back(match.range().in(text));
    return words;
}

std::vector<std::string> findingsOfValid(std::string_view text) {
    auto words = hanjaWordsOfValid(text);
    auto glued = latinGluedOfValid(text);
    words.insert(words.end(), std::make_move_iterator(glued.begin()), std::make_move_iterator(glued.end()));
    return words;
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t copied = 0;
    // The search resumes behind the replaced part, so inserted text is never searched again.
    // `from` must not be empty, or the same position would be found forever; rewriteMixed passes a
    // sentence with findings, which has at least one character.
    for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, copied)) {
        out.append(text.substr(copied, found - copied));
        out.append(to);
        copied = found + from.size();
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

bool containsHanja(std::string_view text) {
    return containsHanjaInValid(quarn::Unicode::repairUTF8(text));
}

std::vector<std::string> hanjaWords(std::string_view text) {
    // The result holds strings of its own, so it does not depend on the repaired text after the
    // return.
    return hanjaWordsOfValid(quarn::Unicode::repairUTF8(text));
}

std::vector<std::string> latinGlued(std::string_view text) {
    return latinGluedOfValid(quarn::Unicode::repairUTF8(text));
}

std::vector<std::string> findings(std::string_view text) {
    return findingsOfValid(quarn::Unicode::repairUTF8(text));
}

std::optional<std::string> opinionWarning(std::string_view text, std::string_view name) {
    const auto found = findings(text);
    if (found.empty()) return std::nullopt;
    std::string warning = quarn::Unicode::repairUTF8(name) + " 진단에 한자·영문 섞임: ";
    for (size_t index = 0; index < found.size(); ++index) {
        if (index > 0) warning += ", ";
        warning += found[index];
    }
    return warning;
}

std::string rewriteMixed(std::string_view input, const SentenceRewriter& rewrite) {
    // The match ranges are offsets into this repaired text and not into `input`, so everything
    // below cuts from `text`.
    const std::string text = quarn::Unicode::repairUTF8(input);
    const quarn::CancelToken token = quarn::CancelToken::current();
    std::string result;
    result.reserve(text.size());
    const auto found = CheckText::searchWithTimeOut(rewriteSentencePattern(), text, hanjaCheckName);
    for (const auto& match : found.matches) {
        const std::string_view sentence = match.range().in(text);
        // The pattern can also match nothing at the very end of the text.
        if (sentence.empty()) continue;
        const std::string trimmed = CheckText::trimmed(sentence);
        if (findingsOfValid(trimmed).empty()) {
            // The untrimmed sentence is copied, so spacing and line breaks stay exactly as they
            // were.
            result += sentence;
            continue;
        }
        // A stopped step must not come back as a finished opinion: no further rewrite is asked for.
        token.throwIfCancelled();
        std::string answer;
        try {
            answer = rewrite(trimmed);
        } catch (const quarn::CancellationError&) {
            // Caught apart from other failures, which would otherwise keep the sentence and go on.
            throw;
        } catch (...) {
            // The rewrite may have failed because the step was stopped.
            token.throwIfCancelled();
            result += sentence;
            continue;
        }
        // The answer is repaired before it is tested, since the findings helpers need valid UTF-8.
        const std::string rewritten = CheckText::trimmed(quarn::Unicode::repairUTF8(answer));
        if (rewritten.empty() || !findingsOfValid(rewritten).empty() || CheckText::hasLineBreak(rewritten)) {
            result += sentence;
            continue;
        }
        // Replacing just the trimmed part keeps the white space around it: "學校 간다. " with the
        // answer "학교 간다." becomes "학교 간다. ", and the next sentence stays separated.
        result += replacedAll(sentence, trimmed, rewritten);
    }
    // The sentences cover the text; after a time-out the rest stays as it was.
    if (found.timedOut)
        result += std::string_view(text).substr(found.matches.empty() ? 0 : found.matches.back().range().end);
    return result;
}

} // namespace vel::HanjaCheck
