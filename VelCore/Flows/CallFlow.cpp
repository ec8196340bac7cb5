/*
 * Drives a phone-call demo in numbered steps: the phone rings, the call is answered, the talk is
 * heard out, a language model fills in a note from the transcript, and the note joins a searchable
 * call history. perform() sends a step down one of two paths, a sample recording played through
 * listening_ or a live conversation held by live_, and both meet again in writeNote(),
 * buildHistory() and search(). The steps hand results on through observable members tied to the
 * run's queue, so they have to run in order: step 0 clears the last call's note and prepares the
 * audio or the LiveCall, and later steps read what earlier ones left. verify() judges those same
 * members afterwards, and stop() halts whichever path is running.
 */
#include "VelCore/Flows/CallFlow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/VectorMath.h"
#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/QueueSleep.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/NoteMarkdown.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace vel {

namespace {

constexpr const char* noGuideText = "이 시나리오에는 실시간 통화 가이드가 없다";
constexpr const char* noCallText = "전화가 오지 않았다 — [처음부터]";

// Spaces and tabs off both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    // Text of nothing but spaces and tabs ends here; substr() with npos as its start would throw.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A member of the note as plain text; empty when the note or the member is missing.
std::string noteText(const std::optional<quarn::JSONValue>& note, const std::string& name) {
    if (!note) return {};
    const auto* member = note->get(name);
    return member ? member->text() : std::string();
}

// What a finished call is found by: the note's summary, or else what the note says besides who called
// (its texts and choices in the form's order, joined by " · ").
std::string historySummary(const std::vector<quarn::FieldSpec>& fields, const quarn::JSONValue& note) {
    // A summary that is present but blank does not count, so such a note falls through to the
    // joined fields.
    if (const auto* summary = note.get("summary"); summary && !summary->isBlank()) return summary->text();
    std::string joined;
    for (const auto& field : fields) {
        // Who called is left out because a CallRecord keeps the caller in a field of its own, and
        // search() puts that in front of the summary.
        if (field.name == "name" || field.name == "caller" || field.name == "phone") continue;
        if (field.type == quarn::FieldSpec::FieldType::boolean) continue;
        const auto* value = note.get(field.name);
        // Values that are not strings have no stringPtr() and are passed over, so the dereference
        // below is sound.
        if (!value || value->isBlank() || !value->stringPtr()) continue;
        joined += (joined.empty() ? "" : " · ") + *value->stringPtr();
    }
    return joined;
}

// Titles of the fields a finished note leaves empty: a bool never counts, nor a field that may be empty,
// and a list may be empty or absent.
std::vector<std::string> missingFieldTitles(const std::vector<quarn::FieldSpec>& fields,
                                            const quarn::JSONValue& note) {
    std::vector<std::string> missing;
    for (const auto& field : fields) {
        if (field.required == false) continue;
        if (field.type == quarn::FieldSpec::FieldType::boolean) continue;
        if (field.type == quarn::FieldSpec::FieldType::list) continue;
        const auto* member = note.get(field.name);
        if (!member || member->isBlank()) missing.push_back(field.title);
    }
    return missing;
}

std::string joinedTitles(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// For showing a search score: 0.8766 becomes "0.88".
std::string twoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::vector<SampleRecording> loadRecordings(const CallConfig& config, const RunContext& context) {
    std::vector<SampleRecording> loaded;
    // With no catalog nothing can be looked up; the list stays empty and performRecording() then
    // reports the missing recordings.
    if (!context.catalog) return loaded;
    for (const auto& id : config.calls) {
        // The try is inside the loop so that one recording that fails to load does not cost the
        // others. Positions can shift as a result: if the second of three ids fails, the third
        // sits at index 1, so selected_ counts within the loaded list and not within config.calls.
        try {
            loaded.push_back(SampleRecording::load(id, config.sampleSet, *context.catalog));
        } catch (const std::exception&) {
            // Not prepared yet (or not in the catalog): the presenter picks among the others.
        }
    }
    return loaded;
}

} // namespace

// Mixes the fields in a fixed order, multiplying by 31 before each addition, so the same words in
// different fields (caller and summary swapped, say) normally hash apart. Overflow just wraps, as
// size_t is unsigned.
size_t CallRecord::hash() const {
    size_t seed = std::hash<std::string>()(id);
    for (const auto* part : {&date, &caller, &summary})
        seed = seed * 31 + std::hash<std::string>()(*part);
    return seed * 31 + (isToday ? 1 : 0);
}

// Makes a RunState of its own and takes the default options; the other constructor is for a caller
// that already holds a state or wants to replace the ring engine, the preloading or the listening.
CallRun::CallRun(const Scenario& scenario, const CallConfig& config, const RunContext& context)
    : CallRun(std::make_shared<RunState>(scenario), config, context, CallRunOptions{}) {}

// The state is copied into DemoRun, not moved, because the initialisers after it still ask it for
// the queue. Listening and the player read options_, the member, as the parameter has been moved
// from by then; options_ must therefore stay declared before them in the class.
CallRun::CallRun(std::shared_ptr<RunState> state, CallConfig config, RunContext context,
                 CallRunOptions options)
    : DemoRun(state), config_(std::move(config)), context_(std::move(context)), options_(std::move(options)),
      listening_(Listening::make(state->queue(), options_.listening)),
      player_(options_.ringEngine ? options_.ringEngine : std::make_shared<quarn::AudioEngine>()),
      recordings_({}, state->queue()), selected_(0, state->queue()), ringing_(false, state->queue()),
      answeredAfter_(std::nullopt, state->queue()), note_(std::nullopt, state->queue()),
      notePartial_(std::string(), state->queue()), history_({}, state->queue()),
      query_(std::string(), state->queue()), hits_({}, state->queue()), errorRates_({}, state->queue()),
      playback_(nullptr, state->queue()), mode_(CallMode::recording, state->queue()),
      guideIndex_(0, state->queue()), live_(nullptr, state->queue()) {
    recordings_.set(loadRecordings(config_, context_));
    // Starting with the first example means step 4 has something to search for even if nobody
    // types a question.
    if (!config_.searchExamples.empty()) query_.setIfChanged(config_.searchExamples.front());
}

// Works only once a shared_ptr owns the run, so it must not be called from the constructor, where
// shared_from_this() throws.
std::shared_ptr<CallRun> CallRun::self() {
    return std::static_pointer_cast<CallRun>(shared_from_this());
}

std::vector<LiveGuide> CallRun::guides() const {
    return config_.live ? config_.live->guides : std::vector<LiveGuide>{};
}

std::optional<LiveGuide> CallRun::currentGuide() const {
    auto all = guides();
    int index = guideIndex_.get();
    // The sign is tested before the cast, since a negative int would turn into a huge size_t. With
    // three guides, 0 to 2 are valid and 3 gives none.
    if (index < 0 || index >= static_cast<int>(all.size())) return std::nullopt;
    return all[static_cast<size_t>(index)];
}

std::string CallRun::callerName() const {
    if (config_.live && config_.live->caller) return *config_.live->caller;
    return "손님";
}

std::map<int, std::string> CallRun::channelLabels() const {
    // A live call's AI speaks for the business on channel 0 and the caller is heard on channel 1, whatever
    // side the sample recordings put each speaker on.
    return {{0, config_.org}, {1, callerName()}};
}

// Returns a copy, so a step goes on with the recording it started with even if the selection
// changes meanwhile. An index outside the loaded list gives none.
std::optional<SampleRecording> CallRun::selectedRecording() const {
    auto loaded = recordings_.get();
    int index = selected_.get();
    if (index < 0 || index >= static_cast<int>(loaded.size())) return std::nullopt;
    return loaded[static_cast<size_t>(index)];
}

// Throws when the running step has been cancelled. The polling loops in answer() rely on this,
// because their own conditions do not look at the token.
void CallRun::pause(double seconds) const {
    const auto& token = quarn::CancelToken::current();
    quarn::sleepOn(state().queue(), seconds, token);
    token.throwIfCancelled();
}

void CallRun::perform(int step) {
    // The mode is read anew at each step, and step numbers 0 to 4 stand for matching stages in
    // both modes.
    if (mode_.get() == CallMode::live) {
        performLive(step);
        return;
    }
    performRecording(step);
}

// Step 0 puts the call in live_; steps 1 to 3 come through here, so running one of them first
// fails with a message instead of dereferencing null.
std::shared_ptr<LiveCall> CallRun::requireLive() const {
    auto call = live_.get();
    if (!call) throw quarn::QuarnError(noCallText);
    return call;
}

void CallRun::performLive(int step) {
    auto guide = currentGuide();
    if (!config_.live || !guide) throw quarn::QuarnError(noGuideText);
    auto& queue = state().queue();
    switch (step) {
    case 0: {
        // Results of the previous call go first, so that a new call that fails halfway cannot be
        // shown or verified with the old note.
        note_.setIfChanged(std::nullopt);
        notePartial_.setIfChanged(std::string());
        answeredAfter_.setIfChanged(std::nullopt);
        errorRates_.setIfChanged({});
        // The old call has to be stopped before live_ is overwritten, as the run's other methods
        // reach a call only through live_.
        if (auto previous = live_.get()) previous->stop();
        auto call = LiveCall::make(*config_.live, *guide, config_.org, context_, queue, options_.live);
        // The call is owned by the run through live_, so a callback holding the run strongly would
        // make the two keep each other alive. An answer that arrives after the run is gone is
        // dropped.
        call->setOnAnswer([weak = std::weak_ptr<CallRun>(self())](const quarn::EngineLabel& label,
                                                                  const quarn::Usage& usage) {
            if (auto run = weak.lock()) run->recordLiveAnswer(label, usage);
        });
        live_.set(call);
        // Loading the voice models overlaps with the ringing, so the wait is partly hidden behind
        // the tone. The task holds the run strongly and keeps it alive until the loading ends.
        auto warming = quarn::Task<void>::run([run = self()] { run->prewarmVoices(); });
        const auto& token = quarn::CancelToken::current();
        // At the fast pace there is no tone, and the step consists of waiting for the models
        // alone.
        if (context_.pace == Pace::live) {
            ringing_.setIfChanged(true);
            try {
                player_.play(quarn::AudioKit::ringTone(rings, ringRate), ringRate, 0, token);
                // Checked after playing, so a cancelled step does not carry on as if the tone had
                // run to its end.
                token.throwIfCancelled();
            } catch (...) {
                // Leaving without this would let the warm-up go on with nobody waiting for it.
                warming.cancel();
                throw;
            }
        }
        // The phone stops ringing only when the tone and the warm-up are both done. A model that
        // fails to load does not fail the step, because prewarmVoices() swallows that error.
        warming.get(token);
        ringing_.setIfChanged(false);
        return;
    }
    case 1: {
        auto call = requireLive();
        // The time greet() returns serves twice: as the delay before the answer and as the usage
        // recorded for the greeting.
        const double seconds = call->greet();
        answeredAfter_.setIfChanged(seconds);
        state().record(VoiceEngineLabels::voiceNow(), "인사 말하기", quarn::Usage{.totalSeconds = seconds});
        return;
    }
    case 2: {
        auto call = requireLive();
        const auto started = std::chrono::steady_clock::now();
        // The turn count and the transcript are read only after converse() returns, so they cover
        // the whole conversation.
        call->converse();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state().record(VoiceEngineLabels::speechNow(),
                       "실시간 통화 (" + callerName() + " " + std::to_string(call->callerTurns().get()) +
                           "번 말함)",
                       quarn::Usage{.totalSeconds = seconds});
        state().save(call->labeledText(channelLabels()), "통화-받아쓰기.txt");
        return;
    }
    case 3: {
        auto call = requireLive();
        auto text = call->labeledText(channelLabels());
        // The caller's turns are counted rather than testing the text for emptiness, because the
        // text may hold nothing but the AI's own lines, and a note made from those would say
        // nothing about the caller.
        if (call->callerTurns().get() == 0)
            throw quarn::QuarnError(callerName() + " 쪽 말이 없다 — 마이크에 대고 말해 보세요");
        writeNote(text, "실시간 통화 — " + guide->title);
        return;
    }
    case 4:
        // With no recording there is no script to name the caller, so the name comes from the note
        // or falls back to a general word.
        buildHistory(std::nullopt);
        if (!query_.get().empty()) search();
        return;
    default:
        return;
    }
}

// Picks at most one speaking model, then at most one listening model, from its arguments alone, so
// the choice can be tried without the real machine. With enough memory, tts installed and no
// preference for Qwen, the result starts with tts. If any of these three fails, the Qwen model for
// that memory size takes its place, provided it is installed.
std::vector<VoiceModel> warmUpModels(int64_t memoryBytes, bool prefersQwen, bool voiceIsApple,
                                     bool listenIsApple, const std::function<bool(VoiceModel)>& installed) {
    std::vector<VoiceModel> models;
    if (VoiceEngineChoice::canRunDrama3(memoryBytes) && installed(VoiceModel::tts) && !prefersQwen) {
        models.push_back(VoiceModel::tts);
    } else if (auto qwen = VoiceEngineChoice::qwenModel(memoryBytes); installed(qwen)) {
        models.push_back(qwen);
    }
    // The listening model is left out if either Apple setting is on, since loading it would take
    // time and memory for a model not chosen.
    if (VoiceEngineChoice::canRunASR(memoryBytes) && installed(VoiceModel::asr) && !voiceIsApple &&
        !listenIsApple)
        models.push_back(VoiceModel::asr);
    return models;
}

void CallRun::prewarmVoices() {
    const int64_t memory = VoiceEngineChoice::physicalMemory();
    auto models =
        warmUpModels(memory, VoiceEngineChoice::envPrefersQwen(), VoiceEngineChoice::envVoiceIsApple(),
                     VoiceEngineChoice::envListenIsApple(), VoiceRuntime::isInstalled);
    for (auto model : models) {
        // Each model has its own try, so a speaking model that fails to load does not keep the
        // listening model from being loaded.
        try {
            // The speaking model may need room a language model holds.
            if (model == VoiceModel::tts) {
                // makeRoom() may hand back an empty callable, hence the test before calling it. It
                // has to run before the preload below, which needs the room.
                if (auto room = NeuralVoice::makeRoom()) room();
            }
            // A preload given in the options replaces the shared voice worker altogether.
            if (options_.preload) {
                options_.preload(model);
            } else {
                VoiceWorker::shared().preload(model);
            }
        } catch (...) {
            // Only time is saved here: the first sentence loads what is missing.
        }
    }
}

void CallRun::recordLiveAnswer(const quarn::EngineLabel& label, const quarn::Usage& usage) {
    state().record(label, "상담원 답", usage);
}

void CallRun::performRecording(int step) {
    auto recording = selectedRecording();
    // Every recorded step needs a recording, so an empty list or a selection out of range stops
    // the step here with a message about what to prepare.
    if (!recording) throw quarn::QuarnError(NeuralVoice::missingRecordings("통화 녹음"));
    switch (step) {
    case 0:
        ring(*recording);
        return;
    case 1:
        answer(*recording);
        return;
    case 2:
        hearToTheEnd(*recording);
        return;
    case 3: {
        auto text = heardText(*recording);
        // Stops before the language model is asked: with an empty transcript it could only leave
        // the fields blank or make something up.
        if (text.empty()) throw quarn::QuarnError("받아쓴 말이 없다");
        writeNote(text, recording->script.title);
        return;
    }
    case 4:
        buildHistory(recording);
        if (!query_.get().empty()) search();
        return;
    default:
        return;
    }
}

void CallRun::ring(const SampleRecording& recording) {
    note_.setIfChanged(std::nullopt);
    notePartial_.setIfChanged(std::string());
    answeredAfter_.setIfChanged(std::nullopt);
    // Clears what was heard of the last recording before prepare() or listen() starts on this one.
    listening_->reset();
    // The fast pace neither rings nor prepares; answer() then passes the url and channels straight
    // to listen().
    if (context_.pace == Pace::fast) return;

    ringing_.setIfChanged(true);
    // The task gets copies of the pointer, the url and the channel count. The recording is a
    // reference to a local of performRecording() and may be gone if this step throws while the
    // task is still running.
    auto listening = listening_;
    auto url = recording.url;
    int channels = recording.channels();
    auto preparing =
        quarn::Task<void>::run([listening, url, channels] { listening->prepare(url, channels); });
    const auto& token = quarn::CancelToken::current();
    try {
        player_.play(quarn::AudioKit::ringTone(rings, ringRate), ringRate, 0, token);
        token.throwIfCancelled();
    } catch (...) {
        // The preparation serves only this step, so it is given up together with the ringing.
        preparing.cancel();
        throw;
    }
    // A failed preparation fails the step with the phone still ringing.
    preparing.get(token);
    ringing_.setIfChanged(false);
}

// Starts the playback and returns while it is still going: the task stays in playback_, where
// hearToTheEnd() waits for it and stop() can cancel it. At the live pace it relies on ring()
// having prepared the audio.
void CallRun::answer(const SampleRecording& recording) {
    auto& queue = state().queue();
    const double start = queue.now();
    auto listening = listening_;
    if (context_.pace == Pace::fast) {
        auto url = recording.url;
        int channels = recording.channels();
        // Nothing is played aloud here, so there is no first sound to wait for, and the time
        // stored below covers only the starting of the task.
        playback_.setIfChanged(std::make_shared<quarn::Task<void>>(quarn::Task<void>::run(
            [listening, url, channels] { listening->listen(url, channels, Pace::fast); })));
        answeredAfter_.setIfChanged(queue.now() - start);
        return;
    }
    playback_.setIfChanged(
        std::make_shared<quarn::Task<void>>(quarn::Task<void>::run([listening] { listening->play(); })));
    // Waits for the position to leave zero, the sign that sound is really coming out. The time
    // limit keeps a playback that never starts from holding the step forever; the elapsed time is
    // stored either way.
    while (listening_->position().get() <= 0 && queue.now() - start < soundWaitSeconds)
        pause(soundPollSeconds);
    answeredAfter_.setIfChanged(queue.now() - start);
    // Without known turn times there is no end of a first turn to wait for, so the step is over at
    // the first sound.
    if (!recording.truth || recording.truth->turns.empty()) return;
    const double firstTurnEnd = recording.truth->turns.front().end;
    // The step lasts until the first speaker has finished. The isActive() test ends the loop when
    // playback stops before reaching that point.
    while (listening_->position().get() < firstTurnEnd && listening_->isActive().get())
        pause(turnPollSeconds);
}

void CallRun::hearToTheEnd(const SampleRecording& recording) {
    // Waits for the task answer() started. If the wait throws, playback_ is left set, so stop()
    // can still cancel the task; after a normal end it is cleared and a repeat of this step does
    // not wait again.
    if (auto running = playback_.get()) {
        running->get(quarn::CancelToken::current());
        playback_.setIfChanged(nullptr);
    }
    // Rates stay only with the recording they were measured on: one without truth has none.
    errorRates_.setIfChanged(recording.truth ? listening_->errorRates(*recording.truth)
                                             : std::map<int, double>{});
    const int channels = recording.channels();
    state().record(VoiceEngineLabels::speechNow(), "실시간 받아쓰기 (" + std::to_string(channels) + "채널)",
                   quarn::Usage{.totalSeconds = listening_->seconds().get()});
    state().save(heardText(recording), "통화-받아쓰기.txt");
}

std::string CallRun::heardText(const SampleRecording& recording) const {
    return listening_->transcript().get().labeledText(recording.labels());
}

// Builds the prompt from its arguments alone: what the text is, the rules for doubtful numbers,
// varying names and missing facts, then the fields, then the transcript.
std::string CallRun::notePrompt(const std::string& org, const std::vector<quarn::FieldSpec>& fields,
                                const std::string& transcript) {
    std::string prompt = "다음은 ";
    prompt += org;
    prompt += "에 걸려 온 통화를 받아쓴 것이다. 항목에 맞춰 정리하라. ";
    prompt +=
        "받아쓴 글은 음성 인식 결과라 숫자·이름이 틀릴 수 있다. 숫자는 받아쓴 그대로 쓰되, 앞뒤 말(합계·다른 "
        "금액·날짜)과 맞지 않으면 그 숫자 뒤에 '(확인 필요)'를 붙인다. 고쳐 쓰지 않는다.";
    prompt += " ";
    // One made-up name in three spellings that differ in the middle syllable only.
    prompt +=
        "같은 사람의 이름이 받아쓰기에서 조금씩 다르게 적혔으면(예: 한서준·한세준·한사준) 내용으로 보아 같은 "
        "사람이므로, 처음 또렷하게 적힌 이름 하나로 적는다.";
    prompt += " ";
    // Asking for an empty string keeps gaps visible: missingFieldTitles() reports a blank field
    // that is required, whereas a guessed value would pass unnoticed.
    prompt += "통화에 나오지 않은 항목은 빈 문자열로 둔다. 날짜·시각·이름·금액을 짐작해서 채우지 않는다.";
    prompt += "\n\n항목:\n";
    prompt += quarn::FieldSpec::promptLines(fields);
    prompt += "\n\n통화:\n";
    prompt += transcript;
    return prompt;
}

quarn::OutputSchema CallRun::noteSchema() const {
    // Built from the same fields as the prompt's list, so the model is asked for the members that
    // markdown() and verify() later read.
    return quarn::FieldSpec::outputSchema(config_.fields, "CallNote");
}

void CallRun::writeNote(const std::string& transcript, const std::string& heading) {
    auto request = quarn::TextRequest::fromPrompt(
        config_.instructions, notePrompt(config_.org, config_.fields, transcript), {}, 0.2, std::nullopt);
    // This step needs a hub in the context. The request takes part in choosing the engine, so it
    // has to be complete before this line.
    auto engine = context_.hub->engine(EngineRole::main, request);
    auto& queue = state().queue();
    // The engine reports from its own thread; the text reaches the run as a job of its queue, and a run
    // gone by then is left alone.
    auto onPartial = [weak = std::weak_ptr<CallRun>(self()), &queue](const std::string& text) {
        queue.post([weak, text] {
            if (auto run = weak.lock()) run->notePartial_.setIfChanged(text);
        });
    };
    auto [value, usage] = engine->generate(request, noteSchema(), onPartial, quarn::CancelToken::current());
    // Reached only if generate() did not throw; after a failure note_ stays as it was, which is
    // empty if step 0 has just cleared it.
    note_.setIfChanged(value);
    state().record(engine->label(), "통화 정리", usage);
    // The transcript follows the note below a rule, so a reader can check each entry against what
    // was said.
    std::string markdown =
        "# " + heading + "\n\n" + vel::markdown(value, config_.fields) + "\n\n---\n\n" + transcript;
    state().save(markdown, "통화-정리.md");
}

void CallRun::buildHistory(const std::optional<SampleRecording>& recording) {
    std::vector<CallRecord> records;
    if (config_.history) {
        for (size_t i = 0; i < config_.history->size(); ++i) {
            const auto& log = (*config_.history)[i];
            // Ids come from the position in the configured log: h0, h1 and so on. They hold only
            // as long as the order of the log does.
            records.push_back({"h" + std::to_string(i), log.date, log.caller, log.summary, false});
        }
    }
    if (auto finished = note_.get()) {
        // The caller is the person the note names; a recording's script may put them on either side.
        std::string caller = noteText(finished, "caller");
        // The name is sought in the note's caller, then its name, then the script's caller for a
        // recording, and last comes a general word for a customer, so the field is not left empty.
        if (caller.empty()) caller = noteText(finished, "name");
        if (caller.empty() && recording) {
            auto speaker = recording->script.speakers.find("caller");
            if (speaker != recording->script.speakers.end()) caller = speaker->second.name;
        }
        if (caller.empty()) caller = "고객";
        // The finished call goes in front of the older ones, which also puts it first among equal
        // scores in search().
        records.insert(records.begin(), CallRecord{recording ? recording->id() : std::string("live"), "오늘",
                                                   caller, historySummary(config_.fields, *finished), true});
    }
    history_.setIfChanged(std::move(records));
}

void CallRun::search() {
    // Taken before the test for an empty question, so clearing the question also outdates a search
    // still running. For example, a search with ticket 1 that ends after another has raised the
    // counter to 2 finds 1 != 2 and leaves hits_ alone.
    const uint64_t ticket = ++searches_;
    // A copy, so that records[i] and vectors[i] still belong together if the history changes while
    // the embedder works.
    const auto records = history_.get();
    const auto question = query_.get();
    if (records.empty() || trimSpacesAndTabs(question).empty()) {
        hits_.set({});
        return;
    }
    const auto embedder = context_.hub->embedder();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> documents;
    documents.reserve(records.size());
    for (const auto& record : records)
        documents.push_back(record.caller + ": " + record.summary);
    const auto& token = quarn::CancelToken::current();
    auto vectors = embedder.embed(documents, searchBatch, token);
    auto asked = embedder.embed({question}, searchBatch, token);
    // No vector for the question means nothing can be scored, and the hits already shown stay.
    if (asked.empty()) return;

    std::vector<CallHit> scored;
    // Bounded by the shorter list, in case fewer vectors come back than documents were sent.
    for (size_t i = 0; i < std::min(records.size(), vectors.size()); ++i)
        scored.push_back({records[i], quarn::VectorMath::dot(asked.front(), vectors[i])});
    // Stable, so calls with equal scores keep the order of the history.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const CallHit& a, const CallHit& b) { return a.score > b.score; });
    if (scored.size() > hitCount) scored.resize(hitCount);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Recorded before the ticket is checked: an outdated search did its work too, though its hits
    // are thrown away.
    state().record(embedder.label(), "통화 기록 검색", quarn::Usage{.totalSeconds = seconds});
    // A search that finishes after a newer one started would show the older question's hits.
    if (ticket != searches_.load()) return;
    hits_.set(std::move(scored));
}

// A recording passes when error rates exist and none is above 0.1, a note exists with no required
// field blank, and its purpose equals the script's, where the script gives one. The search result
// adds a line but does not affect the outcome.
Verdict CallRun::verify() const {
    if (mode_.get() == CallMode::live) return verifyLive();
    Verdict verdict{.passed = true, .lines = {}};
    auto recording = selectedRecording();
    auto labels = recording ? recording->labels() : std::map<int, std::string>{};
    const auto rates = errorRates_.get();
    for (const auto& [channel, rate] : rates) {
        auto label = labels.find(channel);
        verdict.lines.push_back("받아쓰기 오류율 " +
                                (label != labels.end() ? label->second : std::to_string(channel)) + ": " +
                                quarn::Format::percent(rate, 1));
        // Written as a negated comparison so that a NaN rate fails as well. A rate of exactly 0.1
        // passes; 0.12 does not.
        if (!(rate <= 0.1)) verdict.passed = false;
    }
    // With nothing measured the accuracy is unknown, which counts as a failure, so a recording
    // without truth cannot pass.
    if (rates.empty()) {
        verdict.lines.push_back("받아쓰기 정답 비교 없음");
        verdict.passed = false;
    }
    const auto finished = note_.get();
    if (!finished) {
        verdict.lines.push_back("통화 정리 없음");
        verdict.passed = false;
    } else {
        auto missing = missingFieldTitles(config_.fields, *finished);
        if (!missing.empty()) {
            verdict.lines.push_back("빈 항목: " + joinedTitles(missing, ", "));
            verdict.passed = false;
        }
        const quarn::JSONValue* truthPurpose = nullptr;
        if (recording && recording->script.truth) truthPurpose = recording->script.truth->get("purpose");
        if (truthPurpose && truthPurpose->stringPtr()) {
            auto purpose = noteText(finished, "purpose");
            verdict.lines.push_back("목적: " + purpose + " (정답 " + *truthPurpose->stringPtr() + ")");
            // The texts must be identical; a different wording of the same purpose fails.
            if (purpose != *truthPurpose->stringPtr()) verdict.passed = false;
        }
        verdict.lines.push_back("요약: " + historySummary(config_.fields, *finished));
    }
    const auto found = hits_.get();
    if (!found.empty()) {
        verdict.lines.push_back("검색 '" + query_.get() + "' → " + found.front().record.caller + " (" +
                                twoDecimals(found.front().score) + ")");
    }
    return verdict;
}

Verdict CallRun::verifyLive() const {
    auto call = live_.get();
    if (!call) return {.passed = false, .lines = {"실시간 통화 없음"}};
    Verdict verdict{.passed = true, .lines = {}};
    const auto heard = call->transcript().get();
    int aiLines = 0;
    for (const auto& line : heard.lines)
        aiLines += line.channel == 0 ? 1 : 0;
    // The AI's first line is taken as the greeting and not as an answer: five lines on channel 0
    // make four answers. The lower bound of 0 covers a call in which the AI said nothing.
    const int answers = std::max(aiLines - 1, 0);
    const int turns = call->callerTurns().get();
    std::string first = "가이드: " + call->guide().title + " · " + callerName() + " " +
                        std::to_string(turns) + "번 · AI 답 " + std::to_string(answers) + "번";
    if (call->aiEnded().get()) first += " · AI가 마무리";
    verdict.lines.push_back(first);
    // One turn from the caller is not yet a conversation, so at least two are needed to pass.
    verdict.passed = turns > 1;
    if (turns <= 1) verdict.lines.push_back("대화가 두 번도 오가지 않았다");
    const auto delays = call->replyDelays().get();
    // Guards both the division by the number of delays and the dereference of max_element(), which
    // gives end() for an empty list. Delays of 1, 2 and 3 seconds give an average of 2 and a
    // maximum of 3.
    if (!delays.empty()) {
        double sum = 0;
        for (double delay : delays)
            sum += delay;
        verdict.lines.push_back(
            "말이 끝나고 첫 소리까지 평균 " + quarn::Format::duration(sum / double(delays.size())) +
            " (최대 " + quarn::Format::duration(*std::max_element(delays.begin(), delays.end())) + ")");
    }
    const auto labels = channelLabels();
    for (const auto& line : heard.lines) {
        auto label = labels.find(line.channel);
        verdict.lines.push_back("  [" +
                                (label != labels.end() ? label->second : std::to_string(line.channel)) +
                                "] " + line.text);
    }
    const auto finished = note_.get();
    if (!finished) {
        verdict.lines.push_back("통화 정리 없음");
        verdict.passed = false;
        // The remaining checks all read the note, so there is nothing more to judge without one.
        return verdict;
    }
    auto missing = missingFieldTitles(config_.fields, *finished);
    if (!missing.empty()) {
        verdict.lines.push_back("빈 항목: " + joinedTitles(missing, ", "));
        verdict.passed = false;
    }
    // A guide that names no purpose leaves nothing to compare, and the check is skipped.
    if (const auto& purpose = call->guide().purpose) {
        auto noted = noteText(finished, "purpose");
        verdict.lines.push_back("목적: " + noted + " (가이드 " + *purpose + ")");
        if (noted != *purpose) verdict.passed = false;
    }
    verdict.lines.push_back("요약: " + historySummary(config_.fields, *finished));
    return verdict;
}

// Covers both modes, whichever is active. The playback task is cancelled but not waited for, and
// live_ keeps its call, so the transcript can still be read and verified afterwards.
void CallRun::stop() {
    listening_->stop();
    if (auto running = playback_.get()) running->cancel();
    player_.stop();
    if (auto call = live_.get()) call->stop();
}

// True only for step 1 of a live call. performLive() still has a case for that step, which runs if
// perform(1) is called anyway.
bool CallRun::skips(int step) const {
    return mode_.get() == CallMode::live && step == 1;
}

// Does nothing until step 0 has made a live call; the same goes for endLiveCall().
void CallRun::endTurn() {
    if (auto call = live_.get()) call->requestTurnEnd(true);
}

void CallRun::endLiveCall() {
    if (auto call = live_.get()) call->hangUp();
}

} // namespace vel
