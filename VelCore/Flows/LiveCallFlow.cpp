/*
 * Runs one spoken phone call between a model and a caller. greet speaks the opening line, then
 * converse loops: listenTurn yields the caller's text, advanceGuide moves the example script on,
 * and a separate task runs reply, whose sentences pass through a channel to speakReply for
 * synthesis and playback. lock_ guards the history, the start time, the answer handler and the
 * reply task, while the rest of the changing state sits in observables bound to the queue. greet
 * belongs before converse, since it sets the clock's zero and seeds the history that every request
 * carries. hangUp and stop set flags, halt the voice and cancel the reply, and the loop then
 * leaves.
 */
#include "VelCore/Flows/LiveCallFlow.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/QueueSleep.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "VelCore/Voice/VoiceFiles.h"

namespace vel {

namespace {

// Rendering and file writing in speakGuideStep both use this rate; if they differed, the
// recognizer would hear the line at the wrong speed.
constexpr double scriptedLineRate = 22'050;
constexpr int64_t scriptedLineBitRate = 64'000;

// Works byte by byte, so a Korean syllable, three bytes in UTF-8, becomes three underscores. "a/b"
// gives "a_b", ".." gives "guide.." and an empty text gives "guide".
std::string safeFilePart(const std::string& text) {
    std::string safe;
    for (char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        safe += kept ? c : '_';
    }
    // Dots alone would name the folder itself or its parent.
    if (safe.find_first_not_of('.') == std::string::npos) safe = "guide" + safe;
    return safe;
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// callbacks use weak_from_this and the tasks use shared_from_this.
std::shared_ptr<LiveCall> LiveCall::make(LiveCallConfig config, LiveGuide guide, std::string org,
                                         RunContext context, quarn::MainQueue& queue,
                                         LiveCallOptions options) {
    return std::shared_ptr<LiveCall>(new LiveCall(std::move(config), std::move(guide), std::move(org),
                                                  std::move(context), queue, std::move(options)));
}

// player_ is built from the member options_, because the parameter has been moved from by then.
// That relies on options_ being declared before player_.
LiveCall::LiveCall(LiveCallConfig config, LiveGuide guide, std::string org, RunContext context,
                   quarn::MainQueue& queue, LiveCallOptions options)
    : config_(std::move(config)), guide_(std::move(guide)), org_(std::move(org)),
      context_(std::move(context)), queue_(queue), options_(std::move(options)),
      player_(options_.engine ? options_.engine() : std::make_shared<quarn::AudioEngine>()),
      transcript_({}, queue), phase_(Phase::idle, queue), level_(0, queue), guideStep_(0, queue),
      guideDone_(false, queue), stoppedLooping_(false, queue), callerTurns_(0, queue),
      replyDelays_({}, queue), aiEnded_(false, queue), turnEndRequested_(false, queue),
      endRequested_(false, queue), cancelled_(false, queue), mic_(nullptr, queue), started_(queue.now()) {}

// Returns a copy, so a request can keep its messages while converse goes on appending.
std::vector<quarn::ChatMessage> LiveCall::history() const {
    std::lock_guard guard(lock_);
    return history_;
}

void LiveCall::setOnAnswer(AnswerHandler handler) {
    std::lock_guard guard(lock_);
    onAnswer_ = std::move(handler);
}

// Counts from construction until greet resets started_. It takes lock_, which is not recursive, so
// it must not be called with that lock held.
double LiveCall::secondsSinceStart() const {
    std::lock_guard guard(lock_);
    return queue_.now() - started_;
}

std::shared_ptr<quarn::AudioEngine> LiveCall::newEngine() const {
    return options_.engine ? options_.engine() : std::make_shared<quarn::AudioEngine>();
}

void LiveCall::setPhase(Phase phase) {
    phase_.setIfChanged(phase);
}

void LiveCall::applyToTranscript(const quarn::TranscriptUpdate& update) {
    transcript_.update([&](quarn::LiveTranscript& transcript) { transcript.apply(update); });
}

// The phase is tested when the job runs, not when it is posted, so a partial queued just before
// the turn ended is still dropped.
void LiveCall::postToTranscript(quarn::TranscriptUpdate update, bool onlyWhileListening) {
    queue_.post([weak = weak_from_this(), update = std::move(update), onlyWhileListening] {
        auto call = weak.lock();
        if (!call) return;
        // A partial text that comes after its turn has ended would stay on screen for good.
        if (onlyWhileListening && !update.isFinal && call->phase_.get() != Phase::listening) return;
        call->applyToTranscript(update);
    });
}

// The wait gets the token either way; the flag decides only whether a cancellation is thrown
// afterwards. Short pauses after finished work ignore it, so that their results are not lost.
void LiveCall::sleep(double seconds, bool ignoreCancellation) const {
    const auto& token = quarn::CancelToken::current();
    quarn::sleepOn(queue_, seconds, token);
    if (!ignoreCancellation) token.throwIfCancelled();
}

SpeakerVoice LiveCall::aiVoice() {
    return SpeakerVoice{"ko-KR", 1.12F, 0.52F, quarn::VoiceKind::ai};
}

// A guide without a voice kind gets the man's voice.
SpeakerVoice LiveCall::callerVoice(std::optional<quarn::VoiceKind> kind) {
    using quarn::VoiceKind;
    const VoiceKind chosen = kind.value_or(VoiceKind::man);
    switch (chosen.value) {
    case VoiceKind::ai:
        return {"ko-KR", 1.12F, 0.52F, chosen};
    case VoiceKind::staff:
        return {"ko-KR", 1.0F, 0.5F, chosen};
    case VoiceKind::man:
        return {"ko-KR", 0.74F, 0.48F, chosen};
    case VoiceKind::woman:
        return {"ko-KR", 1.06F, 0.5F, chosen};
    case VoiceKind::elder:
        return {"ko-KR", 0.84F, 0.43F, chosen};
    case VoiceKind::child:
        return {"ko-KR", 1.3F, 0.52F, chosen};
    case VoiceKind::lecturer:
        return {"ko-KR", 0.92F, 0.5F, chosen};
    }
    // Reached only if the kind holds a value that the switch does not list; the result matches the
    // default for a missing kind.
    return {"ko-KR", 0.74F, 0.48F, VoiceKind::man};
}

// Guide "a/b" at step 2 gives "dravik-live-a_b-2.m4a". The same guide and step map to the same
// path again, so a second run writes to the same file.
std::filesystem::path LiveCall::scriptedLineFile(const std::string& guideID, int step) {
    return privateScratchFolder() /
           ("dravik-live-" + safeFilePart(guideID) + "-" + std::to_string(step) + ".m4a");
}

// Joins the persona, one rule per line and the knowledge. The rules quote the heading of the
// knowledge section, so the two wordings must change together. The last rule asks for a closing
// tag that reply detects through liveEndMarker, so those must agree as well.
std::string LiveCall::systemPrompt() const {
    std::string prompt = config_.persona;
    const char* rules[] = {
        "지금 전화를 받고 있다. 전화로 말하듯 한 번에 한두 문장으로 짧게 답한다. "
        "목록·기호·이모지·괄호·영어를 쓰지 "
        "않는다.",
        "숫자와 시각은 소리 내어 읽기 쉽게 한글로 쓴다(예: 오전 열 시, 백십만 원).",
        "아래 '알고 있는 것'에 있는 것만 사실로 말한다. 없는 것은 지어내지 말고 담당 직원이 다시 "
        "전화드린다고 한다.",
        "예약은 비어 있는 시각 중에서만 고른다. 확인할 것은 '알고 있는 것'이 정한 것만 묻고, 같은 것을 두 번 "
        "넘게 "
        "묻지 않는다. 상대가 답하지 않으면 담당 직원이 확인 전화를 드린다고 하고 넘어간다.",
        "정한 예약은 날짜와 시각을 한 번 되풀이한다. 받아쓰기가 틀렸을 수 있으니 이상한 말은 되묻는다.",
        // One made-up name and two spellings of it with another vowel in the middle syllable.
        "받아쓰기는 이름을 소리가 비슷한 다른 글자로 적곤 한다. 상대가 처음 또렷하게 말한 이름을 기억하고, "
        "그 뒤에 "
        "비슷한 소리의 이름(예: 한서준를 한세준, 한사준로)이 나오면 같은 사람으로 보고 처음 이름으로 부른다. "
        "예약 "
        "날짜나 용건처럼 앞뒤 내용이 이어지면 같은 사람이다. 이름을 다시 묻지 않는다.",
        "상대가 고맙다며 끊으려 하거나 용건이 다 끝났으면 정한 것을 한 문장으로 정리하고 마무리 인사를 한 뒤 "
        "맨 끝에 "
        "[끝]을 붙인다. 이때는 더 묻지 않는다.",
    };
    for (const char* rule : rules) {
        prompt += "\n";
        prompt += rule;
    }
    prompt += "\n\n알고 있는 것:\n";
    prompt += config_.knowledge;
    return prompt;
}

double LiveCall::greet() {
    {
        // The history is assigned, not appended to, so a greeting starts it afresh, with the roles
        // in the order user, assistant. The lock ends with this block because speakLine reads the
        // clock through secondsSinceStart, which locks again.
        std::lock_guard guard(lock_);
        started_ = queue_.now();
        history_ = {quarn::ChatMessage::user("(전화가 연결됐다)"),
                    quarn::ChatMessage::assistant(config_.greeting)};
    }
    try {
        double seconds = speakLine(config_.greeting, queue_.now());
        // An ended phase is left as it is, so a greeting that finishes late cannot make the call
        // look open again.
        if (phase_.get() != Phase::ended) setPhase(Phase::idle);
        return seconds;
    } catch (...) {
        if (phase_.get() != Phase::ended) setPhase(Phase::idle);
        throw;
    }
}

void LiveCall::converse() {
    const auto& token = quarn::CancelToken::current();
    // Runs on the normal way out and on a throw, so observers see the ended phase and a zero level
    // in both cases.
    auto leave = [this] {
        setPhase(Phase::ended);
        level_.setIfChanged(0);
    };
    try {
        // The count rises before the reply is made, so the twelfth caller turn is still answered
        // and the loop stops after it.
        while (!endRequested_.get() && !aiEnded_.get() && callerTurns_.get() < maxCallerTurns) {
            auto text = listenTurn();
            token.throwIfCancelled();
            // Tested before the empty text, because a finished guide reports itself as an end
            // request together with an empty string.
            if (endRequested_.get()) break;
            // A turn without words is not counted or answered; the call just listens again.
            if (text.empty()) continue;
            callerTurns_.setIfChanged(callerTurns_.get() + 1);
            advanceGuide(text);
            {
                std::lock_guard guard(lock_);
                history_.push_back(quarn::ChatMessage::user(text));
            }
            const double turnEnd = queue_.now();
            // A task of its own lets hangUp cancel the reply without cancelling the token that
            // converse runs under. The captured shared pointer keeps the call alive until the
            // reply is done.
            auto task = quarn::Task<std::pair<std::string, bool>>::run(
                [self = shared_from_this(), turnEnd] { return self->reply(turnEnd); });
            {
                std::lock_guard guard(lock_);
                replyTask_ = task;
            }
            // A hang-up or stop that came before the task was kept must reach it too.
            if (endRequested_.get()) task.cancel();
            std::pair<std::string, bool> answer;
            try {
                answer = task.get(token);
            } catch (...) {
                {
                    std::lock_guard guard(lock_);
                    replyTask_.reset();
                }
                // A hang-up ends the call normally; after stop() the reply's failure is the call's.
                if (endRequested_.get() && !cancelled_.get()) break;
                throw;
            }
            std::vector<std::string> replies;
            {
                std::lock_guard guard(lock_);
                replyTask_.reset();
                history_.push_back(quarn::ChatMessage::assistant(answer.first));
                // The greeting is an assistant message too, so it takes part in the loop check.
                for (const auto& message : history_)
                    if (message.role == quarn::ChatMessage::Role::assistant)
                        replies.push_back(message.content);
            }
            aiEnded_.setIfChanged(answer.second);
            // Tested before the loop check, so a closing reply that resembles earlier ones counts
            // as the AI's end and not as a loop.
            if (answer.second) break;
            if (isLooping(replies)) {
                stoppedLooping_.setIfChanged(true);
                break;
            }
        }
    } catch (...) {
        leave();
        throw;
    }
    leave();
}

// Returns what the caller said in one turn, or an empty string. At fast pace the guide's line
// stands in for the microphone.
std::string LiveCall::listenTurn() {
    setPhase(Phase::listening);
    // A request left over from an earlier turn would otherwise end this one at its first words.
    turnEndRequested_.setIfChanged(false);
    if (context_.pace == Pace::fast) return speakGuideStep();

    const auto& token = quarn::CancelToken::current();
    // The updates' times are moved by this offset to the call's clock: with a turn opened at 12 s,
    // words at 0.5 to 1.8 s land at 12.5 to 13.8 s.
    const double offset = secondsSinceStart();
    auto box = std::make_shared<TurnBox>(queue_.now());
    auto made = std::make_shared<MicRecognizer>(newEngine(), options_.recognizers);
    mic_.set(made);
    auto onUpdate = [weak = weak_from_this(), box, offset,
                     &queue = queue_](const quarn::TranscriptUpdate& update) {
        // The box is filled straight from the callback, while the transcript waits for a queue
        // job, so detecting the end of the turn does not depend on that job. The shared pointer
        // keeps the box valid for callbacks that outlast this method.
        box->update(update, queue.now());
        auto call = weak.lock();
        if (!call) return;
        auto shifted = update;
        shifted.start += offset;
        shifted.end += offset;
        call->postToTranscript(std::move(shifted), true);
    };
    auto onLevel = [weak = weak_from_this(), &queue = queue_](float value) {
        queue.post([weak, value] {
            if (auto call = weak.lock()) call->level_.setIfChanged(value);
        });
    };
    made->start(1, onUpdate, onLevel, token);
    try {
        while (true) {
            if (endRequested_.get() || cancelled_.get()) break;
            // A turn-end request made in silence stays pending until the first text arrives, so it
            // cannot produce an empty turn.
            if (turnEndRequested_.get() && box->holdsSomething()) break;
            if (box->endedQuietly(queue_.now(), quietSeconds)) break;
            sleep(turnPollSeconds, false);
        }
    } catch (...) {
        level_.setIfChanged(0);
        made->cancel();
        throw;
    }
    // Finishing lets the recognizer report what is still pending.
    made->stop(token);
    // stop() may already have cleared mic_, so it is reset only while it still holds this turn's
    // recognizer.
    if (mic_.get() == made) mic_.set(nullptr);
    // Gives updates that arrive late a moment to reach the box before its text is read.
    // Cancellation is ignored here because converse checks the token right after this method.
    sleep(afterTurnSeconds, true);
    level_.setIfChanged(0);
    return box->text();
}

// Renders the current example line into a file and recognizes it. The recognized text is returned,
// not the script's, so the rest of the call works on a transcription as it does with a microphone.
std::string LiveCall::speakGuideStep() {
    const int step = guideStep_.get();
    if (guideDone_.get() || step >= static_cast<int>(guide_.steps.size())) {
        // Running out of steps ends the call the way a hang-up does; converse sees the flag before
        // it looks at the empty text.
        endRequested_.setIfChanged(true);
        return {};
    }
    const auto& token = quarn::CancelToken::current();
    const auto& line = guide_.steps[static_cast<size_t>(step)].example;
    std::vector<VoiceRenderer::Line> lines{{line, callerVoice(guide_.voice), 0.3}};
    auto samples = options_.renderLines ? options_.renderLines(lines, scriptedLineRate, token)
                                        : VoiceRenderer().renderLines(lines, scriptedLineRate, token);
    const auto file = scriptedLineFile(guide_.id, step);
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, scriptedLineRate), file,
                           scriptedLineBitRate);

    // Taken after rendering, so the line's span in the transcript leaves out the synthesis time.
    const double offset = secondsSinceStart();
    auto box = std::make_shared<TurnBox>(queue_.now());
    auto onUpdate = [box, &queue = queue_](const quarn::TranscriptUpdate& update) {
        auto heard = update;
        heard.channel = 1;
        box->update(heard, queue.now());
    };
    RecordingRecognizer::runFast(file, 1, onUpdate, options_.recognizers, token);
    auto text = box->text();
    // Partials go only to the box here, so the transcript gets the whole line as a single final
    // update.
    applyToTranscript(quarn::TranscriptUpdate{1, text, offset, secondsSinceStart(), true});
    return text;
}

// The step stays on the last one when the guide is over, so guideDone_ is what tells the two
// apart. It is set here and not cleared again.
void LiveCall::advanceGuide(const std::string& said) {
    auto position = nextGuideStep(guideStep_.get(), said, guide_.steps);
    guideStep_.setIfChanged(position.step);
    if (position.done) guideDone_.setIfChanged(true);
}

std::pair<std::string, bool> LiveCall::reply(double turnEnd) {
    setPhase(Phase::thinking);
    const auto& token = quarn::CancelToken::current();
    quarn::TextRequest request;
    request.system = systemPrompt();
    // converse has already appended the caller's latest text, so it is the last message of the
    // request.
    request.messages = history();
    request.temperature = replyTemperature;
    request.maxTokens = replyTokens;
    auto engine = context_.hub->engine(EngineRole::main, request);

    auto sentences = std::make_shared<quarn::Channel<std::string>>();
    auto out = sentences->sender();
    // The speaker starts before the model answers and waits on the empty channel. Each way out
    // from here must finish the channel, or the speaker would keep waiting for a sentence.
    auto speaking = quarn::Task<void>::run(
        [self = shared_from_this(), sentences, turnEnd] { self->speakReply(*sentences, turnEnd); });
    const double startOffset = secondsSinceStart();
    std::pair<std::string, quarn::Usage> answer;
    try {
        // Nothing is spoken while the model writes: a bare "</think>" may still come and make all the
        // text so far reasoning, so a sentence is the answer only once the reply has ended whole.
        answer = engine->respond(
            request,
            [weak = weak_from_this(), startOffset](const std::string& text) {
                auto call = weak.lock();
                if (!call) return;
                call->postToTranscript(
                    {0, cleanLiveText(text), startOffset, call->secondsSinceStart(), false}, false);
            },
            token);
    } catch (...) {
        out.finish();
        speaking.cancel();
        throw;
    }
    SentenceSplitter splitter;
    // For "Yes. Ten works." take returns "Yes.", since a space follows its mark, and leaves "Ten
    // works." to rest.
    auto said = splitter.take(answer.first);
    if (auto rest = splitter.rest(answer.first)) said.push_back(std::move(*rest));
    // The record holds what the caller hears, sentence by sentence.
    std::string spoken;
    for (auto& sentence : said) {
        spoken += (spoken.empty() ? "" : " ") + sentence;
        out.send(std::move(sentence));
    }
    out.finish();
    // Partials reach the transcript as queue jobs while the final text goes in directly. The pause
    // lets earlier jobs land first, so that they do not follow the final text.
    sleep(0.03, true);
    applyToTranscript({0, spoken, startOffset, secondsSinceStart(), true});
    AnswerHandler told;
    {
        // The handler is copied and called outside the lock, so it may call back into methods such
        // as history() without a deadlock.
        std::lock_guard guard(lock_);
        told = onAnswer_;
    }
    if (told) told(engine->label(), answer.second);
    // Waits for the voice, so the next listening turn does not begin before it is done; a failure
    // in speaking surfaces here.
    speaking.get(token);
    // The marker is sought in the raw answer, because cleaning has removed it from the spoken
    // sentences.
    return {spoken, answer.first.find(liveEndMarker) != std::string::npos};
}

// Turns sentences into audio pieces until the channel is finished. At live pace a second task
// plays the pieces while later sentences are still being synthesised; at other paces no player is
// started and the pieces are not played.
void LiveCall::speakReply(quarn::Channel<std::string>& sentences, double turnEnd) {
    const auto& token = quarn::CancelToken::current();
    auto audio = std::make_shared<quarn::Channel<std::vector<float>>>();
    auto chunks = audio->sender();
    std::optional<quarn::Task<void>> playback;
    if (context_.pace == Pace::live) {
        playback = quarn::Task<void>::run([self = shared_from_this(), audio] {
            self->player_.playStream(*audio, voiceRate, quarn::CancelToken::current());
        });
    }
    // Finishing ends the audio stream for the player, and cancelling keeps it from playing on
    // through what is already queued.
    auto abandon = [&] {
        chunks.finish();
        if (playback) playback->cancel();
    };
    std::optional<double> firstAudio;
    try {
        while (auto sentence = sentences.next(token)) {
            token.throwIfCancelled();
            setPhase(Phase::aiSpeaking);
            auto moment = std::make_shared<std::optional<double>>();
            auto momentLock = std::make_shared<std::mutex>();
            auto piece = [chunks, moment, momentLock, &queue = queue_](const std::vector<float>& samples) {
                {
                    std::lock_guard guard(*momentLock);
                    // Keeps the time of the first piece only. It marks when samples were produced,
                    // not when they were heard.
                    if (!*moment) *moment = queue.now();
                }
                chunks.send(samples);
            };
            if (options_.speak) {
                options_.speak(*sentence, aiVoice(), piece, token);
            } else {
                VoiceRenderer().stream(*sentence, aiVoice(), piece, token);
            }
            token.throwIfCancelled();
            std::lock_guard guard(*momentLock);
            if (!firstAudio && *moment) firstAudio = *moment;
        }
    } catch (...) {
        abandon();
        throw;
    }
    chunks.finish();
    // With the turn ended at 20 s and first samples at 21.5 s, 1.5 is recorded. A reply without
    // audio adds no entry, so this list can be shorter than the list of replies.
    if (firstAudio)
        replyDelays_.update([&](std::vector<double>& delays) { delays.push_back(*firstAudio - turnEnd); });
    if (!playback) return;
    playback->get(token);
    sleep(0.3, true);
}

// Sends one fixed line through speakReply, which needs the channel finished beforehand to stop
// after it. Returns the seconds from `after` to the first audio, or to the end of speaking if
// there was none.
double LiveCall::speakLine(const std::string& text, double after) {
    setPhase(Phase::aiSpeaking);
    const double now = secondsSinceStart();
    applyToTranscript({0, text, now, now, true});
    quarn::Channel<std::string> line;
    line.send(text);
    line.finish();
    const size_t before = replyDelays_.get().size();
    speakReply(line, after);
    std::optional<double> delay;
    // speakReply has recorded a delay as if this were a reply. It is taken back out, so
    // replyDelays_ covers only answers to the caller.
    replyDelays_.update([&](std::vector<double>& delays) {
        if (delays.size() <= before) return;
        delay = delays.back();
        delays.pop_back();
    });
    return delay.value_or(queue_.now() - after);
}

void LiveCall::requestTurnEnd(bool requested) {
    turnEndRequested_.setIfChanged(requested);
}

// The handle is copied under the lock and cancelled outside it, so converse can clear replyTask_
// meanwhile without waiting for the cancellation.
void LiveCall::cancelReply() {
    std::optional<quarn::Task<std::pair<std::string, bool>>> running;
    {
        std::lock_guard guard(lock_);
        running = replyTask_;
    }
    if (running) running->cancel();
}

void LiveCall::hangUp() {
    // Set before the reply is cancelled: converse reads this flag to tell a hang-up from a failed
    // reply, and to cancel a task it had not stored yet.
    endRequested_.setIfChanged(true);
    player_.stop();
    cancelReply();
}

void LiveCall::stop() {
    // Set before endRequested_, because converse treats a failed reply as a normal hang-up when it
    // sees only the end request.
    cancelled_.setIfChanged(true);
    endRequested_.setIfChanged(true);
    player_.stop();
    if (auto held = mic_.get()) {
        mic_.set(nullptr);
        held->cancel();
    }
    // The reply goes too: a stopped call must not go on synthesising or playing.
    cancelReply();
}

std::string LiveCall::labeledText(const std::map<int, std::string>& names) const {
    return transcript_.get().labeledText(names);
}

} // namespace vel
