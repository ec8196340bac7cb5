/*
 * Turns announcement text into a sentence that can be read aloud in Korean, speaks it into an
 * audio file and plays it; it also runs a room messenger with spoken calls and an hourly time
 * signal. The run's steps arrive in perform, where the mode decides what a step number means. In
 * broadcast mode the text becomes a reading, and a reading counts only while its recorded source
 * equals the current text, so editing the text forces a new one. Broadcasts, calls and time
 * signals all pass through speak, which writes the file, and then play. The hourly loop runs
 * beside the steps, so the chiming and calling flags and lock_ keep it from talking over them.
 */
#include "VelCore/Flows/AnnounceFlow.h"

#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Engines/EmptyAnswerError.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskContext.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/Joined.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"

namespace vel {

namespace {

constexpr const char* noTextMessage = "방송할 문구가 없어요 — 예시를 고르거나 문구를 쓰세요";
constexpr const char* textChangedMessage = "문구가 바뀌었어요 — [발음 바꾸기]로 읽을 문장을 다시 만드세요";
// Also serves as a marker: makeReading compares a lone failure's message with this text and then
// throws noReadingMessage instead.
constexpr const char* emptyAnswerMessage = "빈 답을 줬어요";
constexpr const char* noReadingMessage = "읽을 문장을 만들지 못했어요 — 다시 해 보세요";
constexpr const char* blankEditMessage = "읽을 문장이 비었어요 — 직접 쓰거나 [발음 바꾸기]를 다시";
constexpr const char* notReadyMessage = "읽을 문장이 없어요 — 문구를 고르거나 쓰고 [발음 바꾸기]부터";
constexpr const char* chimingMessage = "정시 시보가 끝난 뒤에 방송할 수 있어요";
constexpr const char* busyCallMessage = "다른 호출이 끝난 뒤에 부를 수 있다";
// Appended straight to a room name, so it begins with a particle and has no leading space.
constexpr const char* cannotCallSuffix = "는 부를 수 없다 — 부르는 쪽(caller)이거나 방 목록에 없다";

using Kind = StepStatus::Kind;
using SteadyClock = std::chrono::steady_clock;

// The scalars of UTF-8 text; malformed bytes read as U+FFFD.
std::vector<UChar32> scalarsOf(std::string_view text) {
    std::vector<UChar32> scalars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // U8_NEXT moves `at` past the bytes it reads, so the loop has no increment of its own.
    for (int32_t at = 0; at < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        // U8_NEXT gives a negative value for an ill-formed sequence.
        scalars.push_back(scalar < 0 ? 0xFFFD : scalar);
    }
    return scalars;
}

// Encodes the half-open range [first, last) as UTF-8; equal bounds give an empty string. A value
// that UTF-8 cannot hold, such as a lone surrogate, is left out.
std::string utf8Of(const std::vector<UChar32>& scalars, size_t first, size_t last) {
    std::string text;
    for (size_t index = first; index < last; ++index) {
        uint8_t buffer[4];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(buffer, length, 4, scalars[index], failed);
        if (!failed) text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    }
    return text;
}

// Follows the Unicode White_Space property, so the no-break space and the ideographic space U+3000
// count as well as ASCII blanks.
bool isSpace(UChar32 scalar) {
    return u_isUWhiteSpace(scalar) != 0;
}

// Covers the Unicode punctuation categories only. Symbols such as + or $ are not punctuation here,
// so leftoverWords treats them as characters still to be converted.
bool isPunctuation(UChar32 scalar) {
    return u_ispunct(scalar) != 0;
}

// Covers conjoining jamo, compatibility jamo, both extended jamo blocks and the precomposed
// syllables, so a lone ㅋ counts as Hangul just as 가 does.
bool isHangul(UChar32 scalar) {
    return (scalar >= 0x1100 && scalar <= 0x11FF) || (scalar >= 0x3130 && scalar <= 0x318F) ||
           (scalar >= 0xA960 && scalar <= 0xA97F) || (scalar >= 0xAC00 && scalar <= 0xD7A3) ||
           (scalar >= 0xD7B0 && scalar <= 0xD7FF);
}

// Drops scalars matching `drop` at both ends.
template <typename Predicate> std::string trimScalars(std::string_view text, Predicate drop) {
    const auto scalars = scalarsOf(text);
    size_t first = 0;
    size_t last = scalars.size();
    while (first < last && drop(scalars[first]))
        ++first;
    // Bounded by `first`, so text made up wholly of dropped scalars ends with both indexes equal
    // and gives an empty string.
    while (last > first && drop(scalars[last - 1]))
        --last;
    return utf8Of(scalars, first, last);
}

// ICU's UDate is a double holding milliseconds since the epoch, so times are brought to that form
// before they are set or compared.
double millisOf(std::chrono::system_clock::time_point at) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// A Gregorian calendar in Korean time, whatever the machine's zone; closed when it goes.
struct SeoulCalendar {
    SeoulCalendar() {
        static const UChar zone[] = u"Asia/Seoul";
        UErrorCode status = U_ZERO_ERROR;
        calendar = ucal_open(zone, -1, "en_US_POSIX", UCAL_GREGORIAN, &status);
        // A null calendar is how failure is reported; nextFullHour and seoulHour test for it
        // before use.
        if (U_FAILURE(status)) calendar = nullptr;
    }
    ~SeoulCalendar() {
        if (calendar) ucal_close(calendar);
    }
    // A copy would close the same ICU handle a second time.
    SeoulCalendar(const SeoulCalendar&) = delete;
    SeoulCalendar& operator=(const SeoulCalendar&) = delete;

    UCalendar* calendar = nullptr;
};

// Fills in only the parts left empty, so a caller can replace the time source, the sleep or both.
ChimeClock machineClock(ChimeClock clock) {
    if (!clock.now) clock.now = [] { return std::chrono::system_clock::now(); };
    if (!clock.sleep) {
        clock.sleep = [](std::chrono::duration<double> interval, const quarn::CancelToken& token) {
            quarn::sleepFor(interval, token);
        };
    }
    return clock;
}

// Resets a flag however the scope ends.
struct FlagReset {
    // Held by reference, so the flag has to outlive the guard.
    quarn::Observable<bool>& flag;
    ~FlagReset() { flag.setIfChanged(false); }
};

quarn::EngineLabel speakingLabel(VoiceModel model) {
    return model == VoiceModel::tts ? VoiceEngineLabels::drama3() : VoiceEngineLabels::qwenTTS();
}

} // namespace

// Multiplying by 31 between fields makes their order count, so exchanging the text and the reading
// normally changes the hash.
size_t Broadcast::hash() const {
    size_t seed = std::hash<std::string>()(text);
    seed = seed * 31 + std::hash<std::string>()(spoken);
    return seed * 31 + std::hash<std::string>()(file.string());
}

size_t ChatLine::hash() const {
    size_t seed = std::hash<std::string>()(id);
    for (const auto* part : {&room, &from, &text, &time})
        seed = seed * 31 + std::hash<std::string>()(*part);
    return seed * 31 + (spoken ? 1 : 0);
}

AnnounceRun::AnnounceRun(const Scenario& scenario, const AnnounceConfig& config, const RunContext& context)
    : AnnounceRun(scenario, config, context, Seams{}) {}

// The DemoRun base is built first, which is why the members can already take the state's queue.
// The text starts as the first preset, or empty without presets. The selected room starts as the
// caller, else the first listed room, else an empty id.
AnnounceRun::AnnounceRun(const Scenario& scenario, const AnnounceConfig& config, const RunContext& context,
                         Seams seams)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(config), context_(context),
      player_(seams.player ? std::move(seams.player) : std::make_shared<quarn::SoundPlayer>()),
      clock_(machineClock(std::move(seams.clock))),
      text_(config.presets.empty() ? std::string() : config.presets.front().text, state().queue()),
      spoken_(std::string(), state().queue()), source_(std::nullopt, state().queue()),
      converted_(false, state().queue()), readingBy_(std::nullopt, state().queue()),
      edited_(false, state().queue()), asked_(std::nullopt, state().queue()),
      lastBroadcast_(std::nullopt, state().queue()), playing_(false, state().queue()),
      chiming_(false, state().queue()), calling_(false, state().queue()),
      room_(config.caller
                ? *config.caller
                : (config.rooms && !config.rooms->empty() ? config.rooms->front().id : std::string()),
            state().queue()),
      chat_({}, state().queue()), seeded_(false, state().queue()), hourlyChime_(false, state().queue()),
      reader_(nullptr, state().queue()), remaker_(nullptr, state().queue()), missedBy_({}, state().queue()),
      remaking_(false, state().queue()) {}

AnnounceRun::~AnnounceRun() {
    // The loop holds the run weakly; nothing is left to chime for.
    std::lock_guard guard(lock_);
    // hourlyLoop holds a strong reference during a signal and may be the last to let go, so this
    // destructor can run inside that very task. It therefore only cancels; waiting for the task
    // here could mean waiting for itself.
    if (chimeTask_) chimeTask_->cancel();
}

// Returns a copy taken under the lock, because setHourlyChime may replace the task at the same
// time. Switching the chime off cancels the task but keeps it here, so a value does not mean the
// chime is on.
std::optional<quarn::Task<void>> AnnounceRun::chimeTask() const {
    std::lock_guard guard(lock_);
    return chimeTask_;
}

// MARK: reading

std::string AnnounceRun::trimmed(std::string_view text) {
    return trimScalars(text, isSpace);
}

// Only single-byte graphemes are looked at, so "MRI 검사" has Latin letters, while é, full-width
// letters and a letter carrying a combining mark do not count.
bool AnnounceRun::hasLatinLetters(std::string_view text) {
    for (const auto& character : graphemes(text)) {
        if (character.size() != 1) continue;
        const char byte = character.front();
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return true;
    }
    return false;
}

// Splits at white space and keeps a word if at least one of its graphemes is neither all ASCII
// digits, nor all Hangul, nor all space and punctuation. For "3층 CT, 촬영" the result is just "CT":
// the digit and the Hangul pass, C is foreign, and the comma is trimmed from the end. Punctuation
// inside a word stays, as in "X-ray".
std::vector<std::string> AnnounceRun::leftoverWords(std::string_view text) {
    std::vector<std::string> words;
    const auto scalars = scalarsOf(text);
    size_t start = 0;
    auto take = [&](size_t end) {
        // Neighbouring spaces leave an empty range, which is not a word.
        if (end <= start) return;
        const std::string word = utf8Of(scalars, start, end);
        bool foreign = false;
        for (const auto& character : graphemes(word)) {
            const auto parts = scalarsOf(character);
            // These three are judged over a whole grapheme, so a keycap emoji, which is a digit
            // followed by other scalars, is not mistaken for a plain digit.
            bool allDigits = true;
            bool outside = false;
            bool spaceOrPunctuation = true;
            for (UChar32 scalar : parts) {
                allDigits = allDigits && scalar >= '0' && scalar <= '9';
                outside = outside || !isHangul(scalar);
                spaceOrPunctuation = spaceOrPunctuation && (isSpace(scalar) || isPunctuation(scalar));
            }
            if (!spaceOrPunctuation && !allDigits && outside) {
                foreign = true;
                break;
            }
        }
        if (foreign) words.push_back(trimScalars(word, isPunctuation));
    };
    for (size_t index = 0; index < scalars.size(); ++index) {
        if (!isSpace(scalars[index])) continue;
        take(index);
        start = index + 1;
    }
    // The last word has no white space after it to trigger the call in the loop.
    take(scalars.size());
    return words;
}

// Trims white space, then straight or curly double quotes, then the white space that was inside
// the quotes. An answer of “ 안녕하세요 ” becomes 안녕하세요, and one holding only quotes becomes empty.
// Quotes in the middle of the sentence stay.
std::string AnnounceRun::cleanedAnswer(std::string_view answer) {
    const std::string inner = trimScalars(trimmed(answer), [](UChar32 scalar) {
        return scalar == 0x22 || scalar == 0x201C || scalar == 0x201D;
    });
    return trimmed(inner);
}

void AnnounceRun::setText(std::string text) {
    // Setting the same text again must not throw away a finished or hand-edited reading.
    if (!text_.setIfChanged(std::move(text))) return;
    if (config_.mode != AnnounceConfig::Mode::broadcast) return;
    spoken_.setIfChanged(std::string());
    source_.setIfChanged(std::nullopt);
    converted_.setIfChanged(false);
    readingBy_.setIfChanged(std::nullopt);
    edited_.setIfChanged(false);
    // Unlike clearReading, this also forgets the last text asked about, so the new text gets a
    // first try at temperature 0.
    asked_.setIfChanged(std::nullopt);
    state().invalidate(1);
}

// Leaves asked_ alone on purpose: makeReading calls this first and then still needs to know
// whether the same text was asked before.
void AnnounceRun::clearReading() {
    spoken_.setIfChanged(std::string());
    source_.setIfChanged(std::nullopt);
    converted_.setIfChanged(false);
    readingBy_.setIfChanged(std::nullopt);
    edited_.setIfChanged(false);
}

// The comparison is exact, including white space at the ends, so source_ has to hold the text as
// it was typed and not its trimmed form.
bool AnnounceRun::readingReady() const {
    const auto source = source_.get();
    return !spoken_.get().empty() && source && *source == text_.get();
}

// A done step is not enough: the reading must also belong to the current text.
bool AnnounceRun::needsReading() const {
    return !state().isRunning() && (statusAt(1).kind != Kind::done || !readingReady());
}

bool AnnounceRun::canMakeReading() const {
    return needsReading() && !isBlank(text_.get());
}

bool AnnounceRun::showsReading() const {
    if (config_.mode == AnnounceConfig::Mode::messenger || isBlank(text_.get())) return false;
    switch (statusAt(1).kind) {
    case Kind::done:
    case Kind::failed:
        return true;
    case Kind::waiting:
        return false;
    case Kind::running:
        // An ordinary run has cleared the old reading by now, whereas a remake keeps it, so only
        // then is there something to show.
        return remaking_.get();
    }
    return false;
}

bool AnnounceRun::textHasLatin() const {
    return showsReading() && hasLatinLetters(text_.get());
}

// Text without Latin letters is used as it stands, so there would be nothing for an engine to
// redo.
bool AnnounceRun::canRemake() const {
    return !state().isRunning() && showsReading() && hasLatinLetters(text_.get());
}

// Gives the engines in the order they are to be tried. A first try has one reader: the override,
// or else the hub's fast engine. A repeat puts a remaker in front and keeps the reader as the
// fallback. The list is empty when there is neither an override nor a hub engine.
std::vector<AnnounceRun::Engine> AnnounceRun::readers(bool again, const quarn::TextRequest& request) const {
    const auto hub = context_.hub;
    const Engine override = reader_.get();
    Engine reader = override;
    if (!reader && hub) reader = hub->engine(EngineRole::fast, request);
    if (!reader) return {};
    if (!again) return {reader};
    Engine remaker = remaker_.get();
    // The main model steps in only when neither engine was overridden, and only if its catalog
    // entry is larger than remakeMinimumBytes.
    if (!remaker && !override && hub) {
        const auto main = hub->plan().main;
        const auto entry = hub->catalog().models.model(main);
        if (entry && entry->bytes > remakeMinimumBytes) remaker = hub->localEngine(main);
    }
    // With equal ids the same engine would be asked twice for one attempt.
    if (remaker && remaker->label().id != reader->label().id) return {remaker, reader};
    return {reader};
}

// Builds the same request as a repeated makeReading, so the title shown is that of the engine a
// remake would ask first. It is empty when no engine is available.
std::string AnnounceRun::remakeTitle() const {
    quarn::TextRequest request;
    request.system = readingPrompt;
    request.messages.push_back(quarn::ChatMessage::user(text_.get()));
    request.temperature = 0.7;
    const auto engines = readers(true, request);
    return engines.empty() ? std::string() : engines.front()->label().title;
}

// A hint only: leftover words do not stop a broadcast. The advice to make the reading again
// appears only when canRemake's conditions on the text hold; otherwise the user is told to edit by
// hand.
std::optional<std::string> AnnounceRun::leftoverNotice() const {
    if (!readingReady()) return std::nullopt;
    const auto words = leftoverWords(spoken_.get());
    if (words.empty()) return std::nullopt;
    const bool remakable = showsReading() && hasLatinLetters(text_.get());
    return "한글로 바꾸지 못한 글자가 남았어요: " + joined(words, " · ") + " — 그대로 방송하거나 " +
           (remakable ? "고치거나 [다시 만들기]" : "직접 고치세요");
}

std::optional<std::string> AnnounceRun::readingNotice() const {
    if (!showsReading() || statusAt(1).kind != Kind::failed) return std::nullopt;
    // Tested before the missed engines, because after a hand edit the failure comes from the blank
    // field and not from an engine.
    if (edited_.get()) return std::string("읽을 문장이 비었어요 — 아래 칸에 직접 쓰세요");
    const auto missed = missedBy_.get();
    const std::string prefix = missed.empty() ? std::string() : joined(missed, "와 ") + "가 ";
    return prefix + "이 문구의 읽을 문장을 만들지 못했어요 — 아래 칸에 직접 쓰세요";
}

// Text without Latin letters becomes the reading directly; otherwise the engines from readers are
// tried in order until one gives a non-empty answer. `from` is a snapshot of the text, and the
// attempt is dropped if text_ no longer equals it. On failure it throws, and missedBy_ keeps the
// titles for readingNotice.
void AnnounceRun::makeReading(const std::string& from) {
    // During a remake the old reading stays, so remakeReading can fall back to it if this attempt
    // fails.
    if (!remaking_.get()) clearReading();
    if (isBlank(from)) throw quarn::QuarnError(noTextMessage);
    const std::string plain = trimmed(from);
    if (!hasLatinLetters(plain)) {
        spoken_.setIfChanged(plain);
        // The untrimmed text is stored because readingReady compares it with text_.
        source_.setIfChanged(from);
        return;
    }
    const auto asked = asked_.get();
    const bool again = asked && *asked == from;
    quarn::TextRequest request;
    request.system = readingPrompt;
    request.messages.push_back(quarn::ChatMessage::user(from));
    // A repeat for the same text needs some randomness, since at temperature 0 a model tends to
    // give the same answer again.
    request.temperature = again ? 0.7 : 0;
    // Recorded before any engine answers, so a failed attempt also makes the next one a repeat.
    asked_.setIfChanged(from);
    missedBy_.setIfChanged({});

    struct Failure {
        quarn::EngineLabel label;
        std::exception_ptr error;
    };
    std::vector<Failure> failures;
    const auto& token = quarn::CancelToken::current();
    for (const auto& engine : readers(again, request)) {
        // The text can be edited while an engine works, so it is compared before each request and
        // again after the reply.
        if (text_.get() != from) throw quarn::QuarnError(textChangedMessage);
        std::pair<std::string, quarn::Usage> reply;
        try {
            reply = engine->respond(request);
        } catch (const quarn::CancellationError&) {
            // Cancelling ends the whole attempt; it must not count as a failure that moves on to
            // the next engine.
            throw;
        } catch (const quarn::EmptyAnswerError&) {
            failures.push_back(
                {engine->label(), std::make_exception_ptr(quarn::QuarnError(emptyAnswerMessage))});
            continue;
        } catch (...) {
            // An engine may report a cancelled call with an error type of its own, so the token
            // decides whether to go on.
            if (token.isCancelled()) throw;
            failures.push_back({engine->label(), std::current_exception()});
            continue;
        }
        token.throwIfCancelled();
        if (text_.get() != from) throw quarn::QuarnError(textChangedMessage);
        const std::string answer = cleanedAnswer(reply.first);
        // Cleaning can empty a reply that had content, for example one made only of quotes.
        if (answer.empty()) {
            failures.push_back(
                {engine->label(), std::make_exception_ptr(quarn::QuarnError(emptyAnswerMessage))});
            continue;
        }
        // Recorded only for the reply that is accepted.
        state().record(engine->label(), readingWhat, reply.second);
        spoken_.setIfChanged(answer);
        source_.setIfChanged(from);
        converted_.setIfChanged(true);
        readingBy_.setIfChanged(engine->label());
        edited_.setIfChanged(false);
        return;
    }
    std::vector<std::string> titles;
    for (const auto& failure : failures)
        titles.push_back(failure.label.title);
    missedBy_.setIfChanged(titles);
    // With two failures the message names both, as "A: reason / B: reason".
    if (failures.size() >= 2) {
        std::vector<std::string> parts;
        for (const auto& failure : failures)
            parts.push_back(failure.label.title + ": " + quarn::QuarnError::describe(failure.error));
        throw quarn::QuarnError(joined(parts, " / "));
    }
    if (failures.size() == 1) {
        try {
            std::rethrow_exception(failures.front().error);
        } catch (const quarn::QuarnError& error) {
            // A lone empty answer becomes the plainer advice to try again; a refusal or another
            // error keeps its own message.
            if (error.message == emptyAnswerMessage && !error.isRefusal)
                throw quarn::QuarnError(noReadingMessage);
            throw;
        }
    }
    // Reached when there was no engine to ask.
    throw quarn::QuarnError(noReadingMessage);
}

void AnnounceRun::makeReading() {
    if (!needsReading()) return;
    // Step 0 comes first because it clears the reading; after step 1 it would wipe out the new
    // one.
    if (statusAt(0).kind == Kind::waiting) run(0);
    run(1);
}

// Takes a reading typed by hand, also after the engines have failed. It is tied to the current
// text and no longer credited to an engine.
void AnnounceRun::editReading(const std::string& reading) {
    if (!showsReading() || state().isRunning() || reading == spoken_.get()) return;
    spoken_.setIfChanged(reading);
    source_.setIfChanged(text_.get());
    edited_.setIfChanged(true);
    readingBy_.setIfChanged(std::nullopt);
    state().markDone(0);
    // A reading of spaces alone would still pass readingReady, so it is the failed status that
    // keeps canBroadcast false.
    if (isBlank(reading)) {
        state().fail(1, quarn::QuarnError(blankEditMessage));
    } else {
        state().markDone(1);
    }
    // Whatever step 2 spoke before used the earlier reading.
    state().invalidate(2);
}

void AnnounceRun::remakeReading() {
    if (state().isRunning() || !showsReading() || !hasLatinLetters(text_.get())) return;
    // Raised before the run, since makeReading and showsReading both look at this flag to keep the
    // old reading in place and visible.
    remaking_.setIfChanged(true);
    FlagReset reset{remaking_};
    state().invalidate(1);
    run(1);
    const auto status = statusAt(1);
    // The old reading is restored to done only if it still matches the text. If the text changed
    // meanwhile, or there was no earlier reading, the step stays failed.
    if (status.kind == Kind::failed && readingReady()) {
        state().markDone(1);
        state().setMessage("다시 만들지 못했어요(" + status.error + ") — 읽을 문장은 그대로예요");
    }
}

// MARK: broadcast

bool AnnounceRun::canBroadcast() const {
    return !state().isRunning() && !chiming_.get() && statusAt(1).kind == Kind::done && readingReady();
}

// Joins a chime, the speech and a short silence into one mono track at audioRate, writes it to the
// output folder and returns the samples for play. The file therefore exists before playback starts
// and does not depend on it.
std::vector<float> AnnounceRun::speak(const std::string& text, const std::string& file,
                                      const std::string& what) {
    const auto start = SteadyClock::now();
    const SpeakerVoice voice{
        .language = "ko-KR", .pitch = 1.05F, .rate = 0.47F, .kind = quarn::VoiceKind::ai};
    std::optional<quarn::EngineLabel> label;
    const auto buffer = NeuralVoice::withModel(voice, [&](VoiceModel model) {
        // Set on each call of the lambda, so if more than one model is tried the record names the
        // last.
        label = speakingLabel(model);
        return NeuralVoice::render(text, voice, model);
    });
    // Checked before anything is recorded or written, so a call cancelled during rendering leaves
    // no file.
    quarn::CancelToken::current().throwIfCancelled();
    const auto converted = quarn::AudioKit::convert(buffer);
    const auto& mono = converted ? *converted : *buffer;
    std::vector<float> samples = quarn::AudioKit::chime(audioRate);
    // Only channel 0 is used. The speech has to be at the chime's rate before joining, or it would
    // play at the wrong speed and pitch.
    const auto speech =
        quarn::AudioKit::resample(quarn::AudioKit::samples(mono, 0), mono.format().sampleRate, audioRate);
    samples.insert(samples.end(), speech.begin(), speech.end());
    const auto tail = quarn::AudioKit::silence(tailSeconds, audioRate);
    samples.insert(samples.end(), tail.begin(), tail.end());
    state().record(
        label.value_or(VoiceEngineLabels::voiceNow()), what,
        quarn::Usage{.totalSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count()});
    const auto path = state().outputFolder() / AppPaths::plainFileName(file);
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, audioRate), path, bitRate);
    state().addOutput(path);
    return samples;
}

void AnnounceRun::play(const std::vector<float>& samples) {
    // A fast run skips only the sound; the file has already been written by speak.
    if (context_.pace == Pace::fast) return;
    playing_.setIfChanged(true);
    FlagReset reset{playing_};
    player_->play(samples, audioRate, 0);
}

void AnnounceRun::speakBroadcast() {
    if (!readingReady()) throw quarn::QuarnError(notReadyMessage);
    // canBroadcast may have answered before a time signal began, so the flag is looked at again
    // inside the step.
    if (chiming_.get()) throw quarn::QuarnError(chimingMessage);
    // Earlier broadcasts are counted by file name prefix, so the first is 방송.m4a and the next
    // 방송-2.m4a instead of overwriting it.
    size_t earlier = 0;
    for (const auto& output : state().outputs().get())
        earlier += output.filename().string().starts_with("방송") ? 1 : 0;
    const std::string name = earlier == 0 ? "방송.m4a" : "방송-" + std::to_string(earlier + 1) + ".m4a";
    const std::string reading = spoken_.get();
    const auto samples = speak(reading, name, "방송 \"" + reading + "\"");
    // Set before playback, so verify can judge the broadcast even if the sound is cut short.
    lastBroadcast_.setIfChanged(Broadcast{text_.get(), reading, state().outputFolder() / name});
    play(samples);
}

void AnnounceRun::broadcast() {
    if (canBroadcast()) run(2);
}

// Clears the minutes and below in Korean time, then adds an hour, so 14:20:35 gives 15:00 and
// exactly 15:00 gives 16:00. ucal_add carries into the next day, so 23:10 gives midnight.
std::chrono::system_clock::time_point AnnounceRun::nextFullHour(std::chrono::system_clock::time_point at) {
    SeoulCalendar seoul;
    if (seoul.calendar) {
        UErrorCode status = U_ZERO_ERROR;
        ucal_setMillis(seoul.calendar, millisOf(at), &status);
        ucal_set(seoul.calendar, UCAL_MINUTE, 0);
        ucal_set(seoul.calendar, UCAL_SECOND, 0);
        ucal_set(seoul.calendar, UCAL_MILLISECOND, 0);
        ucal_add(seoul.calendar, UCAL_HOUR_OF_DAY, 1, &status);
        const UDate next = ucal_getMillis(seoul.calendar, &status);
        if (U_SUCCESS(status) && next > millisOf(at)) {
            return std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::milliseconds(static_cast<int64_t>(next))));
        }
    }
    // Used when the calendar could not be opened or failed; the result still lies in the future,
    // so hourlyLoop goes on waiting.
    return at + std::chrono::hours(1);
}

// Gives 0 to 23 in Korean time, and 0 as well when the calendar fails.
int AnnounceRun::seoulHour(std::chrono::system_clock::time_point at) {
    SeoulCalendar seoul;
    if (!seoul.calendar) return 0;
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(seoul.calendar, millisOf(at), &status);
    const int hour = ucal_get(seoul.calendar, UCAL_HOUR_OF_DAY, &status);
    return U_SUCCESS(status) ? hour : 0;
}

void AnnounceRun::setHourlyChime(bool on) {
    hourlyChime_.setIfChanged(on);
    std::lock_guard guard(lock_);
    // The earlier loop is cancelled even when switching on, so calling this twice does not leave
    // two loops chiming.
    if (chimeTask_) chimeTask_->cancel();
    if (!on) return;
    quarn::TaskContext context;
    context.token = quarn::CancelToken::detached();
    // The run owns the task, so a strong capture would form a cycle and the run would never be
    // destroyed. The clock is copied so that the loop can wait without touching the run.
    // shared_from_this needs the run to be owned by a shared_ptr already.
    std::weak_ptr<AnnounceRun> weak = std::static_pointer_cast<AnnounceRun>(shared_from_this());
    chimeTask_ =
        quarn::Task<void>::run(std::move(context), [weak, clock = clock_] { hourlyLoop(weak, clock); });
}

void AnnounceRun::hourlyLoop(std::weak_ptr<AnnounceRun> weak, ChimeClock clock) {
    const auto& token = quarn::CancelToken::current();
    while (!token.isCancelled()) {
        const auto due = nextFullHour(clock.now());
        // The wait follows the wall clock in short slices: a timed wait does not count the time the
        // machine sleeps, and would end an hour (or a day) late.
        for (auto now = clock.now(); now < due; now = clock.now()) {
            try {
                // The last slice is cut to the time that remains, so the wait does not overshoot
                // the hour.
                clock.sleep(std::min(std::chrono::duration<double>(due - now), chimeSliceSeconds), token);
            } catch (const quarn::CancellationError&) {
            }
            // The exception alone does not end the loop; the token does.
            if (token.isCancelled()) return;
        }
        // An hour missed while the machine slept is not announced late as "on the hour".
        if (clock.now() - due > chimeLateSeconds) continue;
        // The strong reference lasts for this one signal only, so the waiting loop does not keep a
        // discarded run alive.
        auto self = weak.lock();
        if (!self) return;
        // Takes the hour from the due time, not from the clock, which may have moved on a little.
        self->timeSignal(seoulHour(due));
    }
}

// Waits until no call and no step is running, then speaks the hour. The loop is left with chiming_
// raised, and the guard after it lowers the flag again.
void AnnounceRun::timeSignal(int hour) {
    const auto& token = quarn::CancelToken::current();
    for (;;) {
        {
            // Raised before the look at the steps, so that a broadcast beginning now sees it and refuses.
            std::lock_guard guard(lock_);
            // send raises calling_ under the same lock, so a call cannot slip in between this test
            // and raising chiming_.
            if (!calling_.get()) {
                chiming_.setIfChanged(true);
                if (!state().isRunning()) break;
                // Lowered again while waiting, or broadcasts would be refused although no signal
                // is sounding.
                chiming_.setIfChanged(false);
            }
        }
        try {
            clock_.sleep(std::chrono::duration<double>(busyPollSeconds), token);
        } catch (const quarn::CancellationError&) {
            return;
        }
        if (token.isCancelled()) return;
    }
    FlagReset reset{chiming_};
    const std::string text = std::to_string(hour) + "시 정각입니다.";
    try {
        play(speak(text, chimeFile, "시보 \"" + text + "\""));
    } catch (...) {
        // The signal is a courtesy: a failure leaves no message.
    }
}

// MARK: messenger

std::vector<AnnounceConfig::Room> AnnounceRun::rooms() const {
    return config_.rooms.value_or(std::vector<AnnounceConfig::Room>{});
}

// An id that is not in the list is shown as it is.
std::string AnnounceRun::roomName(const std::string& id) const {
    for (const auto& room : rooms())
        if (room.id == id) return room.name;
    return id;
}

// The calling room itself and ids outside the room list are refused.
bool AnnounceRun::canCall(const std::string& id) const {
    if (id == callerId()) return false;
    for (const auto& room : rooms())
        if (room.id == id) return true;
    return false;
}

// Adds a line to the chat and returns it as shown. Only a spoken line gets the room name in front
// and moves the selection to that room.
std::string AnnounceRun::post(const std::string& text, const std::string& room, bool spoken) {
    const std::string line = spoken ? roomName(room) + ", " + text : text;
    ChatLine entry{quarn::SpeechText::randomUUID(),
                   room,
                   roomName(callerId()),
                   line,
                   AppPaths::formatDate("HH:mm", std::chrono::system_clock::now()),
                   spoken};
    chat_.update([&](std::vector<ChatLine>& chat) { chat.push_back(std::move(entry)); });
    if (spoken) room_.setIfChanged(room);
    return line;
}

void AnnounceRun::send(const std::string& text, const std::string& room, bool call) {
    if (!call) {
        post(text, room, false);
        return;
    }
    if (!canCall(room)) throw quarn::QuarnError(roomName(room) + cannotCallSuffix);
    {
        // Test and set happen under one lock, so of two calls made at once only one goes on.
        std::lock_guard guard(lock_);
        if (calling_.get()) throw quarn::QuarnError(busyCallMessage);
        calling_.setIfChanged(true);
    }
    // Created after the refusal above, so a refused call cannot lower the flag of the call still
    // in progress.
    FlagReset reset{calling_};
    const std::string spokenText = roomName(room) + ", " + text;
    // Numbered by the position the line will take in the chat: with two lines present the file is
    // 호출-3.m4a. Unspoken messages count too, so the numbers may have gaps.
    const std::string file = "호출-" + std::to_string(chat_.get().size() + 1) + ".m4a";
    const auto samples = speak(spokenText, file, roomName(room) + " \"" + text + "\"");
    // Posted after speak, so failed speech leaves no line, and before play, so the line is visible
    // while the call sounds. post adds the room name itself and therefore gets the bare text.
    post(text, room, true);
    play(samples);
}

void AnnounceRun::seed() {
    {
        std::lock_guard guard(lock_);
        // Running step 0 again must not add the opening lines twice.
        if (seeded_.get()) return;
        seeded_.setIfChanged(true);
    }
    const std::string time = AppPaths::formatDate("HH:mm", std::chrono::system_clock::now());
    const std::string called = config_.autoCallRoom.value_or("");
    std::vector<ChatLine> opening{{quarn::SpeechText::randomUUID(), callerId(), roomName(callerId()),
                                   "오늘 오전 예약 11명, 신환 2명입니다.", time, false},
                                  {quarn::SpeechText::randomUUID(), called, roomName(called),
                                   "임플란트 2차 끝났어요. 다음 환자 준비 부탁해요.", time, false}};
    // Placed at the front, so messages sent before the step stay after the opening.
    chat_.update(
        [&](std::vector<ChatLine>& chat) { chat.insert(chat.begin(), opening.begin(), opening.end()); });
}

void AnnounceRun::saveLog() {
    std::vector<std::string> lines;
    for (const auto& line : chat_.get()) {
        // A spoken line already starts with the room name, so only the sender is put before it.
        if (line.spoken) {
            lines.push_back("[" + line.time + "] " + line.from + " 🔊 " + line.text);
            continue;
        }
        const std::string name = roomName(line.room);
        std::string text = "[" + line.time + "] " + name;
        // The sender is left out when it equals the room name, giving "[14:05] room: text" instead
        // of "[14:05] room · sender: text".
        if (line.from != name) text += " · " + line.from;
        lines.push_back(text + ": " + line.text);
    }
    state().save(joined(lines, "\n"), logFile);
}

// MARK: run

void AnnounceRun::perform(int step) {
    if (config_.mode == AnnounceConfig::Mode::messenger) {
        switch (step) {
        case 0:
            seed();
            break;
        case 1: {
            // The first quick call is used, or defaultCall when the list is missing or empty.
            const auto& calls = config_.quickCalls;
            send(calls && !calls->empty() ? calls->front() : std::string(defaultCall),
                 config_.autoCallRoom.value_or(""), true);
            break;
        }
        case 2:
            saveLog();
            break;
        default:
            break;
        }
        return;
    }
    switch (step) {
    case 0:
        clearReading();
        break;
    case 1:
        makeReading(text_.get());
        break;
    case 2:
        speakBroadcast();
        break;
    default:
        break;
    }
}

Verdict AnnounceRun::verify() const {
    Verdict verdict;
    if (config_.mode == AnnounceConfig::Mode::messenger) {
        const auto chat = chat_.get();
        size_t voices = 0;
        for (const auto& output : state().outputs().get())
            voices += output.extension() == ".m4a" ? 1 : 0;
        // seed puts in two opening lines, so more than two means something was really sent; for
        // example, one call gives three lines and one voice file.
        verdict.passed = voices >= 1 && chat.size() > 2;
        verdict.lines.push_back("메시지 " + std::to_string(chat.size()) + "개, 음성 호출 " +
                                std::to_string(voices) + "개");
        verdict.lines.push_back(chat.empty() ? std::string() : "마지막: " + chat.back().text);
        return verdict;
    }
    const auto last = lastBroadcast_.get();
    if (!last) {
        verdict.lines.push_back("아직 방송하지 않았어요");
        return verdict;
    }
    // A file whose length cannot be read counts as zero seconds and so fails the check.
    const double seconds = quarn::AudioKit::duration(last->file).value_or(0);
    // Latin letters left in the reading fail the check, although leftoverNotice allows such a
    // reading to be broadcast.
    verdict.passed = !last->spoken.empty() && seconds > 0.5 && !hasLatinLetters(last->spoken);
    verdict.lines.push_back("원문: " + last->text);
    verdict.lines.push_back("읽을 문장: " + last->spoken);
    verdict.lines.push_back("방송 길이: " + quarn::Format::duration(seconds));
    return verdict;
}

// Cancels the hourly loop as well as silencing the player. The lock covers only the task, so it is
// free again before the player is stopped.
void AnnounceRun::stop() {
    {
        std::lock_guard guard(lock_);
        if (chimeTask_) chimeTask_->cancel();
    }
    player_->stop();
}

} // namespace vel
