#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ConversationConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Voice/Listening.h"
#include "VelCore/Voice/SampleRecording.h"

namespace vel {

// What the note area of the dictation screen shows.
enum class NotePane { hint, writing, streaming, note, pdf };

// A consultation, played from a sample recording or dictated on the microphone, transcribed, written into
// the scenario's form by the main model and saved as Markdown and PDF. Steps: 0 prepares, 1 transcribes,
// 2 writes the note, 3 saves it. The observables may be read and written from any thread; their
// observers hear on the main queue.
class ConversationRun : public DemoRun {
  public:
    ConversationRun(const Scenario& scenario, ConversationConfig config, RunContext context,
                    ListeningOptions listening = {});

    static constexpr const char* footerText = "Dravik · 이 컴퓨터 안에서 만든 문서";
    // The note and the saved record need something heard.
    static constexpr const char* noTranscriptText = "받아쓴 글이 없어요 — 먼저 들은 말을 받아쓰세요";

    const ConversationConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    Listening& listening() const { return *listening_; }
    const std::shared_ptr<Listening>& sharedListening() const { return listening_; }

    // The configured recordings that could be loaded, in picker order.
    const quarn::Observable<std::vector<SampleRecording>>& recordings() const { return recordings_; }
    const quarn::Observable<int>& selected() const { return selected_; }
    void setSelected(int index) { selected_.setIfChanged(index); }
    const quarn::Observable<bool>& useMic() const { return useMic_; }
    void setUseMic(bool on) { useMic_.setIfChanged(on); }
    // The structured note: one member per form field, keyed by its name.
    const quarn::Observable<std::optional<quarn::JSONValue>>& note() const { return note_; }
    // The note's JSON text so far while the model writes it.
    const quarn::Observable<std::string>& partial() const { return partial_; }
    // Character error rate per channel against the recording's known text.
    const quarn::Observable<std::map<int, double>>& errorRates() const { return errorRates_; }
    // The engine writing the note; set only while it writes.
    const quarn::Observable<std::optional<quarn::EngineLabel>>& writer() const { return writer_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& pdf() const { return pdf_; }
    // Set to end a microphone dictation.
    const quarn::Observable<bool>& micFinished() const { return micFinished_; }
    void setMicFinished(bool finished) { micFinished_.setIfChanged(finished); }

    // The recording at `selected`; none when the index is outside the list.
    std::optional<SampleRecording> selectedRecording() const;
    // Microphone: the line texts joined by spaces. Recording: one "[speaker] text" line per transcript line.
    std::string transcriptText() const;
    NotePane pane() const;
    quarn::OutputSchema schema() const;
    // The title of both saved files: the configured title, and " — " with the selected recording's title.
    std::string documentTitle() const;

    static std::string notePrompt(const std::vector<quarn::FieldSpec>& fields, const std::string& transcript);
    // Every string inside `note` with the suspect amounts marked; keys, numbers and booleans untouched.
    static quarn::JSONValue markAmounts(const quarn::JSONValue& note, const std::set<double>& amounts);
    // The saved Markdown text.
    static std::string markdown(const std::string& title, const quarn::JSONValue& note,
                                const std::vector<quarn::FieldSpec>& fields, const std::string& transcript);
    // The saved PDF bytes.
    static std::string pdfDocument(const std::string& title, const quarn::JSONValue& note,
                                   const std::vector<quarn::FieldSpec>& fields,
                                   const std::string& transcript);

    void perform(int step) override;
    Verdict verify() const override;
    // Ends a microphone dictation and whatever the listening state is doing; the transcript stays.
    void stop() override;

  private:
    void prepare();
    void transcribe();
    void writeNote();
    void save();

    ConversationConfig config_;
    RunContext context_;
    std::shared_ptr<Listening> listening_;
    quarn::Observable<std::vector<SampleRecording>> recordings_;
    quarn::Observable<int> selected_;
    quarn::Observable<bool> useMic_;
    quarn::Observable<std::optional<quarn::JSONValue>> note_;
    quarn::Observable<std::string> partial_;
    quarn::Observable<std::map<int, double>> errorRates_;
    quarn::Observable<std::optional<quarn::EngineLabel>> writer_;
    quarn::Observable<std::optional<std::filesystem::path>> pdf_;
    quarn::Observable<bool> micFinished_;
};

} // namespace vel
