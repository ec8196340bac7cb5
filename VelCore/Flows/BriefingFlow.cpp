/*
 * Produces a spoken daily briefing: a language model writes it in Korean, tbm mode translates it,
 * and the versions with a voice are rendered to audio files that can be played, paused and
 * resumed. The steps build on each other through shared observables: step 0 clears them, step 1
 * fills brief_ and, in tbm mode, languages_, and step 2 reads both to make the audio. Playback
 * from step 2 and from the play buttons meets in playSamples, where turn_, playing_ and the player
 * change under playLock_. A rising turn number tells a playback that ends whether it is still the
 * current one.
 */
#include "VelCore/Flows/BriefingFlow.h"

#include <chrono>
#include <utility>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/BriefingSpokenTimes.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VelCore/Voice/VoiceRenderer.h"

namespace vel {

namespace {

using quarn::TranslationRoute;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the machine's time cannot distort a logged
// duration.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The lines that are not blank once spaces and tabs are trimmed, kept untrimmed.
std::vector<std::string> spokenLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The comparison includes the end of the text, so an empty text or one ending in a line break
    // yields a last empty piece, which the blank check drops. "a\n\nb" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A text of blanks alone gives an empty string. In "  a b \n" the first kept index is 2 and the
// last is 4, so three characters remain: "a b".
std::string trimmed(const std::string& text) {
    constexpr const char* blank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// The language a voice locale speaks, as the log names it: "ko-KR" reads 한국어, "zh-CN" 중국어.
std::string spokenLanguage(const std::string& locale) {
    // Getting the locale back unchanged is taken to mean that it has no name of its own; then the
    // part before the hyphen is looked up, "ko" for "ko-KR". Without a hyphen the whole code is
    // looked up again.
    const std::string whole = quarn::Translator::languageName(locale);
    if (whole != locale) return whole;
    return quarn::Translator::languageName(std::string_view(locale).substr(0, locale.find('-')));
}

// Keeps a quoted text on a single verdict line: "a\nb" becomes "a / b".
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += " / ";
        else
            out += c;
    }
    return out;
}

} // namespace

BriefingRun::BriefingRun(const Scenario& scenario, const BriefingConfig& config, const RunContext& context)
    : BriefingRun(scenario, config, context, Seams{}) {}

// The base class is built before the members, which is why state() can already supply the queue to
// each observable here.
BriefingRun::BriefingRun(const Scenario& scenario, const BriefingConfig& config, const RunContext& context,
                         Seams seams)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(config), context_(context),
      translator_(seams.translator ? std::move(seams.translator) : quarn::TranslationBackend::system()),
      player_(seams.player ? std::move(seams.player) : std::make_shared<quarn::SoundPlayer>()),
      schedule_(std::nullopt, state().queue()), brief_(std::string(), state().queue()),
      languages_({}, state().queue()), turn_(PlayTurn{}, state().queue()), held_({}, state().queue()),
      spoken_(std::nullopt, state().queue()), translating_(std::nullopt, state().queue()) {
    // The only place that loads the schedule. Step 0 checks it but does not load it again, so a
    // run whose load failed stays without one. In tbm mode it stays empty and the prompt comes
    // from the configured task.
    if (config_.mode == BriefingConfig::Mode::schedule && config_.sampleSet) {
        // A schedule that cannot be read is reported by step 0, as a missing one.
        try {
            schedule_.set(loadSample<ScheduleData>(*config_.sampleSet, ScheduleData::fileName));
        } catch (...) {
        }
    }
}

BriefingRun::~BriefingRun() = default;

// In schedule mode the message is one header line with the appointment count and the staff, then
// one line for each appointment in the schedule's order. Without a schedule it is empty; step 0
// throws in that case, so steps run in order do not reach the model with it.
std::string BriefingRun::prompt() const {
    if (config_.mode == BriefingConfig::Mode::tbm) return config_.task.value_or("");
    const auto schedule = schedule_.get();
    if (!schedule) return {};
    std::string text = schedule->org + " " + schedule->date + "(" + schedule->weekday + ") 예약 " +
                       std::to_string(schedule->appointments.size()) +
                       "건, 근무: " + joinedWith(schedule->staff, ", ") + "\n";
    std::vector<std::string> lines;
    for (const auto& visit : schedule->appointments) {
        std::string line = spokenTimes(visit.time) + " (" + std::to_string(visit.minutes) + "분) " +
                           std::to_string(visit.chair) + "번 체어 · " + visit.patient + "(" +
                           std::to_string(visit.age) + "세) · " + visit.kind;
        if (visit.isNew) line += " · 첫 방문";
        if (!visit.notes.empty()) line += " · " + visit.notes;
        lines.push_back(std::move(line));
    }
    return text + joinedWith(lines, "\n");
}

bool BriefingRun::hasVoice(const std::string& code) {
    return SpeakerVoice::canSpeak(code);
}

std::string BriefingRun::voiceLocale(const std::string& code) {
    return SpeakerVoice::voiceLanguage(code);
}

void BriefingRun::perform(int step) {
    switch (step) {
    case 0:
        // Playback ends before the results are cleared, and stop also drops the held positions, so
        // a place in the old audio is not applied to a new briefing.
        stop();
        brief_.setIfChanged({});
        languages_.setIfChanged({});
        spoken_.setIfChanged(std::nullopt);
        if (config_.mode == BriefingConfig::Mode::schedule && !schedule_.get()) {
            // Nothing is prepared for a briefing whose voice cannot run here: that voice is the reason.
            if (auto text = NeuralVoice::platformUnavailable())
                throw quarn::QuarnError("브리핑을 읽을 수 없다 — " + *text);
            throw quarn::QuarnError(noSchedule);
        }
        break;
    case 1:
        // The translation reads the text that writeBrief has just stored in brief_, so it has to
        // come second. In schedule mode languages_ stays empty.
        writeBrief();
        if (config_.mode == BriefingConfig::Mode::tbm) translateBrief();
        break;
    case 2:
        speak();
        break;
    default:
        break;
    }
}

void BriefingRun::writeBrief() {
    quarn::TextRequest request;
    request.system = config_.instructions;
    request.messages.push_back(quarn::ChatMessage::user(prompt()));
    request.temperature = 0.2;
    if (!context_.hub) throw quarn::QuarnError("브리핑을 쓸 엔진이 없다");
    const auto engine = context_.hub->engine(EngineRole::main, request);
    // The callback holds the run weakly, so the engine's use of it does not extend the run's life,
    // and a partial that arrives after the run is gone is dropped. Each partial replaces the whole
    // of brief_ rather than being appended.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    std::pair<std::string, quarn::Usage> answered;
    try {
        answered = engine->respond(request, [this, weak](const std::string& partial) {
            if (weak.lock()) brief_.set(partial);
        });
    } catch (...) {
        // A briefing that stopped part-way is no briefing.
        brief_.set(std::string());
        throw;
    }
    const auto& [answer, usage] = answered;
    // The finished text replaces the raw partials. This one version is shown, translated, spoken
    // and saved, so a change to the clean-up here reaches all four.
    const std::string final = spokenTimes(trimmed(answer));
    brief_.set(final);
    state().record(engine->label(), "브리핑 작성", usage);
    state().save(final, koreanText);
}

void BriefingRun::translateBrief() {
    const std::vector<std::string> lines = spokenLines(brief_.get());
    std::vector<std::string> targets;
    // Korean is the source, so it is not a target: "ko" and "vi" configured leave only "vi".
    for (const auto& code : config_.languages)
        if (code != "ko") targets.push_back(code);
    if (targets.empty()) {
        translating_.setIfChanged(std::nullopt);
        return;
    }
    // These routes, looked up in advance, serve only the progress display. The stored entry and
    // the log use the route in the translation's result.
    std::vector<TranslationRoute> routes;
    for (const auto& code : targets)
        routes.push_back(quarn::Translator::route(code, "ko", *translator_));
    // Always the local model server's main model, even when the on-device model plays the main role.
    const auto engine = context_.hub ? context_.hub->localEngine(context_.hub->plan().main) : nullptr;
    // The engine is null without a hub or when the hub offers no local one; the title is then
    // empty and the translator is handed a null engine.
    const std::string engineTitle = engine ? engine->label().title : std::string();
    const auto progress = [&](size_t position) {
        return TranslatingNow::at(static_cast<long>(position), targets, routes, engineTitle,
                                  TranslatingNow::Place::below);
    };
    translating_.setIfChanged(progress(0));
    for (size_t position = 0; position < targets.size(); ++position) {
        const std::string& code = targets[position];
        quarn::TranslationResult result;
        try {
            result = quarn::Translator::translate(lines, code, engine.get(), *translator_);
        } catch (...) {
            // Progress is cleared so that no language appears to be in work after a failure.
            // Languages finished before it keep their entries in languages_.
            translating_.setIfChanged(std::nullopt);
            throw;
        }
        const std::string text = joinedWith(result.texts, "\n");
        // Added one by one, so a finished translation is visible while the next is made. The voice
        // check is stored now and decides later whether speakAll renders the entry.
        languages_.update([&](std::vector<LanguageBrief>& languages) {
            languages.push_back({code, result.route, text, std::nullopt, hasVoice(code)});
        });
        // With two targets the positions reported are 0, 1 and 2; the last lies one past the end
        // and is cleared after the loop.
        translating_.setIfChanged(progress(position + 1));
        // The log credits the language model only when there is one and the result did not take
        // the device route.
        const quarn::EngineLabel label = result.route == TranslationRoute::device || !engine
                                             ? quarn::EngineLabel::translation()
                                             : engine->label();
        state().record(label, quarn::Translator::languageName(code) + " " + std::string(result.route.label()),
                       quarn::Usage{.totalSeconds = result.seconds});
        state().save(text, "브리핑-" + code + ".txt");
    }
    translating_.setIfChanged(std::nullopt);
}

// Blank lines are left out and each remaining line carries linePause. The file is written before
// it is listed and logged, so a failed write leaves no entry in the outputs. The logged time
// covers both speaking and writing.
std::filesystem::path BriefingRun::render(const std::string& text, const std::string& locale,
                                          const std::string& named) {
    const auto start = Clock::now();
    const SpeakerVoice voice{.language = locale, .pitch = 1.0F, .rate = 0.5F, .kind = quarn::VoiceKind::ai};
    std::vector<VoiceRenderer::Line> lines;
    for (auto& line : spokenLines(text))
        lines.push_back({std::move(line), voice, linePause});
    const std::vector<float> samples = VoiceRenderer().renderLines(lines, speechRate);
    const std::filesystem::path file = state().outputFolder() / AppPaths::plainFileName(named);
    const auto buffer = quarn::AudioKit::makeBuffer({samples}, speechRate);
    quarn::AudioKit::write(*buffer, file, bitRate);
    state().addOutput(file);
    state().record(VoiceEngineLabels::voiceNow(), spokenLanguage(locale) + " 낭독 만들기",
                   quarn::Usage{.totalSeconds = secondsSince(start)});
    return file;
}

// The rate comes from the converted buffer, not from speechRate, so that it matches the samples
// returned. Only the first channel is used.
BriefingRun::Audio BriefingRun::readAudio(const std::filesystem::path& file) {
    auto buffer = quarn::AudioKit::read(file);
    auto mono = quarn::AudioKit::convert(buffer);
    if (!mono) throw quarn::QuarnError("소리를 읽지 못했다: " + file.string());
    return {quarn::AudioKit::samples(*mono, 0), mono->format().sampleRate};
}

void BriefingRun::speak() {
    // A briefing that was never written would be spoken as a silent file.
    if (!quarn::AnswerText::isWhole(brief_.get()))
        throw quarn::QuarnError("읽어 줄 브리핑이 없다 — 먼저 브리핑을 쓰세요");
    try {
        speakAll();
    } catch (...) {
        // A failed step keeps none of its files, so nothing it made is left to play.
        spoken_.set(std::nullopt);
        // The translated texts stay; only their audio is forgotten. speakAll fills just the
        // entries without audio, so this also lets a repeated step 2 set them again.
        languages_.update([](std::vector<LanguageBrief>& languages) {
            for (auto& language : languages)
                language.audio.reset();
        });
        throw;
    }
}

// Korean is rendered first so that in live pace it can already play while the translations are
// being rendered.
void BriefingRun::speakAll() {
    const auto korean = render(brief_.get(), "ko-KR", koreanAudio);
    spoken_.set(korean);
    std::optional<quarn::Task<void>> playback;
    if (context_.pace == Pace::live) {
        auto audio = readAudio(korean);
        // Positions kept from earlier audio do not apply to the newly rendered files.
        held_.setIfChanged({});
        std::weak_ptr<DemoRun> weak = weak_from_this();
        // The task owns its samples and holds the run weakly until it starts; from then on the
        // strong reference keeps the run alive until playback ends.
        playback = launch([weak, audio = std::move(audio)] {
            auto self = std::static_pointer_cast<BriefingRun>(weak.lock());
            if (self) self->playSamples(audio.samples, "ko", 0, audio.rate);
        });
    }
    for (const auto& entry : languages_.get()) {
        if (!entry.hasVoice) continue;
        const auto file =
            render(entry.text, voiceLocale(entry.language), "브리핑-" + entry.language + ".m4a");
        languages_.update([&](std::vector<LanguageBrief>& languages) {
            for (auto& language : languages) {
                // Matching on a missing file handles a language configured twice: the first pass
                // fills the first entry, the second pass the second.
                if (language.language == entry.language && !language.audio) {
                    language.audio = file;
                    break;
                }
            }
        });
    }
    // The step ends only when the files are made and the Korean playback is over; the wait takes
    // the step's own cancel token.
    if (playback) playback->wait(quarn::CancelToken::current());
}

// For the language that has the turn only the paused flag counts; for others, a kept position
// does. With no turn the empty label equals no language.
bool BriefingRun::held(const std::string& language) const {
    std::lock_guard lock(playLock_);
    const auto turn = turn_.get();
    if (turn.label == language) return turn.paused;
    return held_.get().contains(language);
}

// Pressing the current language toggles pause and leaves its label set, so the next press finds it
// and resumes. Another language has its file looked up and starts a new turn. The lock is released
// before playSamples, which takes the same non-recursive mutex itself.
void BriefingRun::play(const std::string& language) {
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard lock(playLock_);
        auto turn = turn_.get();
        if (turn.label == language) {
            if (turn.paused) {
                player_->resume();
                turn.paused = false;
            } else {
                player_->pause();
                turn.paused = true;
            }
            turn_.set(turn);
            return;
        }
        if (language == "ko") {
            file = spoken_.get();
        } else {
            for (const auto& entry : languages_.get()) {
                if (entry.language == language) {
                    file = entry.audio;
                    break;
                }
            }
        }
    }
    // No file means the language is unknown, has no voice or has not been spoken yet; the press
    // then does nothing.
    if (!file) return;
    const auto audio = readAudio(*file);
    // Read before playSamples, which erases this entry. If Korean was interrupted at position
    // 44100, its next press starts from 44100; a language without an entry starts from 0.
    const auto heldNow = held_.get();
    const auto found = heldNow.find(language);
    playSamples(audio.samples, language, found == heldNow.end() ? 0 : found->second, audio.rate);
}

// Works in three parts: take the turn under the lock, play without it, then lock again to give the
// turn back. `from` is the place in the samples at which playback begins.
void BriefingRun::playSamples(const std::vector<float>& samples, const std::string& language, int64_t from,
                              double rate) {
    int64_t mine = 0;
    quarn::CancelToken token;
    {
        std::lock_guard lock(playLock_);
        auto turn = turn_.get();
        const auto previous = turn.label;
        turn.turn += 1;
        mine = turn.turn;
        turn.label = language;
        turn.paused = false;
        auto held = held_.get();
        if (previous) {
            if (*previous != language) {
                // Only a different language has its place kept. Starting the same language again
                // begins at `from`, so its old position is not stored. It must be read before the
                // player is stopped below.
                if (auto position = player_->position()) held[*previous] = *position;
            }
            player_->stop();
        }
        // Cancelled after the position above was read: a cancelled play forgets its position.
        playing_.cancel();
        // As a child of the caller's token it also ends when the launching task is cancelled. The
        // local copy is needed because a newer turn may replace playing_ once the lock is
        // released.
        playing_ = quarn::CancelToken::current().child();
        token = playing_;
        held.erase(language);
        held_.setIfChanged(held);
        turn_.set(turn);
    }
    // Blocks until the playback ends, so it runs outside the lock; otherwise pause, stop and a
    // change of language would have to wait for the end.
    player_->play(samples, rate, from, token);
    std::lock_guard lock(playLock_);
    auto turn = turn_.get();
    // If Korean took turn 1 and Vietnamese then took turn 2, the Korean call finds 2 here and
    // leaves the Vietnamese label alone.
    if (turn.turn == mine) {
        turn.label.reset();
        turn.paused = false;
        turn_.set(turn);
    }
}

// Does not wait for a blocked playSamples to return. That call later finds a higher turn number
// and changes nothing. With the held positions gone, the next play starts from the beginning.
void BriefingRun::stop() {
    std::lock_guard lock(playLock_);
    playing_.cancel();
    player_->stop();
    auto turn = turn_.get();
    turn.turn += 1;
    turn.label.reset();
    turn.paused = false;
    turn_.set(turn);
    held_.setIfChanged({});
}

Verdict BriefingRun::verify() const {
    const std::string brief = brief_.get();
    Verdict verdict;
    verdict.lines.push_back("브리핑: " + oneLine(firstGraphemes(brief, 120)));
    const auto languages = languages_.get();
    for (const auto& entry : languages) {
        verdict.lines.push_back(quarn::Translator::languageName(entry.language) + " [" +
                                std::string(entry.route.label()) + "] " + (entry.audio ? "🔊" : "글만") +
                                ": " + oneLine(firstGraphemes(entry.text, 60)));
    }
    bool spokenFile = false;
    // One .m4a among the outputs is enough; a translation without audio does not fail the run and
    // is only marked as text in its line.
    for (const auto& output : state().outputs().get())
        spokenFile = spokenFile || output.extension() == ".m4a";
    // Counts with the same rule as translateBrief, so "ko", "vi" and "en" want two entries.
    size_t wanted = 0;
    for (const auto& code : config_.languages)
        wanted += code != "ko" ? 1 : 0;
    // The length is counted in graphemes because a Hangul syllable takes three bytes in UTF-8: 40
    // graphemes fail, 41 pass. The number of translations matters only in tbm mode, as schedule
    // mode makes none.
    verdict.passed = graphemeCount(brief, 41) > 40 && spokenFile &&
                     (config_.mode != BriefingConfig::Mode::tbm || languages.size() == wanted);
    return verdict;
}

} // namespace vel
