#include "QuarnAI/Recognition/TesseractReader.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

std::string takeText(char* text) {
    std::unique_ptr<char, TextDeleter> owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

std::string trimmedWord(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::unique_ptr<tesseract::TessBaseAPI> startedEngine() {
    // Some of the settings below are Tesseract's process-wide parameters: engines start one at a time.
    static std::mutex starting;
    std::lock_guard lock(starting);
    auto created = std::make_unique<tesseract::TessBaseAPI>();
    // Language correction stays off: the word lists would "correct" amounts, codes and names. These two
    // can only be set while the engine starts.
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values{"0", "0"};
    if (created->Init(nullptr, "kor+eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        throw QuarnError("문자 인식 데이터(kor, eng)를 읽지 못했다");
    // Tesseract's notes (estimated resolution and the like) would otherwise land on standard error. The
    // setting is process-wide and read by recognitions running on other engines, so only the first engine
    // writes it.
    static bool quiet = false;
    if (!quiet) {
        created->SetVariable("debug_file", "/dev/null");
        quiet = true;
    }
    // Documents here run across; vertical Korean is not looked for.
    created->SetVariable("textord_tabfind_vertical_text", "0");
    // Pages are read as one column of lines. Tesseract's column finder takes the aligned first syllables of
    // left-aligned Korean lines for a column of their own and reads them apart from their lines; lines
    // that hold far-apart pieces are split afterwards (appendLines).
    created->SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
    return created;
}

// Engines are slow to start and not safe to share, so one that has finished a page waits here for the next
// recognition on any thread: the engine a warm-up started is the one a later page gets. There are never
// more engines than recognitions that ran at the same time.
class EnginePool {
  public:
    std::unique_ptr<tesseract::TessBaseAPI> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        return startedEngine();
    }

    void giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }

    size_t idleCount() const {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
};

// Never destroyed: a thread may still be reading a page while the program ends.
EnginePool& enginePool() {
    static auto* pool = new EnginePool;
    return *pool;
}

// An engine for one recognition on this thread, back in the pool (cleared) when the recognition ends.
class EngineLease {
  public:
    EngineLease() {
        // One recognition per thread: OpenMP's helper threads spin while they wait and, on a busy machine
        // or beside other recognitions, make a page ten times slower. Tesseract asks for its thread count in
        // the code, so the count cannot be lowered; no active parallel level at all runs every region on
        // this thread. The setting belongs to the calling thread, so each thread makes it once. Callers get
        // parallelism from several threads.
        thread_local const bool serial = [] {
            omp_set_max_active_levels(0);
            return true;
        }();
        (void)serial;
        engine_ = enginePool().take();
    }
    ~EngineLease() {
        engine_->Clear();
        enginePool().giveBack(std::move(engine_));
    }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    tesseract::TessBaseAPI& operator*() const { return *engine_; }

  private:
    std::unique_ptr<tesseract::TessBaseAPI> engine_;
};

PixelBox boxAt(const tesseract::ResultIterator& iterator, tesseract::PageIteratorLevel level) {
    PixelBox box;
    iterator.BoundingBox(level, &box.left, &box.top, &box.right, &box.bottom);
    return box;
}

// Tesseract's line runs across the whole page; a gap wider than this many line heights (a form's label
// and value far apart, two columns) starts a line of its own, as a reader sees it.
constexpr double lineBreakingGap = 2.5;
constexpr double syllableGap = 1.0 / 3;

bool isHangul(char32_t point) {
    return (point >= 0xac00 && point <= 0xd7a3) || (point >= 0x1100 && point <= 0x11ff) ||
           (point >= 0x3130 && point <= 0x318f);
}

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
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
        --at;
    return decodeAt(text, at);
}

int medianHeight(const std::vector<const RecognizedWord*>& words) {
    std::vector<int> heights;
    for (const auto* word : words)
        heights.push_back(word->box.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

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
    const int height = std::max(1, medianHeight(words));
    std::vector<const RecognizedWord*> part{words.front()};
    for (size_t index = 1; index < words.size(); ++index) {
        if (words[index]->box.left - words[index - 1]->box.right > lineBreakingGap * height) {
            appendLine(part, page, lines);
            part.clear();
        }
        part.push_back(words[index]);
    }
    appendLine(part, page, lines);
}

template <typename Visit>
void forEach(tesseract::TessBaseAPI& engine, tesseract::PageIteratorLevel level, Visit visit) {
    std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
    if (!iterator) return;
    iterator->Begin();
    do {
        if (!iterator->Empty(level)) visit(*iterator);
    } while (iterator->Next(level));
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
        if (!(sameLine && syllables && word.box.left - previous.box.right < joiningGap)) text += ' ';
        text += word.text;
    }
    return text;
}

TextPass readText(const GrayPage& page) {
    TextPass pass;
    if (page.width < 1 || page.height < 1) return pass;
    const EngineLease lease;
    auto& engine = *lease;
    engine.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    const int failed = engine.Recognize(nullptr);
    if (failed != 0) {
        engine.Clear();
        throw QuarnError("글자를 읽지 못했다");
    }

    int line = -1;
    int paragraph = -1;
    forEach(engine, tesseract::RIL_WORD, [&](tesseract::ResultIterator& iterator) {
        if (iterator.IsAtBeginningOf(tesseract::RIL_PARA) || paragraph < 0) ++paragraph;
        if (iterator.IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line < 0) ++line;
        auto text = trimmedWord(takeText(iterator.GetUTF8Text(tesseract::RIL_WORD)));
        if (text.empty()) return;
        pass.words.push_back({std::move(text), boxAt(iterator, tesseract::RIL_WORD),
                              std::clamp(iterator.Confidence(tesseract::RIL_WORD) / 100.0f, 0.0f, 1.0f), line,
                              paragraph});
    });
    std::vector<const RecognizedWord*> lineWords;
    for (const auto& word : pass.words) {
        if (!lineWords.empty() && lineWords.back()->line != word.line) {
            appendLines(lineWords, page, pass.lines);
            lineWords.clear();
        }
        lineWords.push_back(&word);
    }
    appendLines(lineWords, page, pass.lines);
    engine.Clear();

    std::vector<const RecognizedWord*> paragraphLine;
    std::string paragraphText;
    auto endParagraphLine = [&] {
        if (paragraphLine.empty()) return;
        if (!paragraphText.empty()) paragraphText += '\n';
        paragraphText += joinedWords(paragraphLine);
        paragraphLine.clear();
    };
    for (const auto& word : pass.words) {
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
    engine.Clear();
    return pass;
}

size_t idleTextEngines() {
    return enginePool().idleCount();
}

} // namespace quarn
