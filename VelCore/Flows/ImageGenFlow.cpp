/*
 * Runs an image demo in steps: step 0 clears the results, step 1 has a text engine write a picture
 * prompt, writes poster copy if needed and draws the pictures, and step 2 puts the chosen picture
 * and the copy on a poster. When the first text engine refuses, a second one with another id takes
 * over. Results sit in observable fields bound to the run's queue, and the status, note and
 * verdict methods are derived from them. The posted fields keep what the last poster was made
 * from, which is how a stale poster is recognised.
 */
#include "VelCore/Flows/ImageGenFlow.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Drawing/PosterRenderer.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Graphemes.h"

namespace vel {

namespace {

// The scalar at `index` and the index after it; malformed bytes read as U+FFFD.
UChar32 imageGenScalarAt(std::string_view text, int32_t& index) {
    // The macro moves `index` past at least one byte even when the bytes are malformed, so a
    // caller's loop ends. On entry `index` must be below the text's size.
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), scalar);
    return scalar < 0 ? 0xFFFD : scalar;
}

// Strips scalars that `drop` accepts from both ends of the text.
template <typename Drop> std::string imageGenTrimmedBy(std::string_view text, Drop drop) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU's macros work with int32_t offsets, hence the cap on the length.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 scalar = 0;
        U8_NEXT(bytes, next, length, scalar);
        // Malformed bytes stop the trim and stay in the result, since there is no scalar to ask
        // `drop` about.
        if (scalar < 0 || !drop(scalar)) break;
        begin = next;
    }
    int32_t end = length;
    // Stopping at `begin` keeps the two passes from crossing: a text made only of dropped scalars
    // gives an empty string. For `"a"` with quotes dropped, begin ends at 1 and end at 2, which
    // leaves `a`.
    while (end > begin) {
        int32_t previous = end;
        UChar32 scalar = 0;
        U8_PREV(bytes, 0, previous, scalar);
        if (scalar < 0 || !drop(scalar)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool isDoubleQuote(UChar32 scalar) {
    return scalar == U'"' || scalar == U'“' || scalar == U'”';
}

// The maximal runs of numeric characters (digits, and characters such as ½ or Ⅻ).
std::vector<std::string> numberRuns(std::string_view text) {
    // Runs are kept as text, not as values, and other characters split them: "3,000원 12개" gives
    // "3", "000" and "12".
    std::vector<std::string> runs;
    std::string current;
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        const UChar32 scalar = imageGenScalarAt(text, index);
        if (u_getNumericValue(scalar) != U_NO_NUMERIC_VALUE) {
            current.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next run
            // starts.
            current.clear();
        }
    }
    // A run that reaches the end of the text has no following character to close it.
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

// True when the text names an amount of money: digits, then perhaps spaces, commas and units (십 백 천 만
// 억), then "원". A "원" in a word ("원두", "공원") is no price.
bool holdsWonAmount(std::string_view text) {
    constexpr std::string_view won = "원";
    // Each "원" is checked by walking back from it over spaces, commas and units until something
    // else appears. In "3만 5천 원" the walk passes the space and "천" and stops at the digit 5, so
    // this is a price. In "공원" it stops at once at "공", which is no digit.
    for (size_t at = text.find(won); at != std::string_view::npos; at = text.find(won, at + won.size())) {
        size_t before = at;
        while (before > 0) {
            if (text[before - 1] == ' ' || text[before - 1] == ',') {
                --before;
                continue;
            }
            bool unit = false;
            for (std::string_view part : {"십", "백", "천", "만", "억"}) {
                // Whole UTF-8 units are compared and skipped, so `before` stays on a character
                // boundary.
                if (before >= part.size() && text.substr(before - part.size(), part.size()) == part) {
                    before -= part.size();
                    unit = true;
                    break;
                }
            }
            if (!unit) break;
        }
        // At least one ASCII digit must stand before the units: "천 원" alone does not count as an
        // amount.
        if (before > 0 && text[before - 1] >= '0' && text[before - 1] <= '9') return true;
    }
    return false;
}

// "…다" becomes "…고", so that two failures read as one sentence.
std::string joinedClause(std::string message) {
    // The syllable is matched as its UTF-8 bytes at the end of the message: "거절했다" becomes "거절했고".
    // A message with another ending, a final period included, is returned unchanged.
    static const std::string ending = "다";
    if (message.size() >= ending.size() &&
        message.compare(message.size() - ending.size(), ending.size(), ending) == 0)
        message.replace(message.size() - ending.size(), ending.size(), "고");
    return message;
}

// Rethrowing is the way to look at the type behind an exception_ptr. Errors other than QuarnError
// count as no refusal, so they are not handed to the second engine.
bool isRefusalError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const quarn::QuarnError& failure) {
        return failure.isRefusal;
    } catch (...) {
        return false;
    }
}

// Takes the bare message of a QuarnError, so that joinedClause can work on its ending; other
// errors go through the general description.
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const quarn::QuarnError& failure) {
        return failure.message;
    } catch (...) {
        return quarn::QuarnError::describe(error);
    }
}

} // namespace

// The base is built first, so state() already exists when the fields below take its queue.
// `config` has been moved from, which is why request_ reads config_; config_ must therefore be
// declared before request_ in the class. With no presets the request starts empty.
ImageGenRun::ImageGenRun(const Scenario& scenario, ImageGenConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      creator_(quarn::ImageCreatorBackend::system()),
      request_(config_.presets.empty() ? std::string() : config_.presets.front().prompt, state().queue()),
      prompt_(std::string(), state().queue()), promptNote_(std::string(), state().queue()),
      images_({}, state().queue()), chosen_(0, state().queue()), poster_(std::nullopt, state().queue()),
      copy_(std::nullopt, state().queue()), copyNote_(std::string(), state().queue()),
      postedCopy_(std::nullopt, state().queue()), posterVersion_(0, state().queue()),
      postedPicture_(std::nullopt, state().queue()), progress_(std::nullopt, state().queue()),
      drawing_(std::nullopt, state().queue()), usesPlayground_(false, state().queue()),
      engineName_(std::string(), state().queue()) {}

void ImageGenRun::setRequest(std::string text) {
    request_.setIfChanged(std::move(text));
}

// The index is not checked here; perform and renderPoster compare it with the picture list when
// they use it.
void ImageGenRun::setChosen(int index) {
    chosen_.setIfChanged(index);
}

// An edit replaces copy that exists but does not create any. Before copy has been written the call
// changes nothing, so step 1 still sees an empty field and writes it.
void ImageGenRun::setCopy(Poster copy) {
    copy_.update([&copy](std::optional<Poster>& current) {
        if (current) *current = std::move(copy);
    });
}

// A null backend is ignored because the drawing code dereferences creator_.
void ImageGenRun::setImageCreator(std::shared_ptr<const quarn::ImageCreatorBackend> backend) {
    if (backend) creator_ = std::move(backend);
}

// Emptying copy_ makes the next drawing step write new copy. The request, the chosen index and the
// poster version are left as they are.
void ImageGenRun::clearResults() {
    images_.setIfChanged({});
    poster_.setIfChanged(std::nullopt);
    prompt_.setIfChanged(std::string());
    promptNote_.setIfChanged(std::string());
    copy_.setIfChanged(std::nullopt);
    copyNote_.setIfChanged(std::string());
    postedCopy_.setIfChanged(std::nullopt);
    postedPicture_.setIfChanged(std::nullopt);
}

// Callers rely on the order: the engine asked first, then the one that steps in after a refusal.
// The vector shares ownership, so the engines stay alive while a caller uses references to them.
std::vector<std::shared_ptr<const quarn::TextEngine>>
ImageGenRun::writingEngines(const quarn::TextRequest& request) const {
    if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
    return {context_.hub->engine(EngineRole::fast, request), context_.hub->mainLocalEngine()};
}

void ImageGenRun::perform(int step) {
    switch (step) {
    case 0:
        clearResults();
        return;
    case 1: {
        // Old pictures and the poster go before anything that can throw, so a failed run does not
        // show them as its own.
        images_.setIfChanged({});
        poster_.setIfChanged(std::nullopt);
        chosen_.setIfChanged(0);
        finishDrawing();

        const quarn::TextRequest request = quarn::TextRequest::fromPrompt(
            std::string(promptSystem), std::string(promptLead) + request_.get(), {}, 0.4, std::nullopt);
        // Throws when there is no hub, before any prompt is asked for.
        const auto engines = writingEngines(request);
        const PromptWriting written = writePrompt(request, *engines[0], *engines[1]);
        prompt_.setIfChanged(promptText(written.text));
        promptNote_.setIfChanged(promptNoteOf(written));
        // The call is recorded under the engine that answered, which may be the second one.
        state().record(written.engine, promptCallText(written), written.usage);

        // Copy that already exists, perhaps edited by the user, survives a redraw. Failures other
        // than a cancellation end inside writePosterCopy, so the pictures are drawn even when no
        // copy could be written.
        if (config_.poster && !copy_.get()) writePosterCopy(*config_.poster);
        drawPictures();
        return;
    }
    case 2: {
        if (!config_.poster) return;
        // renderPoster checks the same range but returns silently; here the step has to fail with
        // a message.
        const int index = chosen_.get();
        if (index < 0 || index >= static_cast<int>(images_.get().size()))
            throw quarn::QuarnError("포스터에 쓸 그림이 없다 — 먼저 그림을 그리세요");
        renderPoster();
        return;
    }
    default:
        return;
    }
}

std::optional<std::string> ImageGenRun::drawingUnavailable() const {
    return quarn::ImageRuntime::platformUnavailable(*creator_);
}

// Draws the pictures one after another and lists each as soon as it is finished, so a failure on
// the second leaves the first in images_ and in the outputs.
void ImageGenRun::drawPictures() {
    const std::filesystem::path folder = state().outputFolder();
    // Decided once before the loop, so that all pictures of a run come from the same engine and
    // match the recorded label.
    const bool playground = quarn::ImageRuntime::playgroundAvailable(*creator_);
    const std::string name(playground ? playgroundEngineName : localEngineName);
    engineName_.setIfChanged(name);
    usesPlayground_.setIfChanged(playground);
    // The hook runs for local drawing only, once and before the first picture.
    if (!playground && context_.beforeDrawing) context_.beforeDrawing();

    const quarn::EngineLabel label{"image." + name, name, "이 컴퓨터에서 그림",
                                   quarn::EngineLabel::Kind::image};
    for (int picture = 0; picture < pictureCount; ++picture) {
        startDrawing(picture);
        const auto started = std::chrono::steady_clock::now();
        // File names count from 1, and a redraw into the same folder uses the same names again.
        const std::filesystem::path file = folder / ("그림-" + std::to_string(picture + 1) + ".png");
        try {
            if (playground) {
                quarn::OCREngine::writePNG(quarn::ImageRuntime::playground(prompt_.get(), *creator_), file);
            } else {
                quarn::ImageRequest drawing;
                drawing.prompt = prompt_.get();
                drawing.width = pictureWidth;
                drawing.height = pictureHeight;
                drawing.steps = drawingSteps;
                // The prompt and size are the same for each picture; the seed is what differs.
                // pictureCount must not exceed the number of seeds.
                drawing.seed = seeds[static_cast<size_t>(picture)];
                drawing.output = file;
                // The progress callback holds the run weakly, so a report that comes after the run
                // has ended does nothing. The cast down is sound because the pointer was taken
                // from this very object.
                std::weak_ptr<DemoRun> weak = weak_from_this();
                quarn::ImageRuntime::generate(drawing, [weak, picture](int done, int total) {
                    if (auto run = std::static_pointer_cast<ImageGenRun>(weak.lock()))
                        run->reportProgress(done, total, picture);
                });
                // Whatever the tool left must be a picture before it is listed or put on a poster.
                quarn::OCREngine::loadImage(file);
            }
        } catch (...) {
            // The drawing state is reset and whatever was written is removed. The error_code
            // overload keeps a failed removal from replacing the exception that is passed on.
            finishDrawing();
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            throw;
        }
        progress_.set(std::nullopt);
        // Reached only after the file has been written and, for local drawing, loaded once as a
        // check.
        images_.update([&file](std::vector<std::filesystem::path>& files) { files.push_back(file); });
        state().addOutput(file);
        quarn::Usage usage;
        // The time covers drawing plus writing or checking the file.
        usage.totalSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state().record(label, "그림 " + std::to_string(picture + 1), usage);
    }
    finishDrawing();
}

ImageGenRun::PromptWriting ImageGenRun::writePrompt(const quarn::TextRequest& request,
                                                    const quarn::TextEngine& first,
                                                    const quarn::TextEngine& second) {
    // Kept outside the first try block so that the last handler can still quote why the first
    // engine refused.
    std::exception_ptr refusal;
    try {
        auto [text, usage] = first.respond(request);
        return {std::move(text), first.label(), usage, std::nullopt};
    } catch (...) {
        refusal = std::current_exception();
        // Only a refusal is worth a second engine. Other errors pass through, and so does a
        // refusal when both labels carry the same id, since the same engine would merely be asked
        // again.
        if (!isRefusalError(refusal) || second.label().id == first.label().id) throw;
    }
    try {
        auto [text, usage] = second.respond(request);
        // The fourth member names the engine that refused; the notes and call texts use it to tell
        // whether the second engine stepped in.
        return {std::move(text), second.label(), usage, first.label()};
    } catch (const quarn::CancellationError&) {
        // Passed on unwrapped, so that callers can still recognise a cancellation by its type.
        throw;
    } catch (...) {
        // Both failures go into one message: the refusal with its ending turned by joinedClause,
        // then the second engine's title and error.
        throw quarn::QuarnError("영어 그림 프롬프트: " + joinedClause(messageOf(refusal)) + ", 대신 맡은 " +
                                second.label().title + "도 실패했다 — " +
                                quarn::QuarnError::describe(std::current_exception()));
    }
}

// Follows the same hand-over as writePrompt, but a failure of the second engine is not wrapped,
// because writePosterCopy falls back to default copy and describes the error itself.
ImageGenRun::CopyWriting ImageGenRun::writeCopy(const quarn::TextRequest& request,
                                                const quarn::TextEngine& first,
                                                const quarn::TextEngine& second) {
    try {
        auto [value, usage] = first.generate(request, copySchema());
        return {std::move(value), first.label(), usage, std::nullopt};
    } catch (...) {
        if (!isRefusalError(std::current_exception()) || second.label().id == first.label().id) throw;
    }
    auto [value, usage] = second.generate(request, copySchema());
    return {std::move(value), second.label(), usage, first.label()};
}

std::string ImageGenRun::promptNoteOf(const PromptWriting& written) {
    if (!written.refused) return written.engine.title + "가 쓴 영어 프롬프트";
    return written.refused->title + "가 안전 기준으로 거절해 " + written.engine.title + "가 대신 썼어요";
}

std::string ImageGenRun::promptCallText(const PromptWriting& written) {
    if (!written.refused) return "영어 그림 프롬프트";
    return "영어 그림 프롬프트 (" + written.refused->title + " 거절 → 대신)";
}

std::string ImageGenRun::copyNoteOf(const CopyWriting& written) {
    if (!written.refused) return written.engine.title + "가 요청을 보고 쓴 문구";
    return written.refused->title + "가 거절해 " + written.engine.title + "가 쓴 문구";
}

// Only double quotes are stripped in the outer call, however many stand at either end. A space
// just inside the quotes stays, and quotes within the text are kept.
std::string ImageGenRun::promptText(std::string_view answer) {
    return imageGenTrimmedBy(quarn::SpeechText::trimmed(answer), isDoubleQuote);
}

// Progress is emptied here so that the last step of one picture does not show under the next. The
// number in drawing_ is also what reportProgress checks.
void ImageGenRun::startDrawing(int picture) {
    drawing_.setIfChanged(picture);
    progress_.set(std::nullopt);
}

void ImageGenRun::finishDrawing() {
    drawing_.setIfChanged(std::nullopt);
    progress_.set(std::nullopt);
}

// Posts the update to the run's queue, where it may arrive late. A last report for picture 0 that
// runs after startDrawing(1) finds 1 in drawing_ and is dropped; after finishDrawing the field is
// empty and no number matches.
void ImageGenRun::reportProgress(int done, int total, int picture) {
    std::weak_ptr<DemoRun> weak = weak_from_this();
    state().queue().post([weak, done, total, picture] {
        auto run = std::static_pointer_cast<ImageGenRun>(weak.lock());
        if (run && run->drawing_.get() == picture) run->progress_.set(std::make_pair(done, total));
    });
}

// The instructions forbid made-up prices, discounts and dates, but the answer is not taken at its
// word: copyLines checks each line against the request.
quarn::TextRequest ImageGenRun::copyRequest(const std::string& request) {
    return quarn::TextRequest::fromPrompt(
        "너는 동네 가게의 SNS 포스터 문구를 쓴다. 한국어로, 짧고 따뜻하게 쓴다.",
        "다음 요청으로 그린 그림에 얹을 포스터 문구를 써라.\n- headline: 12자 안팎의 제목. 요청의 "
        "메뉴·분위기를 "
        "담는다.\n- subline: 25자 안팎의 한 줄.\n요청에 없는 가격·할인·날짜·증정·이벤트 조건은 절대 지어내지 "
        "마라. 요청에 있으면 그대로 쓴다.\n\n요청: " +
            request,
        {}, 0.5, std::nullopt);
}

const quarn::OutputSchema& ImageGenRun::copySchema() {
    using quarn::OutputSchema;
    // Built once on first use and kept for the life of the program, so returning a reference is
    // fine. Both texts may be empty; copyLines then finds nothing to keep and the fallback text is
    // used.
    static const OutputSchema schema = OutputSchema::object(
        "PosterCopy", {OutputSchema::Property("headline", OutputSchema::text(OutputSchema::Empty::allowed),
                                              "12자 안팎의 제목"),
                       OutputSchema::Property("subline", OutputSchema::text(OutputSchema::Empty::allowed),
                                              "25자 안팎의 한 줄")});
    return schema;
}

void ImageGenRun::writePosterCopy(const Poster& fallback) {
    try {
        const quarn::TextRequest request = copyRequest(request_.get());
        const auto engines = writingEngines(request);
        const CopyWriting written = writeCopy(request, *engines[0], *engines[1]);
        const std::string asked = request_.get();
        Poster copy;
        // Headline and subline fall back separately, so one unusable text does not discard the
        // other. The footer comes from the fallback and is not asked of the engine.
        copy.headline = copyLines(written.value, "headline", asked).value_or(fallback.headline);
        copy.subline = copyLines(written.value, "subline", asked).value_or(fallback.subline);
        copy.footer = fallback.footer;
        copy_.setIfChanged(std::move(copy));
        copyNote_.setIfChanged(written.refused ? written.refused->title + "가 거절해 " +
                                                     written.engine.title + "가 쓴 문구"
                                               : written.engine.title + "가 요청을 보고 쓴 문구");
        state().record(written.engine, "포스터 문구", written.usage);
    } catch (const quarn::CancellationError&) {
        // A cancellation must end the step, so it may not turn into default copy like the other
        // failures below.
        throw;
    } catch (...) {
        // The poster can still be made with the default copy, and the note tells the user why that
        // copy is used.
        copy_.setIfChanged(fallback);
        copyNote_.setIfChanged("문구를 쓰지 못해 기본 문구를 얹어요 — " +
                               quarn::QuarnError::describe(std::current_exception()));
    }
}

std::optional<std::string> ImageGenRun::copyLines(const quarn::JSONValue& answer, const std::string& key,
                                                  const std::string& request) {
    const auto member = answer[key];
    // A missing key is treated like an empty text.
    const std::string text = member ? member->text() : std::string();
    std::string kept;
    for (const auto& raw : PosterRenderer::lines(text)) {
        // Trims quotes, apostrophes and white space from both ends of the line. The characters
        // excluded from the white space are line breaks.
        const std::string line = imageGenTrimmedBy(raw, [](UChar32 scalar) {
            return isDoubleQuote(scalar) || scalar == U'\'' ||
                   (u_isUWhiteSpace(scalar) && scalar != U'\n' && scalar != U'\r' && scalar != 0x0B &&
                    scalar != 0x0C && scalar != 0x85 && scalar != 0x2028 && scalar != 0x2029);
        });
        // Lines are judged one by one, and a line that fails is dropped whole, so the good lines
        // around it survive.
        if (!quarn::AnswerText::isWhole(line) || inventsFacts(line, request)) continue;
        // The break is added only between kept lines, so a dropped first line leaves no blank line
        // at the top.
        if (!kept.empty()) kept += '\n';
        kept += line;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool ImageGenRun::inventsFacts(std::string_view line, std::string_view request) {
    // A number counts only as a whole run of the request: "3" inside "31" is not stated there.
    const auto stated = numberRuns(request);
    // Numbers are compared as written. A request with "3,000원" gives the runs "3" and "000", so a
    // line saying "3000원" is refused although the amount is the same.
    const std::set<std::string> known(stated.begin(), stated.end());
    for (const auto& run : numberRuns(line)) {
        if (!known.contains(run)) return true;
    }
    // Catches a price built from a number the request used for something else: with "3개" in the
    // request, "3원" passes the number check but not this one.
    if (holdsWonAmount(line) && !holdsWonAmount(request)) return true;
    // These words promise something even when their numbers are known. A request with "1개" lets
    // the digits of "1+1" through the check above, so the phrase is listed itself.
    for (std::string_view word : {"%", "할인", "증정", "무료", "1+1", "쿠폰"}) {
        if (line.find(word) != std::string_view::npos && request.find(word) == std::string_view::npos)
            return true;
    }
    return false;
}

void ImageGenRun::renderPoster() {
    // The current copy, edited or written, comes before the default from the config. With neither
    // there is no poster to draw.
    const std::optional<Poster> copy = copy_.get() ? copy_.get() : config_.poster;
    if (!copy) return;
    const int index = chosen_.get();
    const auto files = images_.get();
    // A missing picture is no error here; the step that needs to report it checks beforehand.
    if (index < 0 || index >= static_cast<int>(files.size())) return;
    const quarn::Image picture = quarn::OCREngine::loadImage(files[static_cast<size_t>(index)]);
    const std::filesystem::path file = state().outputFolder() / std::string(posterFile);
    const PosterRenderer::Poster drawn = PosterRenderer::render(picture, *copy);
    quarn::OCREngine::writePNG(drawn.image, file);

    // The fields change only after the file is written, so a failed load, render or write leaves
    // them describing the previous poster.
    poster_.setIfChanged(file);
    postedCopy_.setIfChanged(copy);
    postedPicture_.setIfChanged(index);
    // The poster file name is fixed, so the path can be equal after a new render. The counter
    // changes each time and shows that the content is new.
    posterVersion_.update([](int& version) { ++version; });
    state().addOutput(file);
}

// Redraws a poster that exists, but does not make a first one and stays out of the way while a
// step is running.
void ImageGenRun::renderPosterIfNeeded() {
    if (!poster_.get() || state().isRunning()) return;
    renderPoster();
}

// Compares the current copy and choice with those noted at the last render. Without a poster
// nothing can be stale, whatever the posted fields still hold from before.
bool ImageGenRun::posterIsStale() const {
    if (!poster_.get()) return false;
    if (copy_.get() != postedCopy_.get()) return true;
    const auto posted = postedPicture_.get();
    return !posted || *posted != chosen_.get();
}

// Entry 1 is the drawing step, so the list needs at least two entries. A step that has started
// counts; one that failed does not.
bool ImageGenRun::hasDrawn() const {
    const auto statuses = state().status().get();
    if (statuses.size() < 2) return false;
    const auto kind = statuses[1].kind;
    return kind == StepStatus::Kind::running || kind == StepStatus::Kind::done;
}

std::string ImageGenRun::drawingNote() const {
    std::string note = "같은 요청으로 그림 " + std::to_string(pictureCount) + "장을 그립니다. ";
    // Image Playground is given no seed, so its note explains the differences without naming any.
    if (usesPlayground_.get()) {
        note += "두 장은 Image Playground가 따로 그려 구도와 색이 조금씩 다릅니다.";
    } else {
        std::string joined;
        // The separator goes before each seed except the first.
        for (int seed : seeds)
            joined += (joined.empty() ? "" : "·") + std::to_string(seed);
        note +=
            "두 장은 그리기를 시작하는 무작위 값(시드 " + joined + ")만 달라 구도와 색이 조금씩 다릅니다.";
    }
    if (config_.poster) note += " 마음에 드는 쪽을 눌러 포스터에 씁니다.";
    return note;
}

// Seeds are used by local drawing only. The range check also guards the array access below.
std::optional<std::string> ImageGenRun::seedLabel(int index) const {
    if (usesPlayground_.get() || index < 0 || index >= pictureCount) return std::nullopt;
    return "시드 " + std::to_string(seeds[static_cast<size_t>(index)]);
}

// Drawing in progress comes first, then a finished poster, then the hint to choose a picture. With
// one picture finished, the second being drawn and progress (4, 20), the line says that one is
// complete, names picture 2 and adds "20단계 중 4단계": the pair holds the steps done first and the
// total second.
std::optional<std::string> ImageGenRun::statusLine() const {
    const size_t count = images_.get().size();
    if (const auto picture = drawing_.get()) {
        std::string line = count == 0 ? std::string() : std::to_string(count) + "장 완성 · ";
        line += "그림 " + std::to_string(*picture + 1) + "/" + std::to_string(pictureCount) + " 그리는 중";
        if (const auto steps = progress_.get())
            line +=
                " · " + std::to_string(steps->second) + "단계 중 " + std::to_string(steps->first) + "단계";
        return line;
    }
    if (count == 0) return std::nullopt;
    const std::string pictures = "그림 " + std::to_string(count) + "장";
    if (poster_.get()) return pictures + " · 포스터 완성";
    if (config_.poster) return pictures + " 완성 — 포스터에 쓸 그림을 누르고 [다음: 포스터]";
    return pictures + " 완성";
}

Verdict ImageGenRun::verify() const {
    Verdict verdict;
    const auto files = images_.get();
    verdict.lines.push_back(engineName_.get() + ": 그림 " + std::to_string(files.size()) + "장");
    std::string shown;
    const auto characters = graphemes(prompt_.get());
    // The prompt is cut after 120 graphemes, not bytes, so a Korean syllable or a combined
    // character is not split.
    for (size_t index = 0; index < characters.size() && index < 120; ++index)
        shown += characters[index];
    verdict.lines.push_back("프롬프트: " + shown);
    // Shows the copy that was put on the poster, which can differ from copy_ after a later edit.
    if (const auto posted = postedCopy_.get())
        verdict.lines.push_back("문구: " + posted->headline + " / " + posted->subline + " / " +
                                posted->footer);
    // Passing takes the full number of pictures and, when the config has a poster, a rendered one
    // as well.
    verdict.passed = files.size() == static_cast<size_t>(pictureCount) && (!config_.poster || poster_.get());
    return verdict;
}

} // namespace vel
