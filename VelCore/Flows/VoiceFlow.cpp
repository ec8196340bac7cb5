/*
 * Runs two voice demos that share a microphone wait and a renderer for sample speech. The spoken
 * question passes through heard_ and answer_ into an audio file and a text file, and the later
 * steps refuse to run when the one before left nothing usable. The live captions keep a watcher
 * task beside the listening that translates sentences as they appear, and the saving step waits
 * for that watcher before it fills the gaps and writes. At the fast pace both hear synthesized
 * speech instead of the microphone. In both, stop() ends a microphone wait by setting
 * micFinished_, not by cancelling the step.
 */
#include "VelCore/Flows/VoiceFlow.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/QueueSleep.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRenderer.h"

namespace vel {

namespace {

constexpr double sampleSpeechPause = 0.6;

// Sleeps `seconds` on the queue's clock; a cancellation ends the wait early and is thrown unless ignored.
void voiceFlowSleep(quarn::MainQueue& queue, double seconds, bool ignoreCancellation) {
    const auto& token = quarn::CancelToken::current();
    quarn::sleepOn(queue, seconds, token);
    if (!ignoreCancellation) token.throwIfCancelled();
}

// Opens the microphone, waits until `finished` is set, then closes it after its last results. `open` is
// true meanwhile: a stop() then leaves the closing to this wait, since closing the microphone from two
// threads at once races in its device. A cancellation closes it at once and is thrown.
void voiceFlowListenUntil(Listening& listening, quarn::MainQueue& queue,
                          const quarn::Observable<bool>& finished, std::atomic<bool>& open,
                          double pollSeconds) {
    const auto& token = quarn::CancelToken::current();
    // Raised before the microphone starts, so a stop() that arrives during the opening already
    // leaves the closing to this wait.
    open = true;
    try {
        listening.startMic(token);
        while (!finished.get())
            voiceFlowSleep(queue, pollSeconds, false);
    } catch (...) {
        // Reached when the start fails, or when the sleep throws on a cancellation. The flag drops
        // first, then the listening is stopped here before the exception goes on.
        open = false;
        listening.stop();
        throw;
    }
    // The flag must drop even when the closing fails. Left true, it would make a later stop() skip
    // the listening.
    try {
        listening.stopMic(token);
    } catch (...) {
        open = false;
        throw;
    }
    open = false;
}

// Strips ASCII blanks from both ends: for " ok\n" the first kept byte is 1 and the last is 2, so
// two bytes are taken. Text made of blanks alone becomes empty, and the early return keeps npos
// out of the arithmetic.
std::string voiceFlowTrimmed(const std::string& text) {
    constexpr const char* blank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// True when the text holds a letter of a script other than Hangul.
bool voiceFlowHoldsForeignLetter(std::string_view text) {
    // ICU indexes with 32-bit integers, so the length is clamped to what they can hold.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        UChar32 point = 0;
        // Moves index past the character it reads and gives a negative point for malformed UTF-8,
        // which is then skipped like digits and punctuation. "안녕 3!" therefore holds no foreign
        // letter, while "안녕 hi" does.
        U8_NEXT(text.data(), index, length, point);
        if (point < 0 || !u_isalpha(point)) continue;
        if (u_getIntPropertyValue(point, UCHAR_SCRIPT) != USCRIPT_HANGUL) return true;
    }
    return false;
}

SpeakerVoice sampleSpeechVoice() {
    return SpeakerVoice{"ko-KR", 1.06F, 0.5F, quarn::VoiceKind::woman};
}

SpeakerVoice answerVoice() {
    return SpeakerVoice{"ko-KR", 1.05F, 0.5F, quarn::VoiceKind::ai};
}

} // namespace

// Turns each sentence into one line of speech and returns the path of the audio file written from
// them. A supplied renderLines replaces the built-in renderer and also lifts the platform check.
std::filesystem::path renderSampleSpeech(const std::vector<std::string>& sentences, const std::string& what,
                                         const std::string& name,
                                         const LiveCallOptions::RenderLines& renderLines,
                                         const quarn::CancelToken& token) {
    // The sample is heard before anything else happens: where its voice cannot be made, that is the news.
    if (!renderLines && !quarn::PlatformEngines::mlxRuns()) {
        const auto voice = VoiceEngineChoice::plannedModel(VoiceEngineChoice::physicalMemory());
        throw quarn::QuarnError("준비된 " + what + "의 목소리를 만들 수 없다 — " +
                                quarn::PlatformEngines::unavailableText(voice.title()));
    }
    std::vector<VoiceRenderer::Line> lines;
    for (const auto& sentence : sentences)
        lines.push_back({sentence, sampleSpeechVoice(), sampleSpeechPause});
    const auto samples = renderLines ? renderLines(lines, VoiceRun::sampleRate, token)
                                     : VoiceRenderer().renderLines(lines, VoiceRun::sampleRate, token);
    // A cancellation during rendering is thrown here, before any file is written.
    token.throwIfCancelled();
    const auto file = privateScratchFolder() / ("dravik-" + name + ".m4a");
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, VoiceRun::sampleRate), file,
                           VoiceRun::bitRate);
    return file;
}

// MARK: - The spoken question

VoiceRun::VoiceRun(const Scenario& scenario, const VoiceConfig& config, const RunContext& context)
    : VoiceRun(std::make_shared<RunState>(scenario), config, context, VoiceFlowOptions{}) {}

// Members are initialised in the order they are declared, so options_ has to be declared ahead of
// listening_ and player_, which read it. The state pointer is copied, not moved, because the
// initialisers after it still need its queue.
VoiceRun::VoiceRun(std::shared_ptr<RunState> state, VoiceConfig config, RunContext context,
                   VoiceFlowOptions options)
    : DemoRun(state), config_(std::move(config)), context_(std::move(context)), options_(std::move(options)),
      listening_(Listening::make(state->queue(), options_.listening)),
      player_(std::make_shared<quarn::SoundPlayer>(
          options_.playerEngine ? options_.playerEngine() : std::make_shared<quarn::AudioEngine>())),
      heard_(std::string(), state->queue()), answer_(std::string(), state->queue()),
      timings_({}, state->queue()), micFinished_(false, state->queue()),
      spokeAt_(Clock::now(), state->queue()), firstLetter_(std::nullopt, state->queue()) {}

// Works only while a shared_ptr owns the run; otherwise shared_from_this() throws.
std::shared_ptr<VoiceRun> VoiceRun::self() {
    return std::static_pointer_cast<VoiceRun>(shared_from_this());
}

std::string VoiceRun::systemText() const {
    return config_.persona + spokenRule + "\n알고 있는 것:\n" + config_.knowledge;
}

std::string VoiceRun::sampleQuestion() const {
    return config_.examples.empty() ? std::string(defaultQuestion) : config_.examples.front();
}

// Counts from the moment hearing ended, so the time spent listening is not part of any timing
// built on it.
double VoiceRun::secondsSinceSpoke(Clock::time_point moment) const {
    return std::chrono::duration<double>(moment - spokeAt_.get()).count();
}

void VoiceRun::perform(int step) {
    switch (step) {
    case 0:
        hear();
        break;
    case 1:
        write();
        break;
    case 2:
        speakAndSave();
        break;
    default:
        break;
    }
}

// Leaves the question in heard_ and the starting moment of the timings in spokeAt_, both needed by
// the steps that follow.
void VoiceRun::hear() {
    const auto& token = quarn::CancelToken::current();
    // The answer and timings of an earlier question would otherwise stand beside the new one.
    answer_.setIfChanged(std::string());
    timings_.setIfChanged({});
    if (context_.pace == Pace::fast) {
        const auto file =
            renderSampleSpeech({sampleQuestion()}, "질문", "voice", options_.renderLines, token);
        listening_->listen(file, 1, Pace::fast, token);
    } else {
        // An earlier stop() leaves this true, and the wait would then end as soon as the
        // microphone opened.
        micFinished_.setIfChanged(false);
        voiceFlowListenUntil(*listening_, state().queue(), micFinished_, micOpen_, micPollSeconds);
    }
    token.throwIfCancelled();
    heard_.setIfChanged(listening_->transcript().get().plainText());
    // Zero point for the first letter and the first sound, taken once the transcript is in.
    spokeAt_.setIfChanged(Clock::now());
    // The microphone counts its open seconds as the position; a heard file counts its own.
    const double seconds =
        context_.pace == Pace::fast ? listening_->seconds().get() : listening_->position().get();
    state().record(VoiceEngineLabels::speechNow(), "말 알아듣기", quarn::Usage{.totalSeconds = seconds});
    // Checked last, so that a hearing without content still leaves its record and its text before
    // the step fails.
    if (!quarn::AnswerText::hasContent(heard_.get())) throw quarn::QuarnError(nothingHeard);
}

// Streams the answer into answer_ while the engine writes, then replaces it with the trimmed final
// text. Partial texts travel through the queue and may arrive late, so a turn number decides
// whether they still count.
void VoiceRun::write() {
    const auto& token = quarn::CancelToken::current();
    // Nothing heard is no question: the model is not asked to answer silence.
    if (!quarn::AnswerText::hasContent(heard_.get())) throw quarn::QuarnError(nothingHeard);
    quarn::TextRequest request;
    request.system = systemText();
    request.messages.push_back(quarn::ChatMessage::user(heard_.get()));
    request.temperature = answerTemperature;
    request.asked = spokenAnswer;
    if (!context_.hub) throw quarn::QuarnError("답을 쓸 엔진이 없다");
    const auto engine = context_.hub->engine(EngineRole::fast, request);
    // The first partial fills this only when it is empty, so a value from an earlier answer would
    // block the new one.
    firstLetter_.setIfChanged(std::nullopt);
    // The partials of this answer carry this number. If it is 3, finishing or failing raises the
    // counter to 4, and a partial still queued with 3 is dropped.
    const uint64_t turn = ++answerTurn_;
    // Queued partials hold the run weakly, so they neither keep it alive nor touch it once it is
    // gone.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    auto& queue = state().queue();
    // A failed answer is no answer: what streamed is taken back, and no hop still on its way lands.
    const auto dropAnswer = [this] {
        std::lock_guard lock(answerLock_);
        ++answerTurn_;
        answer_.setIfChanged(std::string());
    };
    std::pair<std::string, quarn::Usage> reply;
    try {
        reply = engine->respond(
            request,
            [weak, turn, &queue](const std::string& soFar) {
                // The time is taken when the partial arrives from the engine, not when the queue
                // gets to it, so a busy queue does not lengthen the measured wait.
                queue.post([weak, turn, soFar, now = Clock::now()] {
                    auto run = std::static_pointer_cast<VoiceRun>(weak.lock());
                    if (!run) return;
                    // Checked and set under the lock the final answer takes: no partial lands after it.
                    std::lock_guard lock(run->answerLock_);
                    if (run->answerTurn_ != turn) return;
                    if (run->options_.partialChecked) run->options_.partialChecked(soFar);
                    if (!run->firstLetter_.get()) run->firstLetter_.setIfChanged(run->secondsSinceSpoke(now));
                    run->answer_.setIfChanged(soFar);
                });
            },
            token);
    } catch (...) {
        dropAnswer();
        throw;
    }
    auto& [text, usage] = reply;
    {
        // Hops still on their way belong to a finished answer now.
        std::lock_guard lock(answerLock_);
        ++answerTurn_;
        answer_.setIfChanged(voiceFlowTrimmed(text));
    }
    // Prefers the moment a partial was seen. If none landed, the engine's own first-token time is
    // used, and failing that its total: with no partial, 0.4 s to the first token and 2.1 s in
    // all, this gives 0.4.
    const double firstLetter =
        firstLetter_.get().value_or(usage.firstTokenSeconds.value_or(usage.totalSeconds));
    timings_.update([&](std::map<std::string, double>& timings) { timings[firstLetterKey] = firstLetter; });
    state().record(engine->label(), "답하기", usage);
}

// Renders the answer in pieces and returns all samples joined. Each piece goes two ways, into the
// box for the file and into the channel for the player, so at the live pace playback can begin
// before rendering ends.
std::vector<float> VoiceRun::speak(const SpeakerVoice& voice) {
    const auto& token = quarn::CancelToken::current();
    auto pieces = std::make_shared<quarn::Channel<std::vector<float>>>();
    auto sender = pieces->sender();
    auto moment = std::make_shared<FirstMoment>();
    auto box = std::make_shared<SampleBox>();
    std::optional<quarn::Task<void>> playback;
    if (context_.pace == Pace::live) {
        // The task captures the player and the channel by shared pointer and not the run, so what
        // it uses stays alive as long as it does.
        playback = quarn::Task<void>::run([player = player_, pieces] {
            player->playStream(*pieces, answerRate, quarn::CancelToken::current());
        });
    }
    const auto start = Clock::now();
    // The two locks are held one after the other and both are released before the send, so handing
    // a piece to the channel holds up neither the samples nor the first moment.
    const VoiceRenderer::Piece piece = [moment, box, sender](const std::vector<float>& samples) {
        {
            std::lock_guard guard(moment->lock);
            moment->mark();
        }
        {
            std::lock_guard guard(box->lock);
            box->samples.insert(box->samples.end(), samples.begin(), samples.end());
        }
        sender.send(samples);
    };
    try {
        if (options_.speak) {
            options_.speak(answer_.get(), voice, piece, token);
        } else {
            VoiceRenderer().stream(answer_.get(), voice, piece, token);
        }
        // A renderer that returns quietly after a cancellation is caught here, so it takes the
        // same way out as one that throws.
        token.throwIfCancelled();
    } catch (...) {
        // The channel is finished and the playback cancelled before the exception leaves, so the
        // player is not left waiting for pieces that won't come.
        sender.finish();
        if (playback) playback->cancel();
        throw;
    }
    std::vector<float> samples;
    {
        std::lock_guard guard(box->lock);
        samples = box->samples;
    }
    std::optional<Clock::time_point> first;
    {
        std::lock_guard guard(moment->lock);
        first = moment->at;
    }
    // When no piece was delivered, the current moment stands in, and the value covers the whole
    // rendering.
    const double firstSound = secondsSinceSpoke(first.value_or(Clock::now()));
    timings_.update([&](std::map<std::string, double>& timings) { timings[firstSoundKey] = firstSound; });
    state().record(VoiceEngineLabels::voiceNow(), "답 소리 만들기",
                   quarn::Usage{.totalSeconds = std::chrono::duration<double>(Clock::now() - start).count()});
    // Has to come before the wait below: the player reads from this channel, and this tells it
    // that no more pieces follow.
    sender.finish();
    // The step ends once the answer has been heard.
    if (playback) playback->get(token);
    return samples;
}

// Refuses an answer that is not whole before any sound is made. At the live pace speak() returns
// after playback, so the files are written once the answer has been heard.
void VoiceRun::speakAndSave() {
    const auto& token = quarn::CancelToken::current();
    if (!quarn::AnswerText::isWhole(answer_.get(), spokenAnswer))
        throw quarn::QuarnError("들려줄 답이 없다 — 먼저 답을 쓰세요");
    const auto target = state().outputFolder() / answerAudio;
    const auto samples = speak(answerVoice());
    token.throwIfCancelled();
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, answerRate), target, bitRate);
    // Listed after the write has returned, so a failed write adds no output.
    state().addOutput(target);
    state().save("Q: " + heard_.get() + "\nA: " + answer_.get(), conversationText);
}

// Judges the question and the answer and not the audio. The timings are shown but don't affect the
// verdict.
Verdict VoiceRun::verify() const {
    Verdict verdict;
    const std::string heard = heard_.get();
    const std::string answer = answer_.get();
    verdict.passed = quarn::AnswerText::hasContent(heard) && quarn::AnswerText::isWhole(answer, spokenAnswer);
    verdict.lines.push_back("들은 말: " + heard);
    verdict.lines.push_back("답: " + answer);
    std::string times;
    // The map is sorted by key, so the timings appear in the order of their names, not in the
    // order they were taken.
    for (const auto& [name, seconds] : timings_.get()) {
        if (!times.empty()) times += " · ";
        times += name + " " + quarn::Format::duration(seconds);
    }
    verdict.lines.push_back(times);
    return verdict;
}

// Setting micFinished_ lets an open microphone wait end normally: hear() then collects the last
// results and goes on with what was said.
void VoiceRun::stop() {
    micFinished_.setIfChanged(true);
    // A question being asked ends through its own wait, which closes the microphone.
    if (!micOpen_) listening_->stop();
    player_->stop();
}

// MARK: - Live captions

LiveRun::LiveRun(const Scenario& scenario, const LiveConfig& config, const RunContext& context)
    : LiveRun(std::make_shared<RunState>(scenario), config, context, VoiceFlowOptions{}) {}

// The same declaration order matters here: listening_ and translator_ read options_. Without a
// translator in the options the system's is used.
LiveRun::LiveRun(std::shared_ptr<RunState> state, LiveConfig config, RunContext context,
                 VoiceFlowOptions options)
    : DemoRun(state), config_(std::move(config)), context_(std::move(context)), options_(std::move(options)),
      listening_(Listening::make(state->queue(), options_.listening)),
      translator_(options_.translator ? options_.translator : quarn::TranslationBackend::system()),
      translated_({}, state->queue()), micFinished_(false, state->queue()), watcher_(nullptr, state->queue()),
      watching_(false, state->queue()) {}

// The watcher holds the run weakly, so the run can be destroyed while the watcher sleeps.
// Cancelling ends that sleep early.
LiveRun::~LiveRun() {
    if (auto task = watcher_.get()) task->cancel();
}

std::string LiveRun::captionsPurpose() const {
    return "문장마다 " + quarn::Translator::languageName(config_.target) + " 자막";
}

// A missing entry, an empty one and the working mark all count as untranslated.
bool LiveRun::isTranslated(const std::string& id, const std::map<std::string, std::string>& entries) const {
    const auto found = entries.find(id);
    return found != entries.end() && !found->second.empty() && found->second != working;
}

void LiveRun::perform(int step) {
    switch (step) {
    case 0:
        listen();
        break;
    case 1:
        finishCaptions();
        break;
    default:
        break;
    }
}

// Cancels an older watcher without waiting for it. watching_ is raised before the task starts,
// since watch() returns on its first pass when it finds it false.
void LiveRun::startWatcher() {
    if (auto older = watcher_.get()) older->cancel();
    watching_.setIfChanged(true);
    // The watcher outlives the step but not the run's cancellation: it is a child of the step's task.
    auto task = std::make_shared<quarn::Task<void>>(quarn::Task<void>::run(
        [weak = std::weak_ptr<DemoRun>(weak_from_this()), state = sharedState()] { watch(weak, state); }));
    watcher_.set(task);
}

// Static, with the shared state passed in, so the queue it sleeps on outlives the run. It ends
// when the token is cancelled, the run is gone or watching_ is false.
void LiveRun::watch(const std::weak_ptr<DemoRun>& weak, const std::shared_ptr<RunState>& state) {
    const auto& token = quarn::CancelToken::current();
    while (!token.isCancelled()) {
        {
            // The strong reference lives in this inner block and is released before the sleep, so
            // a sleeping watcher does not keep the run alive.
            auto run = std::static_pointer_cast<LiveRun>(weak.lock());
            if (!run || !run->watching_.get()) return;
            run->translatePending();
        }
        // The cancellation is ignored here because the loop condition tests the token, and the
        // task then ends without an exception.
        voiceFlowSleep(state->queue(), passSeconds, true);
    }
}

// Starts the watcher before listening, so captions can appear while sentences still come in. On
// success watching_ stays true and the watcher goes on after this step, until finishCaptions() or
// stop() ends it.
void LiveRun::listen() {
    const auto& token = quarn::CancelToken::current();
    translated_.setIfChanged({});
    startWatcher();
    try {
        if (context_.pace == Pace::fast) {
            const auto file =
                renderSampleSpeech(config_.sampleSentences, "문장", "live", options_.renderLines, token);
            listening_->listen(file, 1, Pace::fast, token);
        } else {
            // Reset for the same reason as in the spoken question: a true value left by stop()
            // would end the wait at once.
            micFinished_.setIfChanged(false);
            voiceFlowListenUntil(*listening_, state().queue(), micFinished_, micOpen_, micPollSeconds);
        }
        token.throwIfCancelled();
    } catch (...) {
        // Nothing more is heard, so nothing more is translated; the saving step refuses after this.
        watching_.setIfChanged(false);
        if (auto task = watcher_.get()) task->cancel();
        throw;
    }
    const double seconds =
        context_.pace == Pace::fast ? listening_->seconds().get() : listening_->position().get();
    state().record(VoiceEngineLabels::speechNow(), "실시간 받아쓰기", quarn::Usage{.totalSeconds = seconds});
}

// Makes one pass over the sentences heard so far and translates those without an entry. Both the
// watcher and finishCaptions() call it. A sentence that fails loses its entry again, which is what
// makes the next pass retry it.
void LiveRun::translatePending() {
    const auto& token = quarn::CancelToken::current();
    // Works on a copy, so sentences that arrive during the pass wait for the next one.
    const auto lines = listening_->transcript().get().lines;
    if (lines.empty()) return;
    const auto engine = context_.hub ? context_.hub->mainLocalEngine() : nullptr;
    for (const auto& line : lines) {
        if (token.isCancelled()) return;
        bool taken = false;
        // Looking up and marking happen in one update, so a sentence is claimed once. A caption
        // that is finished or in work is left alone.
        translated_.update([&](std::map<std::string, std::string>& entries) {
            if (entries.contains(line.id)) return;
            entries[line.id] = working;
            taken = true;
        });
        if (!taken) continue;
        // Stays empty after a cancellation, a failure or an empty translation, and all three lead
        // to the claim being withdrawn below.
        std::optional<std::string> text;
        try {
            auto result =
                quarn::Translator::translate({line.text}, config_.target, engine.get(), *translator_, token);
            if (!result.texts.empty() && !result.texts.front().empty()) {
                text = result.texts.front();
                // Stays set from the first sentence the device translated, and later decides which
                // label the whole set of captions is recorded under.
                if (result.route == quarn::TranslationRoute::device) translatedOnDevice_ = true;
            }
        } catch (const quarn::CancellationError&) {
        } catch (...) {
            // Tried again in the next pass; the saving step names the last reason if it stays untranslated.
            std::lock_guard lock(failureMutex_);
            lastFailure_ = quarn::QuarnError::describe(std::current_exception());
        }
        // Replaces the working mark with the caption or removes it. A mark left behind would make
        // later passes skip the sentence for good.
        translated_.update([&](std::map<std::string, std::string>& entries) {
            if (text) {
                entries[line.id] = *text;
            } else {
                entries.erase(line.id);
            }
        });
    }
}

// Two lines per sentence, the text and then "  → " with its caption. A sentence without an entry
// keeps its arrow with nothing after it.
std::string LiveRun::captionsFileText() const {
    const auto lines = listening_->transcript().get().lines;
    const auto entries = translated_.get();
    std::string text;
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += "\n";
        const auto found = entries.find(lines[index].id);
        text += lines[index].text + "\n  → " + (found == entries.end() ? std::string() : found->second);
    }
    return text;
}

// Ends the watcher, translates what is still open, and saves once all sentences have captions.
void LiveRun::finishCaptions() {
    const auto& token = quarn::CancelToken::current();
    // The order counts. Lowering the flag lets the watcher finish its pass and return, and waiting
    // for it comes before the last pass: a sentence it still had marked as working would be
    // skipped there and counted as untranslated.
    watching_.setIfChanged(false);
    if (auto task = watcher_.get()) {
        task->wait(token);
        watcher_.set(nullptr);
    }
    translatePending();
    // translatePending() returns quietly on a cancellation, so it is thrown here before the gaps
    // are reported as a failure.
    token.throwIfCancelled();
    // Every sentence heard is promised a caption: a file of untranslated lines is no result.
    const auto lines = listening_->transcript().get().lines;
    const auto entries = translated_.get();
    const auto done = std::count_if(lines.begin(), lines.end(),
                                    [&](const auto& line) { return isTranslated(line.id, entries); });
    // With 5 sentences and 3 captions this throws, naming 5 and 3, and adds the last failure when
    // there is one.
    if (static_cast<size_t>(done) < lines.size()) {
        std::string reason;
        {
            std::lock_guard lock(failureMutex_);
            reason = lastFailure_;
        }
        throw quarn::QuarnError("자막이 문장 " + std::to_string(lines.size()) + "개 중 " +
                                std::to_string(done) + "개뿐이에요" +
                                (reason.empty() ? std::string() : " — " + reason));
    }
    const auto engine = context_.hub ? context_.hub->mainLocalEngine() : nullptr;
    // One sentence translated on the device is enough for the on-device label, and so is having no
    // local engine. Otherwise the engine's own label is recorded.
    const quarn::EngineLabel label =
        translatedOnDevice_ || !engine ? quarn::EngineLabel::translation() : engine->label();
    state().record(label, captionsPurpose(), quarn::Usage{.totalSeconds = 0});
    state().save(captionsFileText(), captionsText);
}

// Passes when something was heard, all of it has a caption and no caption lacks a letter outside
// Hangul.
Verdict LiveRun::verify() const {
    const auto lines = listening_->transcript().get().lines;
    const auto entries = translated_.get();
    size_t done = 0;
    for (const auto& line : lines)
        done += isTranslated(line.id, entries) ? 1 : 0;
    // A caption left in Korean (a model that answered something else) is no translation into another
    // language: it holds no letter outside Hangul.
    size_t korean = 0;
    // Left out for a Korean target, where Hangul captions are the wanted result. For other targets
    // a caption made of digits or punctuation alone also counts as untranslated.
    if (config_.target != "ko") {
        for (const auto& line : lines) {
            const auto found = entries.find(line.id);
            // isTranslated() comes first because it is false for a missing entry, so found is not
            // dereferenced at the end of the map.
            if (isTranslated(line.id, entries) && !voiceFlowHoldsForeignLetter(found->second)) ++korean;
        }
    }
    Verdict verdict;
    // Every caption heard is promised in the other language, not just one of them.
    verdict.passed = !lines.empty() && done == lines.size() && korean == 0;
    verdict.lines.push_back("문장 " + std::to_string(lines.size()) + " · 번역 " + std::to_string(done));
    if (korean > 0) verdict.lines.push_back("번역되지 않은 자막 " + std::to_string(korean));
    // Quotes at most the first three sentences, while the counts above cover all of them.
    for (size_t index = 0; index < std::min<size_t>(lines.size(), 3); ++index) {
        const auto found = entries.find(lines[index].id);
        verdict.lines.push_back(lines[index].text + " → " +
                                (found == entries.end() ? std::string() : found->second));
    }
    return verdict;
}

// Cancels the watcher without waiting for it, so the call does not block on a translation in
// progress. Captions already finished stay in translated_.
void LiveRun::stop() {
    micFinished_.setIfChanged(true);
    watching_.setIfChanged(false);
    if (auto task = watcher_.get()) task->cancel();
    // Listening being waited for ends through its own wait, which closes the microphone.
    if (!micOpen_) listening_->stop();
}

} // namespace vel
