#include "QuarnAI/Modules/TesseractFunctions.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "QuarnSupport/QuarnError.h"

// The OpenMP run-time call this module makes, declared here: the run-time is the one Tesseract was built
// with (GCC's libgomp), whose omp.h a clang build does not see.
extern "C" void omp_set_max_active_levels(int levels);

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
    // that hold far-apart pieces are split afterwards (TesseractReader.cpp).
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

template <typename Visit>
void forEach(tesseract::TessBaseAPI& engine, tesseract::PageIteratorLevel level, Visit visit) {
    std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
    if (!iterator) return;
    iterator->Begin();
    do {
        if (!iterator->Empty(level)) visit(*iterator);
    } while (iterator->Next(level));
}

std::vector<RecognizedWord> readWords(const GrayPage& page) {
    const EngineLease lease;
    auto& engine = *lease;
    engine.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    const int failed = engine.Recognize(nullptr);
    if (failed != 0) {
        engine.Clear();
        throw QuarnError("글자를 읽지 못했다");
    }

    std::vector<RecognizedWord> words;
    int line = -1;
    int paragraph = -1;
    forEach(engine, tesseract::RIL_WORD, [&](tesseract::ResultIterator& iterator) {
        if (iterator.IsAtBeginningOf(tesseract::RIL_PARA) || paragraph < 0) ++paragraph;
        if (iterator.IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line < 0) ++line;
        auto text = trimmedWord(takeText(iterator.GetUTF8Text(tesseract::RIL_WORD)));
        if (text.empty()) return;
        words.push_back({std::move(text), boxAt(iterator, tesseract::RIL_WORD),
                         std::clamp(iterator.Confidence(tesseract::RIL_WORD) / 100.0f, 0.0f, 1.0f), line,
                         paragraph});
    });
    engine.Clear();
    return words;
}

size_t idleEngines() {
    return enginePool().idleCount();
}

} // namespace

} // namespace quarn

extern "C" __attribute__((visibility("default"))) const void* quarn_tesseract_functions() {
    static const quarn::TesseractFunctions functions{quarn::readWords, quarn::idleEngines};
    return &functions;
}
