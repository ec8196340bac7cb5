/*
 * Supplies the inputs of a consultation run under test: a form, a scenario, a config, recordings
 * on disk, and listening options whose audio and recognizers are scripted. `config` and
 * `addRecording` both use the sample set "consults", so an id given to one finds its recording
 * through the other. `listening` hands its `heard` function to a factory, which builds a
 * `ScriptedRecognizer` per request; that object stays silent until `finish` and then reports its
 * lines. `answer` gives the model's side, the filled form as text.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/ConversationFlow.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "VelCore/Voice/voice-listening/ListeningTestSupport.h"
#include "common/TempDir.h"

// What the consultation run's tests and its screen's tests share: scripted recognizers, the form, the
// recordings and the run's scenario.
namespace consulttest {

using FieldType = quarn::FieldSpec::FieldType;

// A recognizer that hears the lines given for its channel, all at its finish.
class ScriptedRecognizer : public vel::ChannelRecognizer {
  public:
    ScriptedRecognizer(int channel, UpdateHandler onUpdate, std::vector<std::string> lines)
        : channel_(channel), onUpdate_(std::move(onUpdate)), lines_(std::move(lines)) {}
    int channel() const override { return channel_; }
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    // Reports run synchronously, before this returns, with spans that follow one another: two
    // lines get 0 to 1 and 1 to 2. An empty list reports nothing, and cancel() does not hold back
    // a later finish.
    void finish(const quarn::CancelToken&) override {
        double at = 0;
        for (const auto& line : lines_) {
            onUpdate_(quarn::TranscriptUpdate{channel_, line, at, at + 1, true});
            at += 1;
        }
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::vector<std::string> lines_;
};

inline quarn::FieldSpec field(std::string name, std::string title, FieldType type,
                              std::optional<std::vector<quarn::FieldSpec>> columns = std::nullopt) {
    quarn::FieldSpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    spec.type = type;
    spec.columns = std::move(columns);
    return spec;
}

// Covers text, table, list, boolean and number fields in one form; only the table carries columns.
inline std::vector<quarn::FieldSpec> consultTemplate() {
    return {field("complaint", "주 증상", FieldType::text),
            field("cost", "예상 비용", FieldType::text),
            field("items", "항목", FieldType::table,
                  std::vector<quarn::FieldSpec>{field("what", "내용", FieldType::text),
                                                field("won", "금액", FieldType::text)}),
            field("cautions", "주의 사항", FieldType::list),
            field("insured", "보험", FieldType::boolean),
            field("visits", "내원 횟수", FieldType::number)};
}

// A stereo recording `id` of the sample set "consults" in the data folder, in the catalog, with its known
// text when `truth` is given.
inline void addRecording(vel::Catalog& catalog, const std::string& id, const std::string& title,
                         std::optional<vel::RecordingTruth> truth = std::nullopt) {
    vel::AudioScript script;
    script.id = id;
    script.title = title;
    script.layout = vel::AudioScript::Layout::stereo;
    script.leftLabel = "원장";
    script.rightLabel = "환자";
    catalog.scripts[id] = script;
    const auto folder = vel::AppPaths::samples() / "consults";
    std::filesystem::create_directories(folder);
    // The name ends in .m4a although writeWav makes the content; the two channels match the stereo
    // layout and labels set above.
    listeningtest::writeWav(folder / (id + ".m4a"),
                            {listeningtest::square(1600, 0.25f), listeningtest::square(1600, 0.5f)}, 16000);
    // Same stem as the audio, so text and sound pair up by id. Without `truth` nothing is written,
    // and a file left by an earlier call with that id stays.
    if (truth) quarntest::writeFile(folder / (id + ".json"), nlohmann::json(*truth).dump());
}

inline vel::Scenario scenario() {
    vel::Scenario made;
    made.id = "t-consult";
    made.flow = vel::FlowKind::conversation;
    for (const char* title : {"준비", "받아쓰기", "상담 정리", "기록 저장"})
        made.steps.push_back({title, {}});
    return made;
}

inline vel::ConversationConfig config(std::vector<std::string> recordings, std::string saveTitle,
                                      std::optional<double> maxErrorRate = std::nullopt) {
    vel::ConversationConfig made;
    made.sampleSet = "consults";
    made.recordings = std::move(recordings);
    made.noteTemplate = consultTemplate();
    made.instructions = "너는 치과 진료 기록을 돕는다.";
    made.liveMic = true;
    made.saveTitle = std::move(saveTitle);
    made.maxErrorRate = maxErrorRate;
    return made;
}

// Fast silent devices (the microphone hears a short tone) and recognizers hearing `heard(channel)`.
inline vel::ListeningOptions listening(std::function<std::vector<std::string>(int channel)> heard) {
    vel::ListeningOptions options;
    options.engine = [] {
        return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(
            quarn::AudioKit::makeBuffer({listeningtest::square(4096, 0.3f)}, 16000), 200));
    };
    // `heard` is moved into the closure and asked as each recognizer is built, so a channel's
    // lines are settled before any audio is fed to it. The unnamed flag is ignored.
    options.recognizers = [heard = std::move(heard)](int channel, bool,
                                                     vel::ChannelRecognizer::UpdateHandler onUpdate) {
        return std::shared_ptr<vel::ChannelRecognizer>(
            std::make_shared<ScriptedRecognizer>(channel, std::move(onUpdate), heard(channel)));
    };
    return options;
}

// The run's answer plan for the stand-in server: the note as one streamed JSON text.
inline nlohmann::json answer(const nlohmann::json& note) {
    // The note is dumped to text first, so {"cost":"5"} travels as a one-entry list holding a
    // string, not as a nested object.
    return {{"content", {note.dump()}}};
}

} // namespace consulttest
