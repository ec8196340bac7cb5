/*
 * Holds the shipped catalog to what the program can use: names it knows, answers its forms and
 * rules accept, pictures and voices that are there. The suite's setup loads the catalog once into
 * a static pointer, and the tests read it through that pointer, often by way of a helper that
 * picks the scenarios whose configuration has a given type. Some tests leave the loaded data: they
 * redraw the pictures, run the people detector on them, measure the voice files, and at the end
 * publish, install and run the catalog through the command-line tool. Failure messages carry an id
 * or name, so the entry to edit can be found.
 */
#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Voice/VoiceKind.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/AnnounceFlow.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/WeeklyData.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

// The demonstration catalog the repository ships (catalog/), as scripts/run publishes and installs it.
namespace {

namespace fs = std::filesystem;

// Built from the build's source-directory macro, so the picture, voice and publishing tests read
// the very folder the suite loaded.
const fs::path catalogFolder = fs::path(QUARN_SOURCE_DIR) / "catalog";

// GoogleTest makes a new fixture object for each test, so the catalog is static to be loaded once.
// Tests share it and should only read it: a change made in one would show in those that run after
// it.
class CatalogContent : public ::testing::Test {
  protected:
    // Held on the heap so that its life ends in TearDownTestSuite and not during static
    // destruction at program exit.
    static void SetUpTestSuite() { catalog = new vel::Catalog(vel::Catalog::load(catalogFolder)); }
    static void TearDownTestSuite() {
        delete catalog;
        // Back to null, so a repeated run of the suite starts as the first did and nothing can
        // reach the deleted catalog.
        catalog = nullptr;
    }

    // Gives the configurations of one type in catalog order; a scenario whose configuration is of
    // another type yields null and is passed over. With no such scenario the result is empty and a
    // loop over it checks nothing, so a test that must not pass on nothing needs its own count or
    // emptiness check. The loop binds by reference so that the pointers do not lead into a copy
    // that dies at the end of each turn.
    template <typename Config> static std::vector<const Config*> configs() {
        std::vector<const Config*> found;
        for (const auto& scenario : catalog->scenarios) {
            if (const auto* config = scenario.config.get<Config>()) found.push_back(config);
        }
        return found;
    }

    static vel::Catalog* catalog;
};

vel::Catalog* CatalogContent::catalog = nullptr;

// Folds a list into one string so that comparing it with "" prints the whole list on failure, one
// entry a line. The newline follows each entry, so even a list holding a single blank entry
// differs from an empty list.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(CatalogContent, ValidatesWithoutAProblem) {
    EXPECT_EQ(joined(catalog->validate()), "");
    // The exact count has to be changed along with the catalog when a package is added or removed.
    EXPECT_EQ(catalog->packages.size(), 4u);
}

// A broadcast's second step asks a model only for foreign words written in Latin letters: the first preset
// (the one a fast run reads) holds some, and the note names that rewrite, not one of numbers.
TEST_F(CatalogContent, BroadcastPresetsHoldTheForeignWordsTheRewriteIsFor) {
    // Walks the scenarios themselves and not configs(), because the steps and the id are needed
    // beside the configuration.
    for (const auto& scenario : catalog->scenarios) {
        const auto* config = scenario.config.get<vel::AnnounceConfig>();
        if (!config || config->mode != vel::AnnounceConfig::Mode::broadcast) continue;
        SCOPED_TRACE(scenario.id);
        // An ASSERT, since front() on an empty list is undefined; the size check before steps[1]
        // is there for the same reason.
        ASSERT_FALSE(config->presets.empty());
        EXPECT_TRUE(vel::AnnounceRun::hasLatinLetters(config->presets.front().text));
        ASSERT_GE(scenario.steps.size(), 2u);
        // Index 1 is the second step. The phrase that must be absent is a time of day spelled out
        // in words, half past ten; the one that must be present means "Hangul pronunciation".
        EXPECT_EQ(scenario.steps[1].note.find("열 시 삼십 분"), std::string::npos) << scenario.steps[1].note;
        EXPECT_NE(scenario.steps[1].note.find("한글 발음"), std::string::npos) << scenario.steps[1].note;
    }
}

// The presenter's words say what the screen shows: the colour the differences are drawn in, what the
// review screen lists, a subtitle true with one model on the plan as with several.
TEST_F(CatalogContent, NotesAndSubtitlesSayWhatTheScreenShows) {
    struct Case {
        std::string scenario;
        // The step whose note is read, from 1; 0 reads the subtitle.
        size_t step;
        // Both are plain substrings: the text must contain the first and must not contain the
        // second.
        std::string says;
        std::string never;
    };
    // The first row reads the third step's note, which must say orange and not red. The last has
    // step 0, so the subtitle is read: it must speak of the model on this computer and not of
    // several models. Rewording these texts in the catalog means rewording the rows.
    const Case cases[] = {
        {"dental-insurance", 3, "주황색", "빨간"},
        {"sales-review", 2, "조항을 누르면 이유", "얼마나 찾았는지"},
        {"academy-compare", 0, "이 컴퓨터의 모델에게", "여러 모델"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.scenario);
        const auto scenario = catalog->scenario(each.scenario);
        ASSERT_TRUE(scenario);
        // Keeps steps[step - 1] in range: step 3 needs at least three steps and reads index 2.
        // Step 0 passes for a list of any length and never reaches the index, as the subtitle is
        // taken instead.
        ASSERT_LE(each.step, scenario->steps.size());
        const std::string& text = each.step == 0 ? scenario->subtitle : scenario->steps[each.step - 1].note;
        EXPECT_NE(text.find(each.says), std::string::npos) << text;
        EXPECT_EQ(text.find(each.never), std::string::npos) << text;
    }
}

// The crew's reason box starts empty: a reason written before the draft exists would be true of a draft the
// screen may not show.
TEST_F(CatalogContent, TheCrewsReasonBoxStartsEmpty) {
    // The streamed value is evaluated only when the expectation fails, which is just when there is
    // a reason to dereference.
    for (const auto* config : configs<vel::CrewConfig>())
        EXPECT_FALSE(config->rejectReason) << *config->rejectReason;
}

// Gathers the flow names in use and looks up each kind the enumeration lists, so a kind added
// there fails by name until the catalog has a scenario for it.
TEST_F(CatalogContent, EveryFlowKindHasAScenario) {
    std::set<std::string> flows;
    for (const auto& scenario : catalog->scenarios)
        flows.insert(std::string(scenario.flow.rawValue()));
    for (auto kind : vel::FlowKind::allCases())
        EXPECT_TRUE(flows.contains(std::string(kind.rawValue()))) << kind.rawValue();
}

// Fills the used names from the catalog and compares them with the expected ones as whole sets.
// That fails in both directions, for a mode no scenario uses and for a used mode missing from the
// list here; a mode used twice counts once.
TEST_F(CatalogContent, EveryModeOfTheFlowsWithModesIsUsed) {
    struct Case {
        std::string what;
        std::set<std::string> used;
        std::set<std::string> expected;
    };
    // The loops below fill these rows by position, from 0 for the calculators to 4 for the inspect
    // modes, so a new row goes at the end with a loop of its own.
    std::vector<Case> cases{
        {"calculators", {}, {"clinic", "shop", "academy", "attendance"}},
        {"templates", {}, {"insurance", "taxInvoice", "receipt"}},
        {"announce modes", {}, {"broadcast", "messenger"}},
        {"briefing modes", {}, {"schedule", "tbm"}},
        {"inspect modes", {}, {"describe", "ppe", "product"}},
    };
    for (const auto* config : configs<vel::ReportConfig>())
        cases[0].used.insert(std::string(vel::rawValue(config->calculator)));
    for (const auto* config : configs<vel::ReconcileConfig>())
        cases[1].used.insert(std::string(vel::rawValue(config->documentTemplate)));
    for (const auto* config : configs<vel::AnnounceConfig>())
        cases[2].used.insert(std::string(vel::rawValue(config->mode)));
    for (const auto* config : configs<vel::BriefingConfig>())
        cases[3].used.insert(std::string(vel::rawValue(config->mode)));
    for (const auto* config : configs<vel::InspectConfig>())
        cases[4].used.insert(std::string(vel::rawValue(config->mode)));
    for (const auto& test : cases)
        EXPECT_EQ(test.used, test.expected) << test.what;
}

TEST_F(CatalogContent, GeneratorsIconsAndColoursAreKnown) {
    const auto& generators = vel::SampleFactory::knownSets();
    for (const auto& set : catalog->sampleSets) {
        // The generator is optional; a set without one has no name to check.
        if (set.generator) {
            EXPECT_TRUE(generators.contains(*set.generator)) << set.id << ": " << *set.generator;
        }
    }
    // Pairs of owner and icon name, gathered from packages, roles, rooms and actions so that one
    // loop can check them and say whose icon is unknown.
    std::vector<std::pair<std::string, std::string>> icons;
    for (const auto& package : catalog->packages) {
        icons.emplace_back("package " + package.id, package.icon);
        EXPECT_TRUE(dravik::isTintName(package.color)) << package.id << ": " << package.color;
    }
    for (const auto* config : configs<vel::CrewConfig>()) {
        for (const auto& role : config->roles)
            icons.emplace_back("crew role " + role.id, role.icon);
    }
    for (const auto* config : configs<vel::AnnounceConfig>()) {
        // Rooms are optional, and an absent list is read as an empty one. The temporary that
        // value_or returns lives until the loop ends, so the reference to a room stays valid.
        for (const auto& room : config->rooms.value_or(std::vector<vel::AnnounceConfig::Room>{}))
            icons.emplace_back("room " + room.id, room.icon);
    }
    for (const auto* config : configs<vel::WritingConfig>()) {
        for (const auto& action : config->actions)
            icons.emplace_back("action " + action.title, action.icon);
    }
    for (const auto& [what, icon] : icons)
        EXPECT_TRUE(dravik::SymbolIcon::isKnown(icon)) << what << ": " << icon;
}

// The weekly report's facts are the generated work log, line for line, and its expected sections are the
// last status of each task in that log.
TEST_F(CatalogContent, TheWeeklyReportFactsAreTheGeneratedLog) {
    // The weekly report is recognised by having an output with a statusOf table, not by its id. If
    // several configurations had one, the last would be taken.
    const vel::ComposeConfig* weekly = nullptr;
    for (const auto* config : configs<vel::ComposeConfig>()) {
        for (const auto& output : config->outputs) {
            if (output.statusOf) weekly = config;
        }
    }
    ASSERT_NE(weekly, nullptr);
    std::vector<std::string> lines;
    std::map<std::string, std::string> lastStatus;
    for (const auto& log : vel::WeeklyData::sample().logs) {
        // A stream writes a floating-point 1.5 as "1.5" and 2.0 as "2"; std::to_string would pad
        // both with zeros and the lines would no longer equal the catalog's.
        std::ostringstream hours;
        hours << log.hours;
        std::string line = log.date + " " + log.member + " · " + log.task + " · " + log.status + " · " +
                           hours.str() + "시간";
        // The note and its separator are added only when there is a note, so a line without one
        // ends at the hours.
        if (!log.note.empty()) line += " · " + log.note;
        lines.push_back(line);
        // Assignment overwrites, so the later log wins: a task logged first as under way and then
        // as done is left as done. The key joins task and member, which keeps two people on the
        // same task apart. This relies on the logs being in order of time.
        lastStatus[log.task + "(" + log.member + ")"] = log.status;
    }
    // Compares order as well as content, so a fact moved to another place in the catalog fails
    // too.
    EXPECT_EQ(weekly->inputs, lines);
    for (const auto& output : weekly->outputs) {
        if (output.statusOf) {
            EXPECT_EQ(*output.statusOf, lastStatus) << output.id;
        }
    }
}

// Answer sheets name values the forms can hold: a call's purpose is one of the note's choices, a judged
// label one of its field's options.
TEST_F(CatalogContent, AnswerSheetsUseTheFormsChoices) {
    for (const auto* config : configs<vel::CallConfig>()) {
        // Stays empty when the form has no field named "purpose" or that field has no options, and
        // then the lookup fails for each call.
        std::vector<std::string> purposes;
        for (const auto& field : config->fields) {
            if (field.name == "purpose") purposes = field.options.value_or(std::vector<std::string>{});
        }
        for (const auto& call : config->calls) {
            const auto& script = catalog->script(call);
            ASSERT_TRUE(script.truth) << call;
            // The lookup gives a pointer, so a missing purpose is stopped here before text() is
            // read through it.
            const auto* purpose = script.truth->get("purpose");
            ASSERT_NE(purpose, nullptr) << call;
            EXPECT_NE(std::find(purposes.begin(), purposes.end(), purpose->text()), purposes.end()) << call;
        }
    }
    for (const auto* config : configs<vel::JudgeConfig>()) {
        auto set = catalog->sampleSet(config->sampleSet);
        ASSERT_TRUE(set && set->items);
        for (const auto& item : *set->items) {
            ASSERT_TRUE(item.truth) << item.id;
            for (const auto& field : config->fields) {
                // Only a field with a fixed list of options can be checked for membership.
                if (!field.options) continue;
                const auto* label = item.truth->get(field.name);
                ASSERT_NE(label, nullptr) << item.id << "." << field.name;
                EXPECT_NE(std::find(field.options->begin(), field.options->end(), label->text()),
                          field.options->end())
                    << item.id << "." << field.name;
            }
        }
    }
}

// Tells whether the pattern has a match spanning the entire text. If the pattern has a first group
// that took part in the match, that group's span is measured instead, which lets a rule look at
// the character before the value. With the plate rule, "12가3456" gives group 1 the span 0 to 7,
// the whole length, so true; with a word and a space in front the group starts later, so false. A
// pattern that does not compile counts as no match.
bool matchesWhole(const std::string& pattern, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), 0, status);
    if (U_FAILURE(status)) return false;
    // A named variable, because the matcher refers to the string it is reset to and does not copy
    // it; a temporary would be gone before find() runs.
    const auto subject = icu::UnicodeString::fromUTF8(text);
    matcher.reset(subject);
    while (matcher.find(status) && U_SUCCESS(status)) {
        // The group count is asked first, since start(1) on a pattern without groups puts an error
        // into status. A group that took no part in the match starts at -1, and then the whole
        // match, group 0, is used.
        int32_t group = matcher.groupCount() >= 1 && matcher.start(1, status) >= 0 ? 1 : 0;
        // The offsets and length() both count UTF-16 units, so a Hangul syllable is one on either
        // side of the comparison.
        if (matcher.start(group, status) == 0 && matcher.end(group, status) == subject.length()) return true;
    }
    return false;
}

// What the redaction documents call a number, a plate or an address is written so the redaction rules find
// it, and every answer is in the document's text.
TEST_F(CatalogContent, RedactionAnswersMatchThePersonalDataRules) {
    // Keyed by the category names the answers carry. The card rule, for one, wants four groups of
    // four digits joined by hyphens, so the same sixteen digits written without them fail.
    const std::map<std::string, std::string> rules{
        {"주민등록번호", R"(\d{6}-[1-4]\d{6})"},
        {"카드번호", R"(\d{4}-\d{4}-\d{4}-\d{4})"},
        {"전화번호", R"((?:01[016789]|02|0[3-6]\d)-\d{3,4}-\d{4})"},
        {"이메일", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"},
        {"계좌번호", R"(\d{3,6}-\d{2,6}-\d{2,8}(?:-\d{1,3})?)"},
        {"차량번호",
         R"((?:^|[^\d가-힣])(\d{2,3}[가나다라마거너더러머버서어저고노도로모보소오조구누두루무부수우주하허호배]\s?\d{4}(?!\d)))"},
    };
    // Counts the answers seen, so the test cannot pass because the loops found nothing; the check
    // at the end wants at least nine.
    size_t answers = 0;
    for (const auto* config : configs<vel::RedactConfig>()) {
        for (const auto& id : config->documents) {
            const auto& document = catalog->document(id);
            ASSERT_TRUE(document.truth && document.truth->arrayPtr()) << id;
            const std::string text = document.fullText();
            for (const auto& answer : *document.truth->arrayPtr()) {
                const std::string value = answer.get("text") ? answer.get("text")->text() : "";
                const std::string category = answer.get("category") ? answer.get("category")->text() : "";
                ++answers;
                EXPECT_NE(text.find(value), std::string::npos) << id << ": " << value;
                // A category without a rule here is held only to appearing in the document's text.
                if (auto rule = rules.find(category); rule != rules.end()) {
                    EXPECT_TRUE(matchesWhole(rule->second, value)) << id << ": " << category << " " << value;
                }
            }
        }
    }
    EXPECT_GT(answers, 8u);
}

TEST_F(CatalogContent, CorporaContractsAndConsentFormsAreComplete) {
    for (const auto& [id, corpus] : catalog->corpora) {
        EXPECT_GE(corpus.docs.size(), 8u) << id;
        EXPECT_LE(corpus.docs.size(), 15u) << id;
        // Integer division rounds down: 8 or 9 documents need at least 4 evaluation entries, 15
        // need 7.
        EXPECT_GE(corpus.evals.size(), corpus.docs.size() / 2) << id;
    }
    for (const auto* config : configs<vel::ReviewConfig>()) {
        const auto& contract = catalog->document(config->document);
        std::set<std::string> risks;
        for (const auto& section : contract.sections) {
            ASSERT_TRUE(section.truth && section.truth->get("risk")) << section.id;
            risks.insert(section.truth->get("risk")->text());
        }
        // Set equality asks each contract for all three levels, high, medium and low, and allows
        // no other word.
        EXPECT_EQ(risks, (std::set<std::string>{"높음", "중간", "낮음"})) << config->document;
    }
    EXPECT_FALSE(configs<vel::ConsentConfig>().empty());
}

// The pictures are drawn by scripts/catalog-images; drawing them again gives the committed bytes.
TEST_F(CatalogContent, ThePicturesAreWhatTheirGeneratorDraws) {
    // Draws into a temporary folder, so the committed pictures are only read.
    quarntest::TempDir dir;
    auto drawn = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "scripts" / "catalog-images",
                                       {(dir / "images").string()});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.standardError;
    // Opened in binary so that no byte is translated. A file that cannot be opened reads as an
    // empty string, so a picture drawn but not committed shows up as a difference.
    auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    size_t pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "images")) {
        if (!entry.is_regular_file()) continue;
        ++pictures;
        // The path relative to the drawn folder, not the bare file name, so pictures in subfolders
        // are compared with their own counterparts.
        auto name = entry.path().lexically_relative(dir / "images");
        EXPECT_EQ(bytes(entry.path()), bytes(catalogFolder / "images" / name)) << name;
    }
    size_t committed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(catalogFolder / "images"))
        committed += entry.is_regular_file() ? 1 : 0;
    // The loop above looks only at what was drawn. Equal counts add the other direction: a
    // committed picture the generator no longer draws makes this number larger.
    EXPECT_EQ(pictures, committed);
    EXPECT_GT(pictures, 0u);
}

// The site check judges the people the detector finds: every worker drawn on a site picture is found.
TEST_F(CatalogContent, ThePeopleDetectorFindsEveryWorkerOfTheSitePictures) {
    size_t pictures = 0;
    for (const auto* config : configs<vel::InspectConfig>()) {
        for (const auto& sample : config->samples) {
            // Both the expectations and their "people" entry are optional, and a sample lacking
            // either is skipped without being counted.
            const auto people = sample.expect ? (*sample.expect)["people"] : std::nullopt;
            if (!people) continue;
            ++pictures;
            const auto photo = quarn::OCREngine::loadImage(catalogFolder / "images" / sample.file);
            // The count must be exact, so a person detected where none is drawn fails as much as a
            // worker missed.
            EXPECT_EQ(static_cast<int64_t>(quarn::OCREngine::detectPeople(photo).size()), people->intValue())
                << sample.file;
        }
    }
    EXPECT_GE(pictures, 3u);
}

// The neural voice takes each speaker kind's reference from voices/<kind>.wav and its transcript.
TEST_F(CatalogContent, EveryVoiceKindHasAReferenceVoice) {
    for (auto kind : quarn::VoiceKind::allCases()) {
        const std::string name(kind.rawValue());
        auto seconds = quarn::AudioKit::duration(catalogFolder / "voices" / (name + ".wav"));
        // Stops before the dereference when no duration could be read, as for a missing recording.
        ASSERT_TRUE(seconds) << name;
        EXPECT_GT(*seconds, 1.5) << name;
        // Only the first line is read. A transcript that cannot be opened leaves the text empty,
        // so it fails the same check as one whose first line is blank.
        std::ifstream transcript(catalogFolder / "voices" / (name + ".txt"));
        std::string text;
        std::getline(transcript, text);
        EXPECT_FALSE(text.empty()) << name;
    }
}

// Every scenario runs headless from the catalog as scripts/run installs it (published, signed, installed
// through the store) and ends done or waiting for preparation; never with a catalog that fails to decode, and
// never as a flow without its run.
TEST_F(CatalogContent, EveryScenarioRunsFromTheInstalledCatalog) {
    quarntest::TempDir dir;
    const fs::path dravikctl = fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
    // Points the tool's home and configuration variables into the temporary folder, so what it
    // finds through them is not what the developer has there.
    const std::map<std::string, std::string> environment{{"QUARNCORE_HOME", (dir / "core").string()},
                                                         {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                         {"DRAVIK_HOME", ""}};
    // Each call is a process of its own. What one leaves for the next passes through files in the
    // temporary folder and the public key, which fixes the order: make the key, publish with it,
    // install from the published folder, then run.
    auto tool = [&](const std::vector<std::string>& arguments) {
        return quarntest::runProgram(dravikctl, arguments, environment);
    };
    auto made = tool({"catalog", "keygen", "--key", (dir / "signing.pem").string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    // The key is the first line of the output. Without a newline find() gives npos, and substr
    // then takes the whole output.
    const std::string publicKey = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    auto published = tool({"catalog", "publish", "--src", catalogFolder.string(), "--version", "content-test",
                           "--min-app", "0", "--track", "public", "--key", (dir / "signing.pem").string(),
                           "--out", (dir / "dist").string()});
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    auto installed = tool({"catalog", "install", "--dist", (dir / "dist").string(), "--data",
                           (dir / "data").string(), "--trust", publicKey});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError;

    // The ids and step counts come from the catalog loaded from the source folder, while the tool
    // runs the installed copy.
    for (const auto& scenario : catalog->scenarios) {
        auto result = tool({"run", "--data", (dir / "data").string(), "--scenario", scenario.id, "--pace",
                            "fast", "--all", "--trust", publicKey});
        const std::string& out = result.standardOutput;
        // Looks for the line of the last step, so a run that stopped short fails: three steps need
        // "step 3" followed by a tab. The tab keeps "step 1" from matching "step 10".
        EXPECT_NE(out.find("step " + std::to_string(scenario.steps.size()) + "\t"), std::string::npos)
            << scenario.id << "\n"
            << out << result.standardError;
        EXPECT_EQ(result.standardError.find("읽지 못했다"), std::string::npos)
            << scenario.id << result.standardError;
        // A clean exit needs no further look; any other has its output read for the first failed
        // step.
        if (result.exitCode == 0) continue;
        // The first failed step names a preparation still to do; later steps may fail for want of what it
        // would have made.
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("step ") || line.find("\tfailed: ") == std::string::npos) continue;
            // (Another test's model server on the default port, without the model pulled, says "먼저
            // 준비하세요" too.)
            EXPECT_TRUE(line.find("먼저 준비하세요") != std::string::npos ||
                        line.find("준비 현황에서 준비해 주세요") != std::string::npos ||
                        line.find("로컬 모델(Ollama)이 응답하지 않아요") != std::string::npos)
                << scenario.id << ": " << line;
            break;
        }
    }
}

} // namespace
