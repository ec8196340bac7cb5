#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Translate/TranslationBackend.h"
#include "QuarnAI/Translate/TranslationRoute.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/BriefingConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Flows/TranslatingNow.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Samples/ScheduleData.h"

namespace vel {

// One translated briefing.
struct LanguageBrief {
    // The code as configured ("vi", "zh-Hans").
    std::string language{};
    // The route the translator reports having used.
    quarn::TranslationRoute route = quarn::TranslationRoute::ai;
    // The translated lines joined with "\n".
    std::string text{};
    // Its spoken file, made by step 2.
    std::optional<std::filesystem::path> audio{};
    // Whether step 2 speaks it.
    bool hasVoice = false;

    bool operator==(const LanguageBrief&) const = default;
};

// Which language's audio plays or is paused.
struct PlayTurn {
    // "ko" for the Korean briefing; none when nothing plays.
    std::optional<std::string> label{};
    bool paused = false;
    // Raised at every playback start and every stop, so that a playback ending late leaves a newer one be.
    int64_t turn = 0;

    bool operator==(const PlayTurn&) const = default;
};

// The daily briefing: a local model writes a short Korean briefing from the day's schedule (or, in the
// tool-box-meeting mode, from the configured task, then translated into the configured languages); step 2
// speaks every version and in live pace plays the Korean one. Step 0 stops playback and clears, step 1
// writes, step 2 speaks.
class BriefingRun : public DemoRun {
  public:
    static constexpr double speechRate = 22050;
    static constexpr double linePause = 0.35;
    static constexpr int64_t bitRate = 64000;
    static constexpr const char* koreanText = "브리핑-한국어.txt";
    static constexpr const char* koreanAudio = "브리핑-한국어.m4a";
    static constexpr const char* noSchedule = "예약 데이터가 없다 — 먼저 준비하세요";

    BriefingRun(const Scenario& scenario, const BriefingConfig& config, const RunContext& context);
    // Another on-device translator or player than the system's (tests).
    struct Seams {
        std::shared_ptr<const quarn::TranslationBackend> translator{};
        std::shared_ptr<quarn::SoundPlayer> player{};
    };
    BriefingRun(const Scenario& scenario, const BriefingConfig& config, const RunContext& context,
                Seams seams);
    ~BriefingRun() override;

    const BriefingConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    const quarn::Observable<std::optional<ScheduleData>>& schedule() const { return schedule_; }
    const quarn::Observable<std::string>& brief() const { return brief_; }
    const quarn::Observable<std::vector<LanguageBrief>>& languages() const { return languages_; }
    const quarn::Observable<PlayTurn>& turn() const { return turn_; }
    const quarn::Observable<std::map<std::string, int64_t>>& heldPositions() const { return held_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& spoken() const { return spoken_; }
    const quarn::Observable<std::optional<TranslatingNow>>& translating() const { return translating_; }
    quarn::SoundPlayer& player() const { return *player_; }

    // The user message of step 1.
    std::string prompt() const;
    // Whether step 2 speaks a translation into `code`: always with 60 GiB or more unless the Qwen voice is
    // forced, else when Qwen reads the language.
    static bool hasVoice(const std::string& code);
    // The voice locale of a language code: "vi" → "vi-VN", "zh-Hans" → "zh-CN", unknown codes unchanged.
    static std::string voiceLocale(const std::string& code);

    // Step 1 without the translation; then the translation of tbm mode.
    void writeBrief();
    void translateBrief();
    // Step 2: speakAll, forgetting what it made when it fails.
    void speak();
    // The Korean briefing and every translation with a voice, spoken into files; the Korean one is played
    // at once in a live run.
    void speakAll();
    // Speaks `text` line by line into `named` in the run folder, lists it and logs the call.
    std::filesystem::path render(const std::string& text, const std::string& locale,
                                 const std::string& named);

    // A play button: pauses or resumes the language that plays, else plays `language` from its held place.
    // Blocks while it plays: screens launch it.
    void play(const std::string& language);
    // Paused, or interrupted with a kept position.
    bool held(const std::string& language) const;
    void playSamples(const std::vector<float>& samples, const std::string& language, int64_t from,
                     double rate);

    void perform(int step) override;
    Verdict verify() const override;
    void stop() override;

  private:
    struct Audio {
        std::vector<float> samples;
        double rate = 0;
    };
    static Audio readAudio(const std::filesystem::path& file);

    const BriefingConfig config_;
    const RunContext context_;
    const std::shared_ptr<const quarn::TranslationBackend> translator_;
    const std::shared_ptr<quarn::SoundPlayer> player_;
    quarn::Observable<std::optional<ScheduleData>> schedule_;
    quarn::Observable<std::string> brief_;
    quarn::Observable<std::vector<LanguageBrief>> languages_;
    quarn::Observable<PlayTurn> turn_;
    quarn::Observable<std::map<std::string, int64_t>> held_;
    quarn::Observable<std::optional<std::filesystem::path>> spoken_;
    quarn::Observable<std::optional<TranslatingNow>> translating_;
    // Serialises play, playSamples and stop over turn, held and the player.
    mutable std::mutex playLock_;
    // The token of the latest turn's playback. A newer turn or a stop cancels it, so a play that reaches
    // the player after them returns at once instead of sounding over them. Guarded by playLock_.
    quarn::CancelToken playing_;
};

} // namespace vel
