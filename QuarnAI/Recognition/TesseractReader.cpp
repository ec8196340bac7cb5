/*
 * Reads a page's words through the Tesseract module and groups them twice by the numbers each word
 * carries: into lines with a box and a mean confidence, and into paragraph texts. Both groupings
 * rely on the words of a line or paragraph standing next to each other. They hold pointers into
 * the pass's word list, which must not change while they run. The spacing between words is decided
 * in one place, joinedWords, for both.
 */
#include "QuarnAI/Recognition/TesseractReader.h"

#include <algorithm>

#include "QuarnAI/Modules/TesseractFunctions.h"
#include "QuarnSupport/OwnModule.h"

namespace quarn {

namespace {

// Tesseract's line runs across the whole page; a gap wider than this many line heights (a form's label
// and value far apart, two columns) starts a line of its own, as a reader sees it.
constexpr double lineBreakingGap = 2.5;
// As a share of the median word height.
constexpr double syllableGap = 1.0 / 3;

// Precomposed syllables, conjoining jamo and compatibility jamo.
bool isHangul(char32_t point) {
    return (point >= 0xac00 && point <= 0xd7a3) || (point >= 0x1100 && point <= 0x11ff) ||
           (point >= 0x3130 && point <= 0x318f);
}

// `at` must lie inside the text, on the first byte of a UTF-8 character. That byte gives the
// length, and the mask keeps its payload bits: EA B0 80 has length 3, so 0xEA & 0x0f = 0xA, and
// two more groups of six bits make 0xAC00. A sequence cut off by the end of the text yields the
// bits read so far.
char32_t decodeAt(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (int index = 1; index < length && at + index < text.size(); ++index)
        point = (point << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3f);
    return point;
}

char32_t firstCharacter(const std::string& text) {
    return text.empty() ? 0 : decodeAt(text, 0);
}

char32_t lastCharacter(const std::string& text) {
    if (text.empty()) return 0;
    size_t at = text.size() - 1;
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character; the
    // test for 0 comes first so that the unsigned index cannot wrap.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
        --at;
    return decodeAt(text, at);
}

// Needs at least one word. For an even count it takes the upper middle: heights 10 and 20 give 20.
int medianHeight(const std::vector<const RecognizedWord*>& words) {
    std::vector<int> heights;
    for (const auto* word : words)
        heights.push_back(word->box.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

// Needs at least one word, for front() and for the division. Each word weighs the same in the
// confidence, however long it is.
void appendLine(const std::vector<const RecognizedWord*>& words, const GrayPage& page,
                std::vector<OCRLine>& lines) {
    PixelBox box = words.front()->box;
    float confidence = 0;
    for (const auto* word : words) {
        box = box.united(word->box);
        confidence += word->confidence;
    }
    lines.push_back(
        {joinedWords(words),
         NormalizedRect::ofPixels(box.left, box.top, box.right, box.bottom, page.width, page.height),
         confidence / static_cast<float>(words.size())});
}

// The words of one Tesseract line, in its order, as one or more lines.
void appendLines(const std::vector<const RecognizedWord*>& words, const GrayPage& page,
                 std::vector<OCRLine>& lines) {
    if (words.empty()) return;
    // At least 1, so that with boxes of zero height not every positive gap breaks the line.
    const int height = std::max(1, medianHeight(words));
    std::vector<const RecognizedWord*> part{words.front()};
    for (size_t index = 1; index < words.size(); ++index) {
        // With a height of 20, a gap of 51 pixels starts a new line and one of 50 does not. The
        // height is the whole line's median, so every gap is held to the same measure.
        if (words[index]->box.left - words[index - 1]->box.right > lineBreakingGap * height) {
            appendLine(part, page, lines);
            part.clear();
        }
        part.push_back(words[index]);
    }
    appendLine(part, page, lines);
}

} // namespace

std::string joinedWords(const std::vector<const RecognizedWord*>& words) {
    if (words.empty()) return {};
    const double joiningGap = syllableGap * medianHeight(words);
    std::string text = words.front()->text;
    for (size_t index = 1; index < words.size(); ++index) {
        const auto& previous = *words[index - 1];
        const auto& word = *words[index];
        const bool sameLine = previous.line == word.line;
        const bool syllables = isHangul(lastCharacter(previous.text)) && isHangul(firstCharacter(word.text));
        // With a median height of 30 the limit is 10 pixels: two Hangul words 9 apart are joined,
        // 12 apart they get a space. Overlapping boxes have a negative gap and are joined too.
        if (!(sameLine && syllables && word.box.left - previous.box.right < joiningGap)) text += ' ';
        text += word.text;
    }
    return text;
}

TextPass readText(const GrayPage& page) {
    TextPass pass;
    if (page.width < 1 || page.height < 1) return pass;
    pass.words = OwnModule::loaded<TesseractFunctions>().readWords(page);
    std::vector<const RecognizedWord*> lineWords;
    for (const auto& word : pass.words) {
        if (!lineWords.empty() && lineWords.back()->line != word.line) {
            appendLines(lineWords, page, pass.lines);
            lineWords.clear();
        }
        lineWords.push_back(&word);
    }
    // The loop hands over a line only when the next one begins, so the last is still waiting here;
    // on a page without words the list is empty and nothing is added.
    appendLines(lineWords, page, pass.lines);

    std::vector<const RecognizedWord*> paragraphLine;
    std::string paragraphText;
    // Moves the waiting words into the paragraph text as one row. Here a row is the whole
    // Tesseract line, not split at wide gaps as in `lines`.
    auto endParagraphLine = [&] {
        if (paragraphLine.empty()) return;
        if (!paragraphText.empty()) paragraphText += '\n';
        paragraphText += joinedWords(paragraphLine);
        paragraphLine.clear();
    };
    for (const auto& word : pass.words) {
        // Tested before the line change, because the waiting row still belongs to the old
        // paragraph and must be in its text before that is moved out. The row is empty afterwards,
        // so the line test below does not fire again.
        if (!paragraphLine.empty() && paragraphLine.back()->paragraph != word.paragraph) {
            endParagraphLine();
            pass.paragraphs.push_back(std::move(paragraphText));
            paragraphText.clear();
        }
        if (!paragraphLine.empty() && paragraphLine.back()->line != word.line) endParagraphLine();
        paragraphLine.push_back(&word);
    }
    endParagraphLine();
    if (!paragraphText.empty()) pass.paragraphs.push_back(std::move(paragraphText));
    return pass;
}

size_t idleTextEngines() {
    return OwnModule::loaded<TesseractFunctions>().idleEngines();
}

} // namespace quarn
