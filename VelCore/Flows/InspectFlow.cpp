/*
 * Takes a photo, has a language model describe it, read product details from it or check
 * protective gear in it, and saves the findings as Markdown. perform loads the picture, then
 * inspect sends it through analyze, then writeOutput builds the document from what the earlier
 * steps left in the observable fields. In the gear check, people are detected first and judged one
 * by one from close-ups, and those judgements steer the question about the whole site and correct
 * its verdict. Changing the photo empties the findings, so the steps must run again in order;
 * verify only reads the fields.
 */
#include "VelCore/Flows/InspectFlow.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/Preamble.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/NoteMarkdown.h"
#include "VelCore/Run/StreamGate.h"

namespace vel {

namespace {

// The first three values shape the crop around a detected person, the last two the JPEG that goes
// to the model. analyze and answerQuestion share the JPEG values, so a question is answered from
// the same rendering of the photo as the description.
constexpr double inspectMargin = 0.12;
constexpr double inspectHeadroom = 0.15;
constexpr int inspectMinimumSide = 384;
constexpr int inspectMaxSide = 1280;
constexpr double inspectQuality = 0.85;

const char* const siteMembers[] = {"people", "helmet_missing", "vest_missing", "verdict", "action"};

// The separator goes before each part but the first, so an empty list gives an empty string and a
// single part stands alone.
std::string inspectJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// The first `count` characters of `text`, every line break a space.
std::string inspectOneLine(const std::string& text, size_t count) {
    // Counting graphemes keeps a Korean syllable or an emoji whole at the cut. A "\r\n" pair is
    // one grapheme, so it becomes one space and counts as one character.
    std::string shown;
    const auto characters = graphemes(text);
    for (size_t index = 0; index < characters.size() && index < count; ++index)
        shown +=
            characters[index] == "\n" || characters[index] == "\r\n" ? std::string(" ") : characters[index];
    return shown;
}

// Reads 0 for an absent value, a missing member and a member that is no integer alike, so a caller
// cannot tell a counted zero from an unanswered one.
int64_t inspectInt(const std::optional<quarn::JSONValue>& value, std::string_view key) {
    if (!value) return 0;
    const auto member = (*value)[key];
    return member ? member->intValue().value_or(0) : 0;
}

// Gives an empty string when the value or the member is absent, which lets the summaries print a
// line even before there is a result.
std::string inspectText(const std::optional<quarn::JSONValue>& value, std::string_view key) {
    if (!value) return {};
    const auto member = (*value)[key];
    return member ? member->text() : std::string();
}

// The site record as the model fills it: its counts are numbers of people, whole numbers from 0.
quarn::OutputSchema siteSchema(const std::vector<quarn::FieldSpec>& fields) {
    // The schema is first built from the configured fields, then the three counts get a lower
    // bound of 0. A count that the configuration declares as something other than an integer keeps
    // its own schema, and one it leaves out is not added.
    const auto form = quarn::FieldSpec::outputSchema(fields, "Site", quarn::FieldSpec::BlankText::refused);
    auto properties = form.properties();
    for (auto& property : properties) {
        const bool count =
            property.name == "people" || property.name == "helmet_missing" || property.name == "vest_missing";
        if (count && property.schema.kind() == quarn::OutputSchema::Kind::integer)
            property.schema = quarn::OutputSchema::integer(0);
    }
    return quarn::OutputSchema::object(form.name(), std::move(properties));
}

// The label the detection is logged under: what ran here, under the id the screens know.
quarn::EngineLabel peopleDetector() {
    return {"apple.vision.people", "OpenCV 사람 찾기", "HOG", quarn::EngineLabel::Kind::vision};
}

} // namespace

// Head visibility must be tested first: with the head out of view the helmet flag says nothing,
// and reading it alone would report a missing hard hat.
std::string PersonCheck::helmetText() const {
    if (!headVisible) return "머리가 안 보여 판단 불가";
    return helmet ? "안전모 착용" : "안전모 미착용";
}

InspectRun::InspectRun(const Scenario& scenario, InspectConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      selected_(0, state().queue()), custom_(nullptr, state().queue()), image_(nullptr, state().queue()),
      people_({}, state().queue()), result_(std::nullopt, state().queue()),
      description_(std::string(), state().queue()), question_(std::string(), state().queue()),
      answer_(std::string(), state().queue()), answered_(std::nullopt, state().queue()),
      asked_(std::nullopt, state().queue()), outputs_({}, state().queue()), checked_({}, state().queue()) {
    // Runs after the fields are set up because the suggestions depend on the configuration, the
    // selection and the custom picture. With index 0 selected, the first sample's own questions
    // win over the general ones.
    const auto suggested = suggestedQuestions();
    question_.set(suggested.empty() ? std::string() : suggested.front());
}

// The lock covers only the exchange of the pointer. A question already under way holds its own
// shared copy from answerer(), so replacing the engine affects the next question, not the current
// one.
void InspectRun::setAnswerer(std::shared_ptr<const quarn::TextEngine> engine) {
    std::lock_guard lock(answererMutex_);
    answerer_ = std::move(engine);
}

std::shared_ptr<const quarn::TextEngine> InspectRun::answerer() const {
    std::lock_guard lock(answererMutex_);
    return answerer_;
}

// Choosing the same index again keeps the findings, as only a real change resets them. An index
// outside the sample list is stored as it is; selectedSample then reports no sample.
void InspectRun::setSelected(int64_t index) {
    if (selected_.setIfChanged(index)) photoChanged();
}

// The custom picture takes precedence over the selected sample, and a null one hands the choice
// back to that sample.
void InspectRun::setCustom(std::shared_ptr<const quarn::Image> image) {
    if (custom_.setIfChanged(std::move(image))) photoChanged();
}

// Leaves the present answer in place. Since `answered_` still names the older question,
// needsAnswer notices the difference and the new one is asked when the output is written.
void InspectRun::setQuestion(std::string text) {
    question_.setIfChanged(std::move(text));
}

// Drops what was derived from the former photo, including a question the user typed, and
// invalidates from step index 1, the inspection. The new picture is not loaded here: `image_`
// stays null until perform fetches it. The sweep's entries in `checked_` are kept.
void InspectRun::photoChanged() {
    const auto suggested = suggestedQuestions();
    question_.setIfChanged(suggested.empty() ? std::string() : suggested.front());
    image_.setIfChanged(nullptr);
    people_.set({});
    result_.setIfChanged(std::nullopt);
    description_.setIfChanged(std::string());
    answer_.setIfChanged(std::string());
    answered_.setIfChanged(std::nullopt);
    asked_.setIfChanged(std::nullopt);
    outputs_.setIfChanged({});
    state().invalidate(1);
}

// Replaces the three kinds of findings together, so an absent result or an empty description also
// clears the earlier one. The photo, the question and the answer are left alone.
void InspectRun::adopt(Findings findings) {
    people_.set(std::move(findings.people));
    result_.setIfChanged(std::move(findings.result));
    description_.setIfChanged(std::move(findings.description));
}

// The comparison is made on signed numbers before the cast, so -1 gives no sample instead of
// wrapping to a huge index. With no samples configured, even index 0 gives none.
std::optional<ImageSample> InspectRun::selectedSample() const {
    const int64_t index = selected_.get();
    if (index < 0 || index >= static_cast<int64_t>(config_.samples.size())) return std::nullopt;
    return config_.samples[static_cast<size_t>(index)];
}

// A custom picture gets the general questions, since a sample's questions are about that sample's
// content. A sample whose own list is present but empty suggests nothing; the general list is used
// only when it has no list at all.
std::vector<std::string> InspectRun::suggestedQuestions() const {
    const auto general = config_.questions.value_or(std::vector<std::string>{});
    if (custom_.get()) return general;
    const auto sample = selectedSample();
    if (sample && sample->questions) return *sample->questions;
    return general;
}

std::filesystem::path InspectRun::sampleURL(const ImageSample& sample) const {
    // An absolute name must be refused before the join below, because operator/ on paths drops the
    // left side when the right side is absolute. An empty name would yield the folder itself.
    const std::filesystem::path file(sample.file);
    // The name comes from the catalog: it must stay inside the images folder.
    bool inside = !file.empty() && file.is_relative() && !file.has_root_name();
    // Whole path components are compared, so "a..b.jpg" is accepted while "sub/../a.jpg" is
    // refused, even though it would end up inside the folder.
    for (const auto& part : file) {
        if (part == "..") inside = false;
    }
    if (!inside) throw quarn::QuarnError(std::string(noPhoto));
    const std::filesystem::path root = context_.catalog ? context_.catalog->root() : std::filesystem::path();
    return root / "images" / file;
}

// Throws when there is neither a custom picture nor a valid selection. A sample is read from disk
// on each call; callers keep the result in `image_`.
std::shared_ptr<const quarn::Image> InspectRun::loadPhoto() const {
    if (auto picture = custom_.get()) return picture;
    const auto sample = selectedSample();
    if (!sample) throw quarn::QuarnError(std::string(noPhoto));
    return std::make_shared<const quarn::Image>(quarn::OCREngine::loadImage(sampleURL(*sample)));
}

// The step count is tested first so that status 1 is only asked of a run that has such a step.
// Nothing may be running because the last step can itself write the answer that a question would
// be filling.
bool InspectRun::canAsk() const {
    return state().stepCount() >= 2 && state().statusOf(1).isDone() && !state().isRunning();
}

// The question is compared by its exact text, so any edit calls for a new answer. An answer that
// broke off while streaming also counts as needed, because `answered_` is set only after the whole
// text has arrived.
bool InspectRun::needsAnswer() const {
    const std::string asking = question_.get();
    if (asking.empty()) return false;
    const auto done = answered_.get();
    return answer_.get().empty() || !done || *done != asking;
}

// The people judged one by one outweigh the model's own count, which is used only when there are
// none. A hidden head is not counted as a missing hard hat: of three people, one bareheaded, one
// with the head hidden and one wearing a hat, the result is 1.
int64_t InspectRun::helmetMissing() const {
    const auto checks = people_.get();
    if (checks.empty()) return inspectInt(result_.get(), "helmet_missing");
    int64_t count = 0;
    for (const auto& person : checks)
        count += person.headVisible && !person.helmet ? 1 : 0;
    return count;
}

// Unlike the hard hat count, this one ignores head visibility: a person whose head is hidden still
// counts here when the vest is missing.
int64_t InspectRun::vestMissing() const {
    const auto checks = people_.get();
    if (checks.empty()) return inspectInt(result_.get(), "vest_missing");
    int64_t count = 0;
    for (const auto& person : checks)
        count += person.vest ? 0 : 1;
    return count;
}

int64_t InspectRun::unclearPeople() const {
    int64_t count = 0;
    for (const auto& person : people_.get())
        count += person.headVisible ? 0 : 1;
    return count;
}

// With person 1 bareheaded, person 2's head hidden and all three people in vests, the line reads
// "사람 3 · 안전모 미착용 1 · 조끼 미착용 0 · 판단 불가 1 · 판정 부적합 (2번 머리가 안 보임)". The part about unclear people
// appears only when there are some.
std::string InspectRun::summary() const {
    std::string line = "사람 " + std::to_string(people_.get().size()) + " · 안전모 미착용 " +
                       std::to_string(helmetMissing()) + " · 조끼 미착용 " + std::to_string(vestMissing());
    if (const int64_t unclear = unclearPeople(); unclear > 0)
        line += " · 판단 불가 " + std::to_string(unclear);
    return line + " · 판정 " + inspectText(result_.get(), "verdict");
}

// Indexes start at 0 but the labels at 1, matching unclearLabels and the saved report. A hidden
// head ends the line before the vest is mentioned; sitePrompt still names a missing vest in its
// list of missing items.
std::string InspectRun::personLine(size_t index, const PersonCheck& person) {
    std::string line = "- " + std::to_string(index + 1) + "번: ";
    if (!person.headVisible) return line + "머리가 안 보여 판단 불가";
    return line + "안전모 " + (person.helmet ? "착용" : "미착용") + " · 조끼 " +
           (person.vest ? "착용" : "미착용");
}

std::string InspectRun::sitePrompt(const std::vector<PersonCheck>& people,
                                   const std::vector<quarn::FieldSpec>& fields) {
    // Without judged people the prompt holds only the task and the fields, and the model judges
    // the site by itself. Otherwise the judgements are spelled out, so that the model's counts and
    // advice follow them instead of a second look at the small figures.
    std::string prompt = "이 작업 현장 사진의 안전 상태를 점검하라.";
    if (!people.empty()) {
        std::vector<std::string> lines;
        std::vector<std::string> helmets;
        std::vector<std::string> vests;
        for (size_t index = 0; index < people.size(); ++index) {
            lines.push_back(personLine(index, people[index]));
            const std::string label = std::to_string(index + 1) + "번";
            // The same test as in helmetMissing, so the items named in the prompt agree with the
            // count in the summary.
            if (people[index].headVisible && !people[index].helmet) helmets.push_back(label);
            if (!people[index].vest) vests.push_back(label);
        }
        const std::string unclear = unclearLabels(people);
        prompt += "\n\n사람별 판정 — 한 명씩 확대해 확인한 결과다. 이 판정을 그대로 따른다:\n" +
                  inspectJoined(lines, "\n");
        prompt += "\npeople·helmet_missing·vest_missing은 위 판정대로 센다.";
        if (!unclear.empty())
            prompt += " 머리가 안 보여 판단하지 못한 사람: " + unclear +
                      ". 이 사람의 안전모는 확인되지 않았으므로 verdict는 적합이 아니다. action은 이 사람의 "
                      "안전모를 직접 확인하라고 한다.";
        // Claiming that nothing is missing is allowed only when every head was seen; with an
        // unclear person the text says merely that no missing item is confirmed. If person 1 lacks
        // a hard hat and person 2 a vest, the other branch writes "미착용 항목: 안전모(1번), 조끼(2번)".
        if (helmets.empty() && vests.empty()) {
            prompt += unclear.empty() ? " 미착용이 없다. action은 안전모나 조끼 착용을 지시하지 않는다."
                                      : " 확인된 미착용은 없다.";
        } else {
            std::vector<std::string> parts;
            if (!helmets.empty()) parts.push_back("안전모(" + inspectJoined(helmets, "·") + ")");
            if (!vests.empty()) parts.push_back("조끼(" + inspectJoined(vests, "·") + ")");
            prompt += " 미착용 항목: " + inspectJoined(parts, ", ") + ". action은 이 항목만 다룬다.";
            // Saying that all wear hard hats needs both an empty list and no hidden head. The vest
            // line needs only the empty list, because vests are judged whether or not the head is
            // visible.
            if (helmets.empty() && unclear.empty()) prompt += " 안전모는 전원 착용이므로 언급하지 않는다.";
            if (vests.empty()) prompt += " 조끼는 전원 착용이므로 언급하지 않는다.";
        }
    }
    return prompt + "\n항목:\n" + quarn::FieldSpec::promptLines(fields);
}

// Gives labels such as "2번·4번", or an empty string when every head is in view. Callers use the
// emptiness as the sign that nobody is unclear.
std::string InspectRun::unclearLabels(const std::vector<PersonCheck>& people) {
    std::vector<std::string> labels;
    for (size_t index = 0; index < people.size(); ++index) {
        if (!people[index].headVisible) labels.push_back(std::to_string(index + 1) + "번");
    }
    return inspectJoined(labels, "·");
}

std::optional<quarn::JSONValue> InspectRun::judged(std::optional<quarn::JSONValue> site,
                                                   const std::vector<PersonCheck>& people) {
    // Corrects the model's verdict where the individual checks contradict it. If the model said
    // "적합" about a single person in a vest whose head is hidden, the verdict becomes "판단 불가 (1번
    // 머리가 안 보임)".
    if (!site) return site;
    const std::string unclear = unclearLabels(people);
    // A hard hat missing from a head in view, or a vest missing from anyone, is known whatever else could
    // not be judged: the site is unfit.
    const bool violation = std::any_of(people.begin(), people.end(), [](const PersonCheck& person) {
        return (person.headVisible && !person.helmet) || !person.vest;
    });
    // With no violation and no unclear person the model's verdict stands, even an unfavourable
    // one, since it may rest on something the individual checks do not cover.
    if (!violation && unclear.empty()) return site;
    auto members = site->objectValue();
    if (!members) return site;
    const auto said = (*site)["verdict"];
    // Without a known violation, a model verdict of exactly "부적합" is kept; anything else turns
    // into "판단 불가", because a person who could not be judged rules out a fit site.
    const bool unfit = violation || (said && said->text() == "부적합");
    std::string verdict = unfit ? "부적합" : "판단 불가";
    // The reason is appended after " (", the mark at which checkSamples cuts the verdict before
    // comparing it. Changing one means changing the other.
    if (!unclear.empty()) verdict += " (" + unclear + " 머리가 안 보임)";
    (*members)["verdict"] = quarn::JSONValue(verdict);
    return quarn::JSONValue(std::move(*members));
}

PersonCheck InspectRun::personOf(const quarn::JSONValue& value, const quarn::NormalizedRect& box) {
    // A member that is missing or not a boolean takes the fallback. The fallbacks below lean
    // towards a violation: an answer with none of the flags becomes a visible head without hard
    // hat or vest.
    auto flag = [&value](std::string_view key, bool fallback) {
        const auto member = value[key];
        const auto read = member ? member->boolValue() : std::nullopt;
        return read.value_or(fallback);
    };
    PersonCheck person;
    person.id = quarn::SpeechText::randomUUID();
    person.box = box;
    person.headVisible = flag("head_visible", true);
    person.helmet = flag("helmet", false);
    person.vest = flag("vest", false);
    const auto note = value["note"];
    // A note is only said of a person when it says something.
    person.note = note && quarn::AnswerText::isWhole(note->text()) ? note->text() : std::string();
    return person;
}

quarn::OutputSchema InspectRun::personSchema() {
    using Property = quarn::OutputSchema::Property;
    // The property names must match the keys that personOf reads, since a renamed one would
    // silently fall back to its default there.
    return quarn::OutputSchema::object(
        "Person",
        // Optional, so that an answer that leaves it out keeps its default (visible), not false.
        {Property("head_visible", quarn::OutputSchema::boolean(), "이 사람의 머리가 사진에 보인다", true),
         Property("helmet", quarn::OutputSchema::boolean(),
                  "머리에 안전모(hard hat)를 쓰고 있다. 모자·캡은 안전모가 아니다. 손에 들고 있으면 false"),
         Property("vest", quarn::OutputSchema::boolean(),
                  "형광(주황·연두) 안전 조끼를 입고 있다. 어두운 일반 조끼·패딩 조끼는 안전 조끼가 아니다"),
         Property("note", quarn::OutputSchema::text(quarn::OutputSchema::Empty::allowed), "한 문장")});
}

void InspectRun::perform(int step) {
    switch (step) {
    case 0:
        // Loading comes first, so if it throws, the earlier findings are still in place.
        image_.set(loadPhoto());
        people_.set({});
        result_.setIfChanged(std::nullopt);
        description_.setIfChanged(std::string());
        answer_.setIfChanged(std::string());
        answered_.setIfChanged(std::nullopt);
        outputs_.setIfChanged({});
        return;
    case 1:
        // The sweep over the samples replaces the single inspection only at the fast pace, in the
        // gear check and without a custom picture. It loads each picture itself, so `image_` need
        // not be filled beforehand.
        if (context_.pace == Pace::fast && !custom_.get() && config_.mode == InspectConfig::Mode::ppe) {
            checkSamples();
            return;
        }
        // After a photo change `image_` is null, and this step may then be the first to run.
        if (!image_.get()) image_.set(loadPhoto());
        inspect();
        return;
    case 2:
        writeOutput();
        return;
    default:
        return;
    }
}

void InspectRun::inspect() {
    const auto photo = image_.get();
    if (!photo) throw quarn::QuarnError("살펴볼 사진이 없다");
    // What an earlier photo or attempt left is never shown or saved as this one's result.
    result_.setIfChanged(std::nullopt);
    switch (config_.mode) {
    case InspectConfig::Mode::describe: {
        description_.setIfChanged(std::string());
        // Without a schema the returned value is empty and the text is the finding; the product
        // case below is the reverse.
        auto [value, text] = analyze(*photo, std::string(describePrompt), std::nullopt);
        description_.setIfChanged(std::move(text));
        return;
    }
    case InspectConfig::Mode::product: {
        const std::string prompt =
            "이 상품 사진을 보고 항목을 채워라.\n" + quarn::FieldSpec::promptLines(config_.fields);
        auto [value, text] = analyze(
            *photo, prompt,
            quarn::FieldSpec::outputSchema(config_.fields, "Product", quarn::FieldSpec::BlankText::refused));
        result_.setIfChanged(std::move(value));
        return;
    }
    case InspectConfig::Mode::ppe:
        inspectSite(*photo);
        return;
    }
}

void InspectRun::inspectSite(const quarn::Image& photo) {
    const auto started = std::chrono::steady_clock::now();
    // Only the detection is timed, and it is logged separately from the model calls that follow.
    // The logged number is of people found, which can exceed the number checked below.
    const auto found = quarn::OCREngine::detectPeople(photo);
    quarn::Usage usage;
    usage.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state().record(peopleDetector(), "사람 " + std::to_string(found.size()) + "명 찾기", usage);
    people_.set({});
    result_.setIfChanged(std::nullopt);
    const std::string personPrompt = "사진 가운데 있는 사람 한 명의 보호구 착용을 판단하라. 항목:\n- "
                                     "head_visible: 머리가 보이는가\n- helmet: 머리에 쓴 "
                                     "안전모(모자·캡은 아님, 손에 든 것은 아님)\n- vest: 형광(주황·연두) "
                                     "안전 조끼(어두운 일반 조끼·패딩 조끼는 "
                                     "아님)\n- note: 한 문장";
    // People beyond maxPeople are not examined, which bounds the model calls to one per person
    // plus one for the site.
    for (size_t index = 0; index < found.size() && index < static_cast<size_t>(maxPeople); ++index) {
        const auto closeUp =
            quarn::OCREngine::crop(photo, found[index], inspectMargin, inspectHeadroom, inspectMinimumSide);
        // A skipped person leaves no gap in the numbering, since labels count the entries of
        // `people_`. If the second of three crops fails, the third person detected is shown as
        // "2번".
        if (!closeUp) continue;
        auto [value, text] = analyze(*closeUp, personPrompt, personSchema());
        // When the model gives no value, an empty one is passed on and personOf's fallbacks
        // decide.
        const PersonCheck person = personOf(value.value_or(quarn::JSONValue()), found[index]);
        // Each person is published as soon as they are judged, so observers see the list grow
        // during the inspection.
        people_.update([&person](std::vector<PersonCheck>& people) { people.push_back(person); });
    }
    // The site question has to wait for all the close-ups, because the prompt quotes their results
    // and judged holds the answer against the same list.
    const std::string prompt = sitePrompt(people_.get(), config_.fields);
    auto [value, text] = analyze(photo, prompt, siteSchema(config_.fields));
    result_.setIfChanged(judged(std::move(value), people_.get()));
}

void InspectRun::checkSamples() {
    if (config_.samples.empty()) return;
    // Every sweep reports on its own samples only.
    checked_.set({});
    // Each sample goes through the ordinary inspection and shares its fields, so afterwards they
    // hold the last sample's findings. An exception ends the sweep but keeps the entries made so
    // far, which verify recognises as incomplete.
    for (const auto& sample : config_.samples) {
        image_.set(std::make_shared<const quarn::Image>(quarn::OCREngine::loadImage(sampleURL(sample))));
        inspect();
        // A sample without an expectation passes once its inspection finishes.
        bool passed = true;
        if (sample.expect) {
            const auto expected = (*sample.expect)["helmetMissing"];
            const bool missing = expected && expected->intValue().value_or(0) > 0;
            // The verdict itself must be the expected one: "판단 불가" is neither "적합" nor "부적합".
            const std::string verdict = inspectText(result_.get(), "verdict");
            // Cuts off the reason that judged adds: "부적합 (2번 머리가 안 보임)" becomes "부적합". Without "
            // (" the search gives npos and the whole verdict is kept. The view points into
            // `verdict`, which must outlive it.
            const std::string_view word = std::string_view(verdict).substr(0, verdict.find(" ("));
            // Only whether hard hats are missing is compared, not how many: with 2 expected and 1
            // found, this part still holds. The verdict word must agree as well.
            passed = missing == (helmetMissing() >= 1) && word == (missing ? "부적합" : "적합");
        }
        // The summary is taken now because the next sample overwrites the fields it reads.
        CheckedSample entry{sample.title, passed, summary()};
        checked_.update([&entry](std::vector<CheckedSample>& checked) { checked.push_back(entry); });
    }
}

// With a schema the pair holds the structured value and an empty text; without one it holds no
// value and the full text, which is also streamed into `description_`. Either way the call is
// recorded only after the engine has returned, so a failed one leaves no record here.
std::pair<std::optional<quarn::JSONValue>, std::string>
InspectRun::analyze(const quarn::Image& picture, const std::string& prompt,
                    const std::optional<quarn::OutputSchema>& schema) {
    const auto jpeg = quarn::OCREngine::jpegData(picture, inspectMaxSide, inspectQuality);
    if (!jpeg) throw quarn::QuarnError("사진을 줄이지 못했다");
    const quarn::TextRequest request =
        quarn::TextRequest::fromPrompt(config_.instructions, prompt, {*jpeg}, 0.1, std::nullopt);
    if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
    const auto engine = context_.hub->engine(EngineRole::main, request);
    if (schema) {
        auto [value, usage] = engine->generate(request, *schema);
        state().record(engine->label(), "사진 분석", usage);
        return {std::move(value), std::string()};
    }
    // Pieces reach `description` on the main queue while the run lives; none lands after the final text.
    auto gate = std::make_shared<StreamGate>();
    // Queued pieces hold the run weakly, so they neither keep it alive nor touch it once it is
    // gone. Each piece carries the text so far and replaces the field, so a piece skipped does no
    // harm.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    quarn::MainQueue& queue = state().queue();
    auto [text, usage] = engine->respond(request, [weak, gate, &queue](const std::string& soFar) {
        queue.post([weak, gate, soFar] {
            gate->pass([&] {
                if (auto run = std::static_pointer_cast<InspectRun>(weak.lock()))
                    run->description_.setIfChanged(soFar);
            });
        });
    });
    // The final text is set through the gate so that pieces still waiting in the queue cannot
    // overwrite it. The init-capture gives the lambda a real variable, as structured bindings
    // cannot be captured directly before C++20.
    gate->close([this, &text = text] { description_.setIfChanged(text); });
    state().record(engine->label(), "사진 설명", usage);
    return {std::nullopt, std::move(text)};
}

// Does nothing without a photo or a question. The question is copied at the start, because the
// user may edit the field while the engine is still answering.
void InspectRun::answerQuestion() {
    const std::string asking = question_.get();
    const auto photo = image_.get();
    if (!photo || asking.empty()) return;
    asked_.setIfChanged(asking);
    // The answer that was there goes, and with it the word that it was whole: `answered` names only the
    // question whose whole answer `answer` holds.
    answer_.setIfChanged(std::string());
    answered_.setIfChanged(std::nullopt);
    const auto jpeg = quarn::OCREngine::jpegData(*photo, inspectMaxSide, inspectQuality);
    // Ends without an answer instead of throwing as analyze does; `answered_` stays empty, so
    // needsAnswer still holds.
    if (!jpeg) return;
    quarn::TextRequest request =
        quarn::TextRequest::fromPrompt(std::string(answerSystem), asking, {*jpeg}, 0.2, std::nullopt);
    // A question about the photo: a count alone ("3") answers it.
    request.asked = quarn::AnswerText::Asked::answer;
    // An engine handed in through setAnswerer takes precedence, and the hub is needed only when
    // there is none.
    auto engine = answerer();
    if (!engine) {
        if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
        engine = context_.hub->engine(EngineRole::main, request);
    }
    auto gate = std::make_shared<StreamGate>();
    std::weak_ptr<DemoRun> weak = weak_from_this();
    quarn::MainQueue& queue = state().queue();
    auto [text, usage] = engine->respond(request, [weak, gate, &queue](const std::string& soFar) {
        queue.post([weak, gate, soFar] {
            gate->pass([&] {
                if (auto run = std::static_pointer_cast<InspectRun>(weak.lock()))
                    run->answer_.setIfChanged(soFar);
            });
        });
    });
    gate->close([this, &text = text] { answer_.setIfChanged(text); });
    // Set only once the whole answer is in place, and to the copied question rather than the
    // current one. If the engine throws, this line is never reached.
    answered_.setIfChanged(asking);
    state().record(engine->label(), "사진에 질문", usage);
}

void InspectRun::writeOutput() {
    switch (config_.mode) {
    case InspectConfig::Mode::describe: {
        // A description that was never written is not saved as one.
        if (!quarn::AnswerText::isWhole(description_.get()))
            throw quarn::QuarnError("저장할 사진 설명이 없다 — 먼저 사진을 설명하세요");
        // An answer already given to the current question is reused, so saving again does not call
        // the model a second time.
        if (needsAnswer()) answerQuestion();
        const auto done = answered_.get();
        // The heading names the question that was really answered, which can differ from an edited
        // one. The current question serves only when no answer was completed.
        const std::string text = "# 사진 설명\n\n" + markdownContent(description_.get()) + "\n\n## " +
                                 markdownCell(done.value_or(question_.get())) + "\n\n" +
                                 markdownContent(answer_.get());
        state().save(text, "사진-설명.md");
        return;
    }
    case InspectConfig::Mode::product: {
        const auto value = result_.get();
        if (!value) throw quarn::QuarnError("홍보 글을 쓸 상품 정보가 없다 — 먼저 사진을 읽으세요");
        // The same listing goes into each prompt and into the saved document, so the texts and the
        // file rest on the same product details.
        const std::string form = markdown(*value, config_.fields);
        const auto outputs = config_.outputs.value_or(std::vector<ComposeOutput>{});
        // The texts are written one after the other and stored under their ids. The ids must
        // differ, or a later text replaces the earlier one and appears in both sections.
        for (const auto& output : outputs) {
            const std::string system =
                "너는 동네 카페 사장님의 홍보 담당이다. 과장하지 않고 따뜻하게 쓴다. 한국어." +
                std::string(quarn::Preamble::bodyOnly);
            const std::string prompt =
                "상품 정보:\n" + form + "\n\n작성할 것: " + output.title + "\n" + output.instructions;
            const quarn::TextRequest request =
                quarn::TextRequest::fromPrompt(system, prompt, {}, 0.2, std::nullopt);
            if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
            const auto engine = context_.hub->engine(EngineRole::main, request);
            auto gate = std::make_shared<StreamGate>();
            std::weak_ptr<DemoRun> weak = weak_from_this();
            quarn::MainQueue& queue = state().queue();
            // Copied because queued pieces may run after this pass of the loop has ended.
            const std::string id = output.id;
            auto [text, usage] = engine->respond(request, [weak, gate, &queue, id](const std::string& soFar) {
                queue.post([weak, gate, soFar, id] {
                    gate->pass([&] {
                        if (auto run = std::static_pointer_cast<InspectRun>(weak.lock()))
                            run->outputs_.update(
                                [&](std::map<std::string, std::string>& texts) { texts[id] = soFar; });
                    });
                });
            });
            // Streamed pieces may still show an introductory phrase; the stripped text replaces
            // them when the gate closes, and that is what gets saved.
            const std::string stripped = quarn::Preamble::strip(text);
            gate->close([&] {
                outputs_.update([&](std::map<std::string, std::string>& texts) { texts[id] = stripped; });
            });
            state().record(engine->label(), output.title, usage);
        }
        const auto written = outputs_.get();
        std::vector<std::string> sections;
        for (const auto& output : outputs) {
            // An output without a stored text keeps its heading with an empty body, so the
            // document's sections follow the configuration.
            const auto found = written.find(output.id);
            sections.push_back("## " + output.title + "\n\n" +
                               (found == written.end() ? std::string() : markdownContent(found->second)));
        }
        const auto name = (*value)["name"];
        const std::string text = "# " + (name ? markdownCell(name->text()) : std::string("상품")) + "\n\n" +
                                 form + "\n\n" + inspectJoined(sections, "\n\n");
        state().save(text, "홍보-글.md");
        return;
    }
    case InspectConfig::Mode::ppe: {
        std::string text = "# 보호구 점검\n\n" + summary() + "\n\n";
        const auto checks = people_.get();
        for (size_t index = 0; index < checks.size(); ++index) {
            const auto& person = checks[index];
            // The vest is stated here even when the head is hidden, unlike in personLine, and the
            // note follows it.
            text += "- " + std::to_string(index + 1) + "번: " + person.helmetText() + " · 조끼 " +
                    (person.vest ? "착용" : "미착용") + " — " + markdownCell(person.note) + "\n";
        }
        if (const auto value = result_.get()) text += "\n" + markdown(*value, config_.fields) + "\n";
        // The section on the samples appears only when a sweep has left entries; a single
        // inspection adds none.
        const auto entries = checked_.get();
        if (!entries.empty()) {
            std::vector<std::string> lines;
            for (const auto& entry : entries)
                lines.push_back(std::string("- ") + (entry.passed ? "✓" : "✗") + " " + entry.title + ": " +
                                entry.verdict);
            text += "\n## 샘플 전체\n\n" + inspectJoined(lines, "\n") + "\n";
        }
        state().save(text, "보호구-점검.md");
        return;
    }
    }
}

Verdict InspectRun::verify() const {
    Verdict verdict;
    switch (config_.mode) {
    case InspectConfig::Mode::describe: {
        const std::string text = description_.get();
        // Counted in graphemes: 30 characters fail and 31 pass. The answer is shown in the second
        // line but does not affect the result.
        verdict.passed = graphemes(text).size() > 30;
        verdict.lines.push_back(inspectOneLine(text, 160));
        verdict.lines.push_back("Q " + question_.get() + " → " + inspectOneLine(answer_.get(), 80));
        return verdict;
    }
    case InspectConfig::Mode::product: {
        const auto value = result_.get();
        const auto written = outputs_.get();
        // Passing needs the product details and a non-empty text for each configured output. With
        // no outputs configured, the details alone decide.
        verdict.passed = value.has_value();
        verdict.lines.push_back("상품: " + inspectText(value, "name"));
        for (const auto& output : config_.outputs.value_or(std::vector<ComposeOutput>{})) {
            const auto found = written.find(output.id);
            const std::string text = found == written.end() ? std::string() : found->second;
            if (text.empty()) verdict.passed = false;
            verdict.lines.push_back(output.title + ": " + inspectOneLine(text, 70));
        }
        return verdict;
    }
    case InspectConfig::Mode::ppe: {
        const auto entries = checked_.get();
        size_t ok = 0;
        for (const auto& entry : entries)
            ok += entry.passed ? 1 : 0;
        // A sweep that stopped partway checked only some samples: that is no pass.
        const size_t expected = config_.samples.size();
        // An empty list never passes, so inspecting a single photo without a sweep is no pass.
        // With 4 samples and 3 entries, all correct, the result is still a failure, and the line
        // "샘플 4장 중 3장만 확인함" says why.
        verdict.passed = !entries.empty() && entries.size() == expected && ok == entries.size();
        verdict.lines.push_back("샘플 " + std::to_string(entries.size()) + "장 중 기대 판정과 같음 " +
                                std::to_string(ok) + "장");
        if (!entries.empty() && entries.size() < expected)
            verdict.lines.push_back("샘플 " + std::to_string(expected) + "장 중 " +
                                    std::to_string(entries.size()) + "장만 확인함");
        for (const auto& entry : entries)
            verdict.lines.push_back(std::string(entry.passed ? "✓" : "✗") + " " + entry.title + ": " +
                                    entry.verdict);
        return verdict;
    }
    }
    return verdict;
}

} // namespace vel
