#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "QuarnAI/Translate/TranslationRoute.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ConsentConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Flows/ConsentTranslation.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The consent form: a plain-words summary, the form beside a translation into the patient's language (which
// the presenter may switch), a drawing and two signatures from the screen, and the signed bilingual PDF.
// The marking and signing steps end only once people have given them on the screen (at fast pace, with
// nobody there, they fail). A person signs only the form on the screen over a marked site: the staff member
// once it has been explained, the patient once it is also in the patient's language; each signature keeps
// the time it was made. Erasing the mark undoes the marking step and takes both signatures with it: the form
// is signed anew over the next mark. Steps and the language switch run on the run's tasks; the observed
// fields may be read from any thread.
class ConsentRun : public DemoRun {
  public:
    using Clock = std::chrono::system_clock;
    using Translate = std::function<quarn::TranslationResult(const std::vector<std::string>& texts,
                                                             const std::string& language)>;

    // A translation of the form into one language.
    struct Bilingual {
        std::string language{};
        quarn::TranslationRoute route = quarn::TranslationRoute::ai;
        ConsentTranslation::Parsed parsed{};
        double seconds = 0;
        // Every section came back.
        bool complete = false;
    };

    ConsentRun(const Scenario& scenario, ConsentConfig config, RunContext context);

    const ConsentConfig& config() const { return config_; }
    const std::optional<VelDocument>& document() const { return document_; }

    const quarn::Observable<std::string>& plain() const { return plain_; }
    const quarn::Observable<std::map<std::string, TranslatedSection>>& translated() const {
        return translated_;
    }
    const quarn::Observable<std::optional<std::string>>& translatedTitle() const { return translatedTitle_; }
    const quarn::Observable<std::optional<quarn::TranslationRoute>>& route() const { return route_; }
    const quarn::Observable<std::optional<quarn::Image>>& drawing() const { return drawing_; }
    const quarn::Observable<std::optional<quarn::Image>>& staffSignature() const { return staffSignature_; }
    const quarn::Observable<std::optional<quarn::Image>>& patientSignature() const {
        return patientSignature_;
    }
    // When each signature was made (its last stroke); none without the signature.
    const quarn::Observable<std::optional<Clock::time_point>>& staffSignedAt() const {
        return staffSignedAt_;
    }
    const quarn::Observable<std::optional<Clock::time_point>>& patientSignedAt() const {
        return patientSignedAt_;
    }
    // When the signed form was saved.
    const quarn::Observable<std::optional<Clock::time_point>>& signedAt() const { return signedAt_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& pdf() const { return pdf_; }
    const quarn::Observable<std::string>& target() const { return target_; }
    const quarn::Observable<std::optional<std::string>>& pendingTarget() const { return pendingTarget_; }
    const quarn::Observable<std::optional<std::string>>& retargetFailure() const { return retargetFailure_; }
    const quarn::Observable<bool>& saving() const { return saving_; }

    // Who signs the form.
    enum class Signer { staff, patient };

    // Written by the screen's pads; none clears. A drawing cleared before the form is saved clears both
    // signatures, and once the marking step ran undoes that step (and what builds on it, a signing step
    // waiting included) until the site is marked again. A signature is taken only while takesSignature says
    // so and stamped with the time it came.
    void setDrawing(std::optional<quarn::Image> image);
    void setStaffSignature(std::optional<quarn::Image> image) { sign(Signer::staff, std::move(image)); }
    void setPatientSignature(std::optional<quarn::Image> image) { sign(Signer::patient, std::move(image)); }
    // The form the signer signs is on the screen with its site marked: explained (the first step done), and
    // for the patient also translated (the second step done); never once the signed form is saved.
    bool takesSignature(Signer signer) const;
    // Why nobody may sign the explained form yet: no site is marked on the chart, or its mark was erased;
    // none while a mark is there, before the form is explained and once it is saved.
    std::optional<std::string> unmarked() const;

    // How texts are translated; the hub's main model unless a test puts another in its place.
    void setTranslate(Translate translate);

    bool isSealed() const;
    bool isRetargeting() const { return pendingTarget_.get().has_value(); }
    std::optional<std::string> visibleRetargetFailure() const;
    bool canRetarget() const;
    bool hasMultipleTargets() const;
    // What the signing column says of the run: "진행 중입니다" while work is under way, what a step waits
    // for while it waits for people; none otherwise (a wait is never said while nothing waits).
    std::optional<std::string> statusLine() const;
    // What the step that only people can take on (2: the mark on the chart, 3: both signatures) still
    // wants from them; none once it is there, and for the other steps.
    std::optional<std::string> awaitedAt(int step) const;
    // The mark or a signature still missing for the sign-off, the mark first; none once all are there.
    std::optional<std::string> missing() const;
    // The sign-off may start: nothing under way, the mark and both signatures there, no PDF yet and a step
    // left to run.
    bool canSave() const;
    bool isBusy() const override;

    // Shows the form in another language: refused when it cannot, for the language on show or without the
    // form; a translation kept from before is shown again without a call; otherwise translates as a launched
    // task. Before the translation step only the target changes. Returns the task when it started one.
    std::optional<quarn::Task<void>> retarget(const std::string& language);
    // Runs the steps not done, stopping after one that fails; nothing unless canSave.
    std::optional<quarn::Task<void>> savePDF();

    Bilingual translateDocument(const VelDocument& form, const std::string& language) const;
    void apply(const Bilingual& translation);

    // The signed form as PDF bytes: each signature with the time it was made, the footer dated when the
    // patient signed (`signedAt` without the patient's signature).
    std::string pdfBytes(Clock::time_point signedAt) const;
    // The dental chart the explanation is drawn over, rendered once per process.
    static const quarn::Image& chartImage();
    static constexpr double chartScale = 1.40625;
    // The steps that only people take on: the mark on the chart, then both signatures.
    static constexpr int markingStep = 2;
    static constexpr int signingStep = 3;

    void perform(int step) override;
    Verdict verify() const override;
    // The translation stands on the form itself; marking, signing and the PDF on every step before them.
    std::vector<int> buildsOn(int step) const override;

  private:
    const VelDocument& requireDocument() const;
    void summarize(const VelDocument& form);
    void translateStep(const VelDocument& form);
    void sign(Signer signer, std::optional<quarn::Image> image);
    void saveSigned(const VelDocument& form);
    void retargetTask(const VelDocument& form, const std::string& language);
    quarn::EngineLabel translationLabel(quarn::TranslationRoute route) const;

    ConsentConfig config_;
    RunContext context_;
    std::optional<VelDocument> document_;
    quarn::Observable<std::string> plain_;
    quarn::Observable<std::map<std::string, TranslatedSection>> translated_;
    quarn::Observable<std::optional<std::string>> translatedTitle_;
    quarn::Observable<std::optional<quarn::TranslationRoute>> route_;
    quarn::Observable<std::optional<quarn::Image>> drawing_;
    quarn::Observable<std::optional<quarn::Image>> staffSignature_;
    quarn::Observable<std::optional<quarn::Image>> patientSignature_;
    quarn::Observable<std::optional<Clock::time_point>> staffSignedAt_;
    quarn::Observable<std::optional<Clock::time_point>> patientSignedAt_;
    quarn::Observable<std::optional<Clock::time_point>> signedAt_;
    quarn::Observable<std::optional<std::filesystem::path>> pdf_;
    quarn::Observable<std::string> target_;
    quarn::Observable<std::optional<std::string>> pendingTarget_;
    quarn::Observable<std::optional<std::string>> retargetFailure_;
    quarn::Observable<bool> saving_;
    // The chart held a mark that was erased, and holds none since.
    std::atomic<bool> markErased_{false};

    mutable std::mutex mutex_;
    // Complete translations kept for a switch back, by language.
    std::map<std::string, Bilingual> seen_;
    Translate translate_;
};

} // namespace vel
