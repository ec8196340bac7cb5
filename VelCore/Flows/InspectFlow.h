#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Image/NormalizedRect.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/InspectConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One person of a site photo as the model judged the close-up.
struct PersonCheck {
    // New for every check.
    std::string id;
    // As found, in fractions of the photo, origin top left.
    quarn::NormalizedRect box;
    bool headVisible = true;
    bool helmet = false;
    bool vest = false;
    std::string note;

    bool allWorn() const { return headVisible && helmet && vest; }
    // "머리가 안 보여 판단 불가", "안전모 착용" or "안전모 미착용".
    std::string helmetText() const;
    bool operator==(const PersonCheck&) const = default;
};

// One sample of the site sweep: its title, whether the hard hats and the verdict agreed with the
// expectation, the summary.
struct CheckedSample {
    std::string title;
    bool passed = false;
    std::string verdict;
    bool operator==(const CheckedSample&) const = default;
};

// A photo described and questioned, read into a product form with promotional texts, or checked for hard
// hats and vests person by person. Step 0 loads the photo, step 1 inspects it by mode, step 2 answers the
// pending question and writes the mode's Markdown. Fields are observable; steps write them from the step's
// task, the screen sets `selected`, `custom` and `question` on the main thread.
class InspectRun : public DemoRun {
  public:
    InspectRun(const Scenario& scenario, InspectConfig config, RunContext context);

    static constexpr std::string_view noPhoto = "사진이 없다";
    static constexpr std::string_view describePrompt =
        "이 사진에 무엇이 있는지 한국어로 4~6문장으로 자세히 설명하라.";
    static constexpr std::string_view answerSystem =
        "너는 사진을 보고 질문에 답하는 도우미다. 한국어로 짧게 답한다.";
    static constexpr int maxPeople = 6;

    const InspectConfig& config() const { return config_; }

    const quarn::Observable<int64_t>& selected() const { return selected_; }
    const quarn::Observable<std::shared_ptr<const quarn::Image>>& custom() const { return custom_; }
    const quarn::Observable<std::shared_ptr<const quarn::Image>>& image() const { return image_; }
    const quarn::Observable<std::vector<PersonCheck>>& people() const { return people_; }
    const quarn::Observable<std::optional<quarn::JSONValue>>& result() const { return result_; }
    const quarn::Observable<std::string>& description() const { return description_; }
    const quarn::Observable<std::string>& question() const { return question_; }
    const quarn::Observable<std::string>& answer() const { return answer_; }
    // The question whose whole answer `answer` holds; none while an answer comes in or once one stopped
    // part-way.
    const quarn::Observable<std::optional<std::string>>& answered() const { return answered_; }
    const quarn::Observable<std::optional<std::string>>& asked() const { return asked_; }
    const quarn::Observable<std::map<std::string, std::string>>& outputs() const { return outputs_; }
    const quarn::Observable<std::vector<CheckedSample>>& checked() const { return checked_; }

    // Answers the photo questions instead of the hub's main engine while set.
    void setAnswerer(std::shared_ptr<const quarn::TextEngine> engine);
    std::shared_ptr<const quarn::TextEngine> answerer() const;

    // Another index or another picture (by pointer) clears the photo's results; the same one changes nothing.
    void setSelected(int64_t index);
    void setCustom(std::shared_ptr<const quarn::Image> image);
    void setQuestion(std::string text);

    std::optional<ImageSample> selectedSample() const;
    std::vector<std::string> suggestedQuestions() const;
    // The sample's file in the catalog's "images" folder; "사진이 없다" for a name that would leave it.
    std::filesystem::path sampleURL(const ImageSample& sample) const;
    // The presenter's photo, else the chosen sample's; "사진이 없다" without either.
    std::shared_ptr<const quarn::Image> loadPhoto() const;
    // Step 1 is done and nothing runs.
    bool canAsk() const;
    // A question whose answer is not there yet.
    bool needsAnswer() const;

    // Counts of the photo last checked: from the per-person verdicts when there are any, else the site's.
    int64_t helmetMissing() const;
    int64_t vestMissing() const;
    int64_t unclearPeople() const;
    std::string summary() const;

    // What the steps found about the photo, at once: for pictures and checks of a run in a given state.
    struct Findings {
        std::vector<PersonCheck> people{};
        std::optional<quarn::JSONValue> result{};
        std::string description{};
    };
    void adopt(Findings findings);

    static std::string personLine(size_t index, const PersonCheck& person);
    // "1번·3번": the people whose head could not be seen; empty when everyone's could.
    static std::string unclearLabels(const std::vector<PersonCheck>& people);
    // The site's answer with its verdict as the people allow: a known missing hard hat or vest makes it
    // "부적합" whatever else could not be judged ("부적합 (1번 머리가 안 보임)"); a site with someone who
    // could not be judged is otherwise not "적합" ("판단 불가 (2번 머리가 안 보임)", or "부적합 (…)" when the
    // model found it unfit).
    static std::optional<quarn::JSONValue> judged(std::optional<quarn::JSONValue> site,
                                                  const std::vector<PersonCheck>& people);
    static std::string sitePrompt(const std::vector<PersonCheck>& people,
                                  const std::vector<quarn::FieldSpec>& fields);
    // The judgement of one close-up, booleans read leniently (head visible unless said otherwise).
    static PersonCheck personOf(const quarn::JSONValue& value, const quarn::NormalizedRect& box);
    static quarn::OutputSchema personSchema();

    void perform(int step) override;
    Verdict verify() const override;

  private:
    void photoChanged();
    void inspect();
    void inspectSite(const quarn::Image& photo);
    void checkSamples();
    // The model's reading of one picture: a value with a schema, else the streamed text.
    std::pair<std::optional<quarn::JSONValue>, std::string>
    analyze(const quarn::Image& picture, const std::string& prompt,
            const std::optional<quarn::OutputSchema>& schema);
    void answerQuestion();
    void writeOutput();

    InspectConfig config_;
    RunContext context_;
    mutable std::mutex answererMutex_;
    std::shared_ptr<const quarn::TextEngine> answerer_;

    quarn::Observable<int64_t> selected_;
    quarn::Observable<std::shared_ptr<const quarn::Image>> custom_;
    quarn::Observable<std::shared_ptr<const quarn::Image>> image_;
    quarn::Observable<std::vector<PersonCheck>> people_;
    quarn::Observable<std::optional<quarn::JSONValue>> result_;
    quarn::Observable<std::string> description_;
    quarn::Observable<std::string> question_;
    quarn::Observable<std::string> answer_;
    quarn::Observable<std::optional<std::string>> answered_;
    quarn::Observable<std::optional<std::string>> asked_;
    quarn::Observable<std::map<std::string, std::string>> outputs_;
    quarn::Observable<std::vector<CheckedSample>> checked_;
};

} // namespace vel
