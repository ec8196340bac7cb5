/*
 * Carries a consent form through five steps: a streamed plain-words summary, a translation, a mark
 * on the tooth chart, two signatures and a PDF. perform picks the step, while the mark and the
 * signatures arrive from outside through setDrawing and sign, and awaitedAt tells the waiting
 * steps whether they are there. A language switch uses the same translateDocument and apply as the
 * translation step, but on a task of its own. Progress lives in observables that share the run
 * state's queue; mutex_ guards just the translate function and the kept translations. saveSigned
 * gathers those observables into the file, so it has to come last.
 */
#include "VelCore/Flows/ConsentFlow.h"

#include <utility>

#include "QuarnAI/Engines/Preamble.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Drawing/ToothDiagram.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/RunState.h"

namespace vel {

namespace {

constexpr double consentTextSize = 10.5;
constexpr double consentKoreanGray = 0.08;
constexpr double consentTranslatedGray = 0.2;
// Goes both into the height reserved for the signature block and into drawing it; the two must
// agree or the page break in pdfBytes misjudges the space.
constexpr double consentSignatureHeight = 70;

// The dash stands for no translation yet: route_ is empty until a translation has been put on
// show.
std::string consentRouteLabel(const std::optional<quarn::TranslationRoute>& route) {
    return route ? std::string(route->label()) : std::string("-");
}

} // namespace

// The base is built first, so state() is there to give each observable its queue. config_ is
// declared before target_ and therefore initialized before it: target_ reads the member, as the
// parameter has been moved from by then. A form without languages starts with an empty target.
ConsentRun::ConsentRun(const Scenario& scenario, ConsentConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      plain_(std::string(), state().queue()), translated_({}, state().queue()),
      translatedTitle_(std::nullopt, state().queue()), route_(std::nullopt, state().queue()),
      drawing_(std::nullopt, state().queue()), staffSignature_(std::nullopt, state().queue()),
      patientSignature_(std::nullopt, state().queue()), staffSignedAt_(std::nullopt, state().queue()),
      patientSignedAt_(std::nullopt, state().queue()), signedAt_(std::nullopt, state().queue()),
      pdf_(std::nullopt, state().queue()),
      target_(config_.languages().empty() ? std::string() : config_.languages()[0], state().queue()),
      pendingTarget_(std::nullopt, state().queue()), retargetFailure_(std::nullopt, state().queue()),
      saving_(false, state().queue()) {
    // Captures the hub and not the run, so a copy of the function can be called without the lock.
    // The engine is looked up on each call, following the plan as it stands then, and the local
    // variable holds it until the translation returns.
    translate_ = [hub = context_.hub](const std::vector<std::string>& texts, const std::string& language) {
        if (!hub) return quarn::Translator::translate(texts, language, nullptr);
        const auto engine = hub->localEngine(hub->plan().main);
        return quarn::Translator::translate(texts, language, engine.get());
    };
    if (!context_.catalog) return;
    try {
        document_ = context_.catalog->document(config_.document);
    } catch (const quarn::QuarnError&) {
        // The run still shows; every step then says the form is missing.
    }
}

// A translation under way keeps the copy it took in translateDocument; the new function serves the
// next one.
void ConsentRun::setTranslate(Translate translate) {
    std::lock_guard lock(mutex_);
    translate_ = std::move(translate);
}

// The patient's signature seals the form before any PDF exists, because the language signed in
// must not change afterwards. Erasing the mark of an unsaved form removes that signature and so
// opens the form again.
bool ConsentRun::isSealed() const {
    return pdf_.get().has_value() || patientSignature_.get().has_value();
}

// The failure is hidden and not cleared: it shows again if the form is unsealed before another
// switch or translation resets it.
std::optional<std::string> ConsentRun::visibleRetargetFailure() const {
    if (isSealed()) return std::nullopt;
    return retargetFailure_.get();
}

bool ConsentRun::canRetarget() const {
    if (isSealed() || saving_.get() || pendingTarget_.get()) return false;
    // A step waiting for the mark or the signatures leaves the language to the presenter.
    if (!state().isRunning() || state().awaited().get()) return true;
    // While a step is working, a switch is accepted during the first one alone, as the summary
    // does not use the target language. The translation step and the PDF read target_ and would
    // mix two languages if it changed under them.
    return state().current().get() == 0;
}

// A missing list and a list of one both mean there is nothing to switch to.
bool ConsentRun::hasMultipleTargets() const {
    return config_.targets && config_.targets->size() > 1;
}

// saving_ spans the whole sign-off, so the run also counts as busy in the gaps between its steps.
bool ConsentRun::isBusy() const {
    return DemoRun::isBusy() || saving_.get() || pendingTarget_.get().has_value();
}

// Clearing a chart that holds no mark falls through to the end and changes nothing, markErased_
// included.
void ConsentRun::setDrawing(std::optional<quarn::Image> image) {
    // A saved form stays as saved.
    if (!image && drawing_.get() && !pdf_.get()) {
        // The step that took the mark is done only while the mark is there. Undone before the mark goes: a
        // signing step that sees the mark gone finds itself stale and ends undone, never failed.
        if (state().stepCount() > markingStep) {
            // A running step counts as well as a done one, since it may already have seen the mark
            // that is about to go. In other states there is no result to undo.
            const auto marking = state().statusOf(markingStep).kind;
            if (marking == StepStatus::Kind::done || marking == StepStatus::Kind::running)
                state().invalidate(markingStep);
        }
        // Set before the drawing changes, so whoever reacts to the empty chart already gets the
        // "erased" wording from unmarked.
        markErased_ = true;
        drawing_.setIfChanged(std::nullopt);
        // What was signed showed a site that is gone: nobody has signed the form that shows none.
        sign(Signer::staff, std::nullopt);
        sign(Signer::patient, std::nullopt);
        return;
    }
    if (image) markErased_ = false;
    drawing_.setIfChanged(std::move(image));
}

// The step count is checked first because steps 0 and 1 are looked up below. With the site marked,
// step 0 done and step 1 still running, the staff member may sign and the patient may not. Neither
// signature requires the other, so they may come in either order.
bool ConsentRun::takesSignature(Signer signer) const {
    if (pdf_.get() || !drawing_.get() || state().stepCount() <= 1) return false;
    const bool explained = state().statusOf(0).isDone();
    if (signer == Signer::staff) return explained;
    return explained && state().statusOf(1).isDone();
}

std::optional<std::string> ConsentRun::unmarked() const {
    if (pdf_.get() || drawing_.get() || state().stepCount() <= 1 || !state().statusOf(0).isDone())
        return std::nullopt;
    if (markErased_) return "시술 부위 표시가 지워졌어요 — 치아 그림에 다시 표시해야 서명할 수 있어요";
    return "치아 그림에 시술 부위를 표시해야 서명할 수 있어요";
}

// Clearing passes the guard at any time; setDrawing relies on this when it drops both signatures.
void ConsentRun::sign(Signer signer, std::optional<quarn::Image> image) {
    // Ink before the form is on the screen is no signature of it.
    if (image && !takesSignature(signer)) return;
    auto& signature = signer == Signer::staff ? staffSignature_ : patientSignature_;
    auto& signedAt = signer == Signer::staff ? staffSignedAt_ : patientSignedAt_;
    // The time is written before the signature, so a reader who sees new ink finds a time with it.
    // It is renewed for each accepted image, even an equal one, and ends up as that of the last
    // stroke.
    signedAt.set(image ? std::optional(Clock::now()) : std::nullopt);
    signature.setIfChanged(std::move(image));
}

std::optional<std::string> ConsentRun::statusLine() const {
    // A step waiting for people is no work under way: the line says what they are to give, and only then.
    const auto awaited = state().awaited().get();
    // A run waiting for the patient's signature shows the waiting text, but shows progress instead
    // while a language switch is also under way.
    const bool working = state().isRunning() && !awaited;
    if (working || saving_.get() || pendingTarget_.get()) return "진행 중입니다";
    return awaited;
}

std::optional<std::string> ConsentRun::missing() const {
    for (int step : {markingStep, signingStep}) {
        if (auto wanted = awaitedAt(step)) return wanted;
    }
    return std::nullopt;
}

bool ConsentRun::canSave() const {
    return !isBusy() && !missing() && !pdf_.get() && state().nextStep().has_value();
}

// Looks at the fields afresh on each call, so it can serve as the condition of a wait and asks
// again for something that was erased. The staff signature is named before the patient's when both
// are missing.
std::optional<std::string> ConsentRun::awaitedAt(int step) const {
    if (step == markingStep && !drawing_.get()) return "시술 부위 표시를 기다립니다";
    if (step != signingStep) return std::nullopt;
    if (!staffSignature_.get()) return "직원 서명을 기다립니다";
    if (!patientSignature_.get()) return "환자 서명을 기다립니다";
    return std::nullopt;
}

// The first caller renders the chart; others arriving meanwhile wait for it, as a local static is
// initialized once. The reference stays valid until the process ends.
const quarn::Image& ConsentRun::chartImage() {
    // Never destroyed: the screen draws it on a worker, which may still be reading it at exit.
    static const auto& chart = *new quarn::Image(ToothDiagram::render(chartScale));
    return chart;
}

const VelDocument& ConsentRun::requireDocument() const {
    if (!document_) throw quarn::QuarnError("동의서가 없다");
    return *document_;
}

// translateDocument reads the form and not plain_, so a summary made again leaves the translation
// standing.
std::vector<int> ConsentRun::buildsOn(int step) const {
    if (step == 1) return {};
    return DemoRun::buildsOn(step);
}

void ConsentRun::perform(int step) {
    // Fetched before the step is chosen, so without a form even the marking and signing steps fail
    // at once instead of waiting for people.
    const VelDocument& form = requireDocument();
    switch (step) {
    case 0:
        summarize(form);
        break;
    case 1:
        translateStep(form);
        break;
    case markingStep:
        awaitPerson(
            context_.pace, [this] { return awaitedAt(markingStep); },
            "시술 부위는 사람이 치아 그림에 직접 표시해야 해요 — 데모 창에서 표시하세요");
        break;
    case signingStep:
        // Erasing the mark ends the wait: the signatures went with it, and the marking step comes first.
        awaitPerson(
            context_.pace, [this] { return awaitedAt(markingStep) ? std::nullopt : awaitedAt(signingStep); },
            "동의서는 직원과 환자가 화면에서 직접 서명해야 해요 — 데모 창에서 서명하세요");
        // Erased, the marking step was undone first and this step went stale: it ends undone, to be run again
        // over the next mark. Never signed over a form that shows no site.
        if (awaitedAt(markingStep) && !state().stale().get().contains(signingStep))
            throw quarn::QuarnError(
                "시술 부위 표시가 없어 서명을 받지 않았어요 — 치아 그림에 시술 부위를 표시하세요");
        break;
    case 4:
        saveSigned(form);
        break;
    default:
        break;
    }
}

void ConsentRun::summarize(const VelDocument& form) {
    // What an earlier attempt had streamed is no part of this one.
    plain_.setIfChanged(std::string());
    const std::string system = "너는 환자에게 설명하는 상냥한 치과 직원이다. 어려운 말을 쉬운 말로 바꾼다." +
                               std::string(quarn::Preamble::bodyOnly);
    const std::string prompt =
        "다음 동의서를 70세 어르신도 이해하게 4문장으로 쉽게 요약하라.\n\n" + form.fullText();
    const auto request = quarn::TextRequest::fromPrompt(system, prompt, {}, 0.3, std::nullopt);
    const auto engine = context_.hub->engine(EngineRole::fast, request);
    // The callback receives the whole text so far and replaces plain_; appending would repeat the
    // beginning.
    const auto [text, usage] =
        engine->respond(request, [this](const std::string& textSoFar) { plain_.setIfChanged(textSoFar); });
    // The streamed text may still carry an opening phrase. The stripped text replaces it, and that
    // is what pdfBytes and verify read.
    plain_.setIfChanged(quarn::Preamble::strip(text));
    state().record(engine->label(), "쉬운 말 요약", usage);
}

void ConsentRun::translateStep(const VelDocument& form) {
    retargetFailure_.setIfChanged(std::nullopt);
    // If translating throws, apply is not reached and the earlier translation stays on show.
    // Unlike a language switch, this step also shows an incomplete translation, which verify then
    // does not pass.
    apply(translateDocument(form, target_.get()));
}

// Changes no field of the run, so it can work on a switch while the current translation stays on
// the screen.
ConsentRun::Bilingual ConsentRun::translateDocument(const VelDocument& form,
                                                    const std::string& language) const {
    Translate translate;
    {
        // The function is copied under the lock and called outside it; a slow translation would
        // otherwise block setTranslate, apply and the lookup in retarget.
        std::lock_guard lock(mutex_);
        translate = translate_;
    }
    const auto inputs = ConsentTranslation::makeInputs(form);
    const quarn::TranslationResult titles = translate(inputs.titles, language);
    const quarn::TranslationResult texts = translate(inputs.texts, language);
    Bilingual translation;
    translation.language = language;
    // Counts as on-device only if both calls were: titles from the device with texts from the AI
    // route give the AI route.
    const bool onDevice =
        titles.route == quarn::TranslationRoute::device && texts.route == quarn::TranslationRoute::device;
    translation.route = onDevice ? quarn::TranslationRoute::device : quarn::TranslationRoute::ai;
    translation.parsed = ConsentTranslation::parse(form, {titles.texts, texts.texts});
    translation.seconds = titles.seconds + texts.seconds;
    // With 8 sections in the form and 7 parsed, the translation is incomplete.
    translation.complete = translation.parsed.sections.size() == form.sections.size();
    return translation;
}

quarn::EngineLabel ConsentRun::translationLabel(quarn::TranslationRoute route) const {
    if (route == quarn::TranslationRoute::device || !context_.hub) return quarn::EngineLabel::translation();
    return context_.hub->localEngine(context_.hub->plan().main)->label();
}

void ConsentRun::apply(const Bilingual& translation) {
    target_.setIfChanged(translation.language);
    route_.setIfChanged(translation.route);
    translated_.setIfChanged(translation.parsed.sections);
    translatedTitle_.setIfChanged(translation.parsed.title);
    // An incomplete translation is shown but not kept, so switching back to its language
    // translates again instead of repeating the gaps.
    if (translation.complete) {
        std::lock_guard lock(mutex_);
        seen_[translation.language] = translation;
    }
    state().record(translationLabel(translation.route),
                   quarn::Translator::languageName(translation.language) + " 병기 (" +
                       std::string(translation.route.label()) + ")",
                   quarn::Usage{.totalSeconds = translation.seconds});
}

// An empty result has several meanings: the switch was refused, a kept translation was shown, or
// just the target changed for the translation step to read later. A caller that needs to know must
// look at target().
std::optional<quarn::Task<void>> ConsentRun::retarget(const std::string& language) {
    if (!canRetarget()) return std::nullopt;
    if (language == target_.get()) return std::nullopt;
    if (!document_) return std::nullopt;
    retargetFailure_.setIfChanged(std::nullopt);
    if (state().stepCount() > 1 && state().statusOf(1).isDone()) {
        std::optional<Bilingual> kept;
        {
            // The kept translation is copied out, so the lock is free again before the observables
            // are set.
            std::lock_guard lock(mutex_);
            if (auto found = seen_.find(language); found != seen_.end()) kept = found->second;
        }
        if (kept) {
            target_.setIfChanged(kept->language);
            route_.setIfChanged(kept->route);
            translated_.setIfChanged(kept->parsed.sections);
            translatedTitle_.setIfChanged(kept->parsed.title);
            return std::nullopt;
        }
        // Set before the task is launched, so a second switch or a save is refused even if the
        // task has not started yet.
        pendingTarget_.setIfChanged(language);
        // The task holds the run itself and a copy of the form, so both outlive the caller.
        auto self = std::static_pointer_cast<ConsentRun>(shared_from_this());
        return launch([self, form = *document_, language] { self->retargetTask(form, language); });
    }
    target_.setIfChanged(language);
    return std::nullopt;
}

void ConsentRun::retargetTask(const VelDocument& form, const std::string& language) {
    try {
        const Bilingual translation = translateDocument(form, language);
        // Checked before anything is shown: a switch cancelled by now leaves the old translation
        // in place.
        quarn::CancelToken::current().throwIfCancelled();
        // Stricter than the translation step: a whole translation is already on show, and a
        // partial one must not replace it. With 7 of 8 sections back, the message names both
        // numbers.
        if (!translation.complete) {
            throw quarn::QuarnError("조항 " + std::to_string(form.sections.size()) + "개 중 " +
                                    std::to_string(translation.parsed.sections.size()) + "개만 번역됐습니다");
        }
        apply(translation);
    } catch (...) {
        // A cancelled switch ends without a message. Otherwise target_ still names the old
        // language if the error came before apply, and the message says that this one stays.
        if (!quarn::CancelToken::current().isCancelled()) {
            retargetFailure_.set(quarn::Translator::languageName(language) + " 번역을 받지 못해 " +
                                 quarn::Translator::languageName(target_.get()) + " 병기를 그대로 둡니다: " +
                                 quarn::QuarnError::describe(std::current_exception()));
        }
    }
    // Reached after success, failure and cancellation alike. saveSigned waits for this to clear,
    // and isBusy stays true until it does.
    pendingTarget_.setIfChanged(std::nullopt);
}

std::optional<quarn::Task<void>> ConsentRun::savePDF() {
    if (!canSave()) return std::nullopt;
    // Every step not done from the first: a form is never sealed before it was explained and translated.
    std::vector<int> steps;
    // The list is fixed before the launch. If the summary and the translation are done and the
    // mark and signatures were given without running their steps, it is 2, 3, 4.
    for (int step = 0; step < state().stepCount(); ++step) {
        if (!state().statusOf(step).isDone()) steps.push_back(step);
    }
    // Set before the launch, so a second call finds the run busy and returns nothing.
    saving_.set(true);
    auto self = std::static_pointer_cast<ConsentRun>(shared_from_this());
    return launch([self, steps] {
        // The destructor clears saving_ however the task's body ends, a thrown error included;
        // left set, it would block every later save and language switch.
        struct SavingEnds {
            ConsentRun& run;
            ~SavingEnds() { run.saving_.set(false); }
        } ends{*self};
        for (int step : steps) {
            self->run(step);
            // Later steps build on this one, so a step that did not end as done stops the rest.
            if (quarn::CancelToken::current().isCancelled() || !self->state().statusOf(step).isDone()) break;
        }
    });
}

void ConsentRun::saveSigned(const VelDocument& form) {
    // The explanation, the translation, the mark and the signatures are done: the step builds on them
    // (buildsOn). A form is never saved as signed without the marked site or both signatures.
    if (awaitedAt(markingStep))
        throw quarn::QuarnError(
            "시술 부위 표시가 없어 동의서를 저장하지 않았어요 — 치아 그림에 시술 부위를 표시하세요");
    if (awaitedAt(signingStep))
        throw quarn::QuarnError(
            "서명이 빠져 동의서를 저장하지 않았어요 — 직원과 환자가 모두 서명해야 합니다");
    // The form is signed in the language it shows: a switch under way ends first.
    while (isRetargeting())
        quarn::sleepFor(std::chrono::milliseconds(100));
    // Taken after the wait for a language switch, so the time is that of the save itself.
    const auto now = Clock::now();
    signedAt_.set(now);
    const std::string bytes = pdfBytes(now);
    const auto file = state().save(bytes, form.title + "-" + config_.patient + ".pdf");
    // Comes after the file has been saved, because a set pdf_ closes the form to new signatures,
    // language switches and another save.
    pdf_.set(file);
}

std::string ConsentRun::pdfBytes(Clock::time_point signedAt) const {
    const VelDocument& form = requireDocument();
    // The title and the target are each read once, so the heading and the sections use the same
    // values throughout.
    const auto translatedTitle = translatedTitle_.get();
    const std::string target = target_.get();
    // The consent was given when the patient signed.
    const auto given = patientSignedAt_.get().value_or(signedAt);
    PDFWriter writer(ConsentTranslation::bilingualTitle(form, translatedTitle),
                     ConsentTranslation::titleRuns(form.title, translatedTitle, target),
                     "가상 동의서 · 시연용 · " + AppPaths::formatDate("yyyy-MM-dd HH:mm", given) + " 서명");
    if (form.intro)
        writer.languageBlock(*form.intro, std::nullopt, std::nullopt, consentTextSize, consentKoreanGray);
    const std::string plain = plain_.get();
    // Without a summary its heading is left out too.
    if (!plain.empty()) {
        writer.heading("쉬운 말 요약", 2);
        writer.languageBlock(plain, std::nullopt, std::nullopt, consentTextSize, consentKoreanGray);
    }
    const auto translated = translated_.get();
    // Follows the form's sections and not the translated map, which keeps the form's order; a
    // section with no translation is printed alone.
    for (const auto& section : form.sections) {
        writer.heading(section.title.value_or(""), 2);
        writer.languageBlock(section.text, std::nullopt, std::nullopt, consentTextSize, consentKoreanGray);
        if (auto found = translated.find(section.id); found != translated.end()) {
            writer.languageBlock(found->second.text, found->second.title, target, consentTextSize,
                                 consentTranslatedGray);
        }
    }
    const auto drawing = drawing_.get();
    // The bare chart stands in when there is no mark. saveSigned refuses that case, so it concerns
    // direct callers.
    writer.explanationDrawing(drawing ? *drawing : chartImage());

    // Each signature with the time it was made.
    auto timeOf = [&](const std::optional<Clock::time_point>& made) {
        return made ? AppPaths::formatDate("yyyy-MM-dd HH:mm:ss", *made) : std::string("-");
    };
    const std::vector<PDFWriter::KeyValue> times{
        {"서명 일시 · 설명한 직원", timeOf(staffSignedAt_.get())},
        {"서명 일시 · 환자", timeOf(patientSignedAt_.get())},
    };
    const std::vector<SignatureItem> signatures{
        {"설명한 직원 서명 · " + config_.staff, staffSignature_.get()},
        {"환자 서명 · " + config_.patient, patientSignature_.get()},
    };
    // The signature block stays together: heading, times and both signatures on one page.
    const double needed = writer.headingHeight("서명", 2) + writer.keyValuesHeight(times) +
                          writer.signaturesHeight(signatures, consentSignatureHeight);
    // y grows down the page. If the limit were 780, a block of 180 starting at 650 would reach 830
    // and move to a new page. The heights above must be measured with the same level, rows and
    // signature height as the drawing calls below.
    if (writer.y + needed > PDFWriter::bottomLimit) writer.newPage();
    writer.heading("서명", 2);
    writer.keyValues(times);
    writer.imageRow(signatures, consentSignatureHeight);
    return writer.finish();
}

Verdict ConsentRun::verify() const {
    const std::string plain = plain_.get();
    const auto translated = translated_.get();
    const auto pdf = pdf_.get();
    Verdict verdict;
    // The document is tested before its sections are counted, so a missing form gives a failed
    // verdict. Signatures are not looked at here: pdf_ is set by saveSigned, which has checked
    // them. With 7 of 8 sections translated the verdict fails, and the second line shows the 7.
    verdict.passed = !plain.empty() && document_ && translated.size() == document_->sections.size() && pdf;
    verdict.lines = {
        "쉬운 말: " + oneLinePrefix(plain, 90),
        quarn::Translator::languageName(target_.get()) + " " + std::to_string(translated.size()) +
            "개 조항 [" + consentRouteLabel(route_.get()) + "]",
        "PDF: " + (pdf ? pdf->filename().string() : std::string("없음")),
    };
    return verdict;
}

} // namespace vel
