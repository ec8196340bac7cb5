#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/ImageGen/ImageCreatorBackend.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ImageGenConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Run/StoredDefaults.h"

namespace vel {

// Pictures from a Korean request and a shop poster made from one of them: step 0 clears the results,
// step 1 has a language model write an English picture prompt (and the poster copy), then draws two
// pictures one after the other ("그림-1.png", "그림-2.png"), step 2 lays the chosen picture and the copy
// onto "포스터.png". Fields are observable; the steps write them from the step's task, the screen sets
// `request`, `chosen` and `copy` on the main thread and lays the poster again with renderPosterIfNeeded.
class ImageGenRun : public DemoRun {
  public:
    using Poster = ImageGenConfig::Poster;
    using Progress = std::optional<std::pair<int, int>>;

    ImageGenRun(const Scenario& scenario, ImageGenConfig config, RunContext context);

    // Pictures one drawing makes, and the seed of each when the local model draws.
    static constexpr int pictureCount = StoredDefaults::pictureCount;
    static constexpr std::array<int, pictureCount> seeds{11, 29};
    static constexpr int pictureWidth = 1024;
    static constexpr int pictureHeight = 768;
    static constexpr int drawingSteps = 4;
    static constexpr std::string_view localEngineName = "FLUX.2 Klein 4B · MLX";
    static constexpr std::string_view playgroundEngineName = "Image Playground";
    static constexpr std::string_view posterFile = "포스터.png";
    static constexpr std::string_view promptSystem =
        "You write prompts for an image model. Output one English prompt only, 30–60 words, concrete and "
        "visual, no text or letters in the image.";
    static constexpr std::string_view promptLead = "다음 한국어 요청을 그림 프롬프트로 바꿔라: ";

    // The prompt writing's result; `refused` names the engine that refused first.
    struct PromptWriting {
        std::string text;
        quarn::EngineLabel engine;
        quarn::Usage usage;
        std::optional<quarn::EngineLabel> refused;
    };
    // The copy writing's result, the structured twin of PromptWriting.
    struct CopyWriting {
        quarn::JSONValue value;
        quarn::EngineLabel engine;
        quarn::Usage usage;
        std::optional<quarn::EngineLabel> refused;
    };

    const ImageGenConfig& config() const { return config_; }

    const quarn::Observable<std::string>& request() const { return request_; }
    const quarn::Observable<std::string>& prompt() const { return prompt_; }
    const quarn::Observable<std::string>& promptNote() const { return promptNote_; }
    const quarn::Observable<std::vector<std::filesystem::path>>& images() const { return images_; }
    const quarn::Observable<int>& chosen() const { return chosen_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& poster() const { return poster_; }
    const quarn::Observable<std::optional<Poster>>& copy() const { return copy_; }
    const quarn::Observable<std::string>& copyNote() const { return copyNote_; }
    const quarn::Observable<std::optional<Poster>>& postedCopy() const { return postedCopy_; }
    const quarn::Observable<int>& posterVersion() const { return posterVersion_; }
    const quarn::Observable<std::optional<int>>& postedPicture() const { return postedPicture_; }
    const quarn::Observable<Progress>& progress() const { return progress_; }
    const quarn::Observable<std::optional<int>>& drawing() const { return drawing_; }
    const quarn::Observable<bool>& usesPlayground() const { return usesPlayground_; }
    const quarn::Observable<std::string>& engineName() const { return engineName_; }

    // What the screen may change.
    void setRequest(std::string text);
    void setChosen(int index);
    // Stores the edited copy while one is present; dropped otherwise.
    void setCopy(Poster copy);

    // The drawing tool's unavailable text where nothing can draw here, else none.
    std::optional<std::string> drawingUnavailable() const;
    // The device's image creator; the system's unless a test hands in another.
    void setImageCreator(std::shared_ptr<const quarn::ImageCreatorBackend> backend);

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only takes the request.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

    // Texts and flags for the screen.
    std::string drawingNote() const;
    std::optional<std::string> seedLabel(int index) const;
    std::optional<std::string> statusLine() const;
    // Whether the drawing step (index 1) is running or done.
    bool hasDrawn() const;
    // Whether the poster no longer shows the chosen picture or the current copy.
    bool posterIsStale() const;

    // The first engine writes; on a refusal, and only then, a distinct second engine writes instead.
    static PromptWriting writePrompt(const quarn::TextRequest& request, const quarn::TextEngine& first,
                                     const quarn::TextEngine& second);
    static CopyWriting writeCopy(const quarn::TextRequest& request, const quarn::TextEngine& first,
                                 const quarn::TextEngine& second);
    // Who wrote the prompt, and what its call is logged as.
    static std::string promptNoteOf(const PromptWriting& written);
    static std::string promptCallText(const PromptWriting& written);
    // Who wrote the copy.
    static std::string copyNoteOf(const CopyWriting& written);
    // The answer's text without surrounding white space, then without surrounding double quote marks.
    static std::string promptText(std::string_view answer);

    // Marks picture `picture` as being drawn, with no progress yet.
    void startDrawing(int picture);
    void finishDrawing();
    // The local model's progress for `picture`, from any thread: applied on the main queue while the run
    // lives and that picture is still the one being drawn.
    void reportProgress(int done, int total, int picture);

    // The poster copy: written by a model, lines that invent offers dropped, the default kept otherwise.
    // Never throws; the note says where the copy came from.
    void writePosterCopy(const Poster& fallback);
    static quarn::TextRequest copyRequest(const std::string& request);
    static const quarn::OutputSchema& copySchema();
    // The usable lines of the answer's member `key`, joined by line breaks; absent when none is left.
    static std::optional<std::string> copyLines(const quarn::JSONValue& answer, const std::string& key,
                                                const std::string& request);
    // Whether the line states a number or an offer the request does not hold.
    static bool inventsFacts(std::string_view line, std::string_view request);

    // Lays the chosen picture and the copy onto "포스터.png"; nothing without copy or a chosen picture.
    void renderPoster();
    // Lays it again when a poster exists and no step runs.
    void renderPosterIfNeeded();

  private:
    void clearResults();
    void drawPictures();
    std::vector<std::shared_ptr<const quarn::TextEngine>>
    writingEngines(const quarn::TextRequest& request) const;

    ImageGenConfig config_;
    RunContext context_;
    std::shared_ptr<const quarn::ImageCreatorBackend> creator_;

    quarn::Observable<std::string> request_;
    quarn::Observable<std::string> prompt_;
    quarn::Observable<std::string> promptNote_;
    quarn::Observable<std::vector<std::filesystem::path>> images_;
    quarn::Observable<int> chosen_;
    quarn::Observable<std::optional<std::filesystem::path>> poster_;
    quarn::Observable<std::optional<Poster>> copy_;
    quarn::Observable<std::string> copyNote_;
    quarn::Observable<std::optional<Poster>> postedCopy_;
    quarn::Observable<int> posterVersion_;
    quarn::Observable<std::optional<int>> postedPicture_;
    quarn::Observable<Progress> progress_;
    quarn::Observable<std::optional<int>> drawing_;
    quarn::Observable<bool> usesPlayground_;
    quarn::Observable<std::string> engineName_;
};

} // namespace vel
