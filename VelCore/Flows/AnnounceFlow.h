#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/AnnounceConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One spoken announcement.
struct Broadcast {
    // The announcement as written when it was spoken.
    std::string text{};
    // The reading that was spoken.
    std::string spoken{};
    std::filesystem::path file{};

    bool operator==(const Broadcast&) const = default;
    size_t hash() const;
};

// One messenger line.
struct ChatLine {
    std::string id{};
    // Id of the room the line was posted to.
    std::string room{};
    // Name of the room that wrote it.
    std::string from{};
    std::string text{};
    // "HH:mm" in the machine's time zone.
    std::string time{};
    // A voice call.
    bool spoken = false;

    bool operator==(const ChatLine&) const = default;
    size_t hash() const;
};

// The wall clock and the sleeps of the hourly time signal; the machine's own by default (tests move a
// clock of their own). `sleep` returns early or throws CancellationError when the token is cancelled.
struct ChimeClock {
    std::function<std::chrono::system_clock::time_point()> now{};
    std::function<void(std::chrono::duration<double>, const quarn::CancelToken&)> sleep{};
};

// A clinic's announcements. In broadcast mode an announcement is turned into its reading (foreign names
// and English words rewritten in Hangul by a language model), spoken after a chime, saved and played; an
// hourly time signal can be switched on. In messenger mode the clinic's rooms post lines and call each
// other by voice, and the conversation is saved.
//
// Steps and the launched actions block in the run's tasks; the fields are observables any thread may read.
// The screen writes `text`, `room` and the reading edits from the main thread. Every field write but those
// of `reader` and `remaker` announces only a change.
class AnnounceRun : public DemoRun {
  public:
    static constexpr double audioRate = 44'100;
    static constexpr double tailSeconds = 0.3;
    static constexpr int64_t bitRate = 64'000;
    // Main models larger than this are asked first when a reading is made again.
    static constexpr int64_t remakeMinimumBytes = 6'999'999'999;
    static constexpr double busyPollSeconds = 0.2;
    // The hourly signal's wait looks at the wall clock this often; a signal later than this after its hour
    // (the machine slept through it) is skipped.
    static constexpr std::chrono::duration<double> chimeSliceSeconds{30};
    static constexpr std::chrono::duration<double> chimeLateSeconds{60};
    static constexpr const char* readingPrompt = "너는 병원 방송 문장을 다듬는 사람이다. 사용자가 준 방송 "
                                                 "문장에서 영문으로 쓴 외국 이름과 영어 낱말만 "
                                                 "한국어 발음(한글)으로 바꿔라. 이름은 그 나라 말 발음대로, "
                                                 "국립국어원 외래어 표기법을 따른다(예: 베트남 "
                                                 "성씨 Nguyen 응우옌, Tran 쩐, Pham 팜. 예시 이름을 답에 "
                                                 "넣지 마라). 나머지 글자는 그대로 두고 아무것도 "
                                                 "덧붙이지 마라. 바꾼 문장 하나만 답하라.";
    static constexpr const char* readingWhat = "외국 이름 발음 바꾸기";
    static constexpr const char* logFile = "메신저-기록.txt";
    static constexpr const char* chimeFile = "시보.m4a";
    static constexpr const char* defaultCall = "다음 환자 오셨어요";

    using Engine = std::shared_ptr<const quarn::TextEngine>;

    struct Seams {
        std::shared_ptr<quarn::SoundPlayer> player{};
        ChimeClock clock{};
    };

    AnnounceRun(const Scenario& scenario, const AnnounceConfig& config, const RunContext& context);
    AnnounceRun(const Scenario& scenario, const AnnounceConfig& config, const RunContext& context,
                Seams seams);
    ~AnnounceRun() override;

    const AnnounceConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    quarn::SoundPlayer& player() const { return *player_; }

    const quarn::Observable<std::string>& text() const { return text_; }
    const quarn::Observable<std::string>& spoken() const { return spoken_; }
    const quarn::Observable<std::optional<std::string>>& source() const { return source_; }
    const quarn::Observable<bool>& converted() const { return converted_; }
    const quarn::Observable<std::optional<quarn::EngineLabel>>& readingBy() const { return readingBy_; }
    const quarn::Observable<bool>& edited() const { return edited_; }
    const quarn::Observable<std::optional<std::string>>& asked() const { return asked_; }
    const quarn::Observable<std::optional<Broadcast>>& lastBroadcast() const { return lastBroadcast_; }
    const quarn::Observable<bool>& playing() const { return playing_; }
    const quarn::Observable<bool>& chiming() const { return chiming_; }
    const quarn::Observable<bool>& calling() const { return calling_; }
    const quarn::Observable<std::string>& room() const { return room_; }
    const quarn::Observable<std::vector<ChatLine>>& chat() const { return chat_; }
    const quarn::Observable<bool>& seeded() const { return seeded_; }
    const quarn::Observable<bool>& hourlyChime() const { return hourlyChime_; }
    const quarn::Observable<Engine>& reader() const { return reader_; }
    const quarn::Observable<Engine>& remaker() const { return remaker_; }
    const quarn::Observable<std::vector<std::string>>& missedBy() const { return missedBy_; }
    const quarn::Observable<bool>& remaking() const { return remaking_; }
    // The hourly task, kept after it was switched off until the next switch-on.
    std::optional<quarn::Task<void>> chimeTask() const;

    // Stores the announcement; in broadcast mode a change discards the reading and sends step 1 and
    // later back to waiting.
    void setText(std::string text);
    void setRoom(std::string room) { room_.setIfChanged(std::move(room)); }
    // Overrides of the engines that make readings (tests); both announce every write.
    void setReader(Engine engine) { reader_.set(std::move(engine)); }
    void setRemaker(Engine engine) { remaker_.set(std::move(engine)); }

    // Reading.
    bool readingReady() const;
    bool needsReading() const;
    bool canMakeReading() const;
    bool showsReading() const;
    // The screen's "다시 만들기" is shown.
    bool textHasLatin() const;
    bool canRemake() const;
    // Title of the engine a remake asks first; empty when there is none.
    std::string remakeTitle() const;
    std::optional<std::string> leftoverNotice() const;
    std::optional<std::string> readingNotice() const;
    static bool hasLatinLetters(std::string_view text);
    // Words still written in other letters than Hangul, trimmed of punctuation, in the text's order.
    static std::vector<std::string> leftoverWords(std::string_view text);
    // Whitespace and line breaks off both ends.
    static std::string trimmed(std::string_view text);
    static bool isBlank(std::string_view text) { return trimmed(text).empty(); }
    // An answer without the blank lines and double quotation marks around it.
    static std::string cleanedAnswer(std::string_view answer);
    // The engines to ask, in order.
    std::vector<Engine> readers(bool again, const quarn::TextRequest& request) const;

    // Screen actions; each blocks and is launched by the screen.
    void makeReading();
    void remakeReading();
    void broadcast();
    // Main thread, returns at once.
    void editReading(const std::string& reading);

    // Broadcast.
    bool canBroadcast() const;
    // Speaks `text` after the chime into `file` in the run folder, lists it, logs the call as `what` and
    // returns the samples (mono, 44,100 Hz).
    std::vector<float> speak(const std::string& text, const std::string& file, const std::string& what);
    // Plays the samples to their end; nothing at the fast pace.
    void play(const std::vector<float>& samples);
    void setHourlyChime(bool on);
    // The first full hour strictly after `at` in Korean time, and the hour of `at` there (0 to 23).
    static std::chrono::system_clock::time_point nextFullHour(std::chrono::system_clock::time_point at);
    static int seoulHour(std::chrono::system_clock::time_point at);
    // Waits until no step runs and no call is going, then speaks and plays "H시 정각입니다."; errors are
    // dropped.
    void timeSignal(int hour);

    // Messenger.
    std::vector<AnnounceConfig::Room> rooms() const;
    std::string roomName(const std::string& id) const;
    bool canCall(const std::string& id) const;
    // Appends a line from the caller's room and returns its text.
    std::string post(const std::string& text, const std::string& room, bool spoken);
    // Posts a line, or with `call` speaks "<room name>, <text>" and posts it as a voice call.
    void send(const std::string& text, const std::string& room, bool call);
    void seed();

    void perform(int step) override;
    Verdict verify() const override;
    void stop() override;

  private:
    void clearReading();
    void makeReading(const std::string& from);
    void speakBroadcast();
    void saveLog();
    StepStatus statusAt(int step) const { return state().statusOf(step); }
    std::string callerId() const { return config_.caller.value_or(""); }
    static void hourlyLoop(std::weak_ptr<AnnounceRun> weak, ChimeClock clock);

    const AnnounceConfig config_;
    const RunContext context_;
    const std::shared_ptr<quarn::SoundPlayer> player_;
    const ChimeClock clock_;

    quarn::Observable<std::string> text_;
    quarn::Observable<std::string> spoken_;
    quarn::Observable<std::optional<std::string>> source_;
    quarn::Observable<bool> converted_;
    quarn::Observable<std::optional<quarn::EngineLabel>> readingBy_;
    quarn::Observable<bool> edited_;
    quarn::Observable<std::optional<std::string>> asked_;
    quarn::Observable<std::optional<Broadcast>> lastBroadcast_;
    quarn::Observable<bool> playing_;
    quarn::Observable<bool> chiming_;
    quarn::Observable<bool> calling_;
    quarn::Observable<std::string> room_;
    quarn::Observable<std::vector<ChatLine>> chat_;
    quarn::Observable<bool> seeded_;
    quarn::Observable<bool> hourlyChime_;
    quarn::Observable<Engine> reader_;
    quarn::Observable<Engine> remaker_;
    quarn::Observable<std::vector<std::string>> missedBy_;
    quarn::Observable<bool> remaking_;

    // Guards the hourly task's handle, and makes the checks and sets of `calling`, `seeded` and the
    // signal's start atomic.
    mutable std::mutex lock_;
    std::optional<quarn::Task<void>> chimeTask_;
};

} // namespace vel
