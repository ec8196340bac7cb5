#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Samples/RecordingRenderer.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScanSetBuilder.h"
#include "VelCore/Samples/WeeklyData.h"

namespace {

using nlohmann::json;
using samplestest::DataRoot;
using vel::SampleFactory;
using vel::SampleSet;

// Speaks nothing: writes a small file per script and reports a length of 1.5 s per turn.
class ScriptedRenderer : public vel::RecordingRenderer {
  public:
    Recording render(const vel::AudioScript& script, const std::filesystem::path& folder) override {
        // Noted before the possible failure, so the list counts attempts and not successes.
        rendered.push_back(script.id);
        const std::string file = vel::AppPaths::safeName(script.id) + ".m4a";
        quarntest::writeFile(folder / file, "audio of " + script.id);
        // Throws after the file is written, so a failing build leaves partial output behind that
        // the factory has to deal with.
        if (failAt && rendered.size() == *failAt) throw quarn::QuarnError("목소리 모델이 아직 없습니다");
        // Two turns report 3.0 seconds; the manifest checks rely on this figure.
        return {file, 1.5 * static_cast<double>(script.turns.size())};
    }
    std::optional<std::string> voiceEngineKey(const vel::Catalog&) const override { return engineKey; }

    std::vector<std::string> rendered;
    // Counts from 1 and is compared with the size of rendered, so a test that reuses the renderer
    // must clear that list first.
    std::optional<size_t> failAt;
    // Empty means no voice engine; the version test changes it to see which sets depend on it.
    std::optional<std::string> engineKey;
};

// Writes the generator and label into its single page, so a test can read from the file which
// arguments the factory passed.
class PageDrawer : public vel::ScanSetBuilder {
  public:
    std::vector<vel::SampleManifest::Item> build(const std::string& generator,
                                                 const std::optional<quarn::JSONValue>&,
                                                 const std::string& label,
                                                 const std::filesystem::path& folder) override {
        quarntest::writeFile(folder / "page-01.jpg", generator + label);
        // The two empty fields are the length and channel count, which only recordings have.
        return {{"page-01.jpg", "1쪽", "page-01.jpg", std::nullopt, std::nullopt}};
    }
};

vel::AudioScript scriptOf(std::string id, std::string title, vel::AudioScript::Layout layout, size_t turns) {
    vel::AudioScript script;
    script.id = std::move(id);
    script.title = std::move(title);
    script.layout = layout;
    // Every turn below is spoken by "a", so this one speaker keeps the script consistent.
    script.speakers["a"] = {};
    for (size_t turn = 0; turn < turns; ++turn)
        script.turns.push_back({"a", "말 " + std::to_string(turn), std::nullopt});
    return script;
}

// Without a generator argument the field stays empty, which differs from an empty name; the tests
// for unknown generators use both.
SampleSet setOf(std::string id, SampleSet::Kind kind, std::optional<std::string> generator = std::nullopt) {
    SampleSet set;
    set.id = std::move(id);
    set.kind = kind;
    set.title = "세트";
    set.generator = std::move(generator);
    return set;
}

struct Progress {
    std::vector<std::pair<std::string, double>> steps;
    SampleFactory::Progress callback() {
        // The lambda keeps a pointer to this object, so the Progress must stay alive and in place
        // for as long as the callback may run.
        return [this](const std::string& message, double fraction) { steps.emplace_back(message, fraction); };
    }
};

class SampleFactoryTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared: root must precede the catalog that uses
    // its folder, and the renderer and drawer must precede the factory that gets their addresses
    // and must outlive it.
    SampleFactoryTest() : catalog(root.folder.path() / "catalog"), factory(&renderer, &drawer) {
        // One id holds '/' and ':' to test file names, and "unlisted" belongs to no set, so
        // changing it must not touch a set's version.
        for (auto script : {scriptOf("call-1", "예약 전화", vel::AudioScript::Layout::stereo, 2),
                            scriptOf("call-2", "통증 문의", vel::AudioScript::Layout::mono, 1),
                            scriptOf("call/3:x", "보험 문의", vel::AudioScript::Layout::stereo, 3),
                            scriptOf("unlisted", "안 쓰는 통화", vel::AudioScript::Layout::mono, 1)})
            catalog.scripts[script.id] = script;
    }

    std::filesystem::path samples() const { return root.samples(); }

    DataRoot root;
    vel::Catalog catalog;
    ScriptedRenderer renderer;
    PageDrawer drawer;
    SampleFactory factory;
};

TEST_F(SampleFactoryTest, AJudgeSetHasOnlyItsManifestAndOneMessage) {
    Progress progress;
    factory.make(setOf("judge", SampleSet::Kind::judge), catalog, progress.callback());
    EXPECT_EQ(progress.steps, (std::vector<std::pair<std::string, double>>{{"완료", 1.0}}));
    const auto manifest = SampleFactory::manifest("judge");
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->items.empty());
    EXPECT_EQ(manifest->set, "judge");
    // Built from a fresh but equal set, so the stored version depends on the set's content and not
    // on the object.
    EXPECT_EQ(manifest->version, factory.version(setOf("judge", SampleSet::Kind::judge), catalog));
    const auto file = json::parse(quarntest::readFile(samples() / "judge" / "manifest.json"));
    EXPECT_EQ(file["items"], json::array());
    // The two entries are the set's folder and its manifest; a leftover work folder would raise
    // the count.
    EXPECT_EQ(samplestest::tree(samples()).size(), 2u);
}

TEST_F(SampleFactoryTest, RecordingSetsReportEachScriptAndDescribeItsRecording) {
    SampleSet set = setOf("calls", SampleSet::Kind::audio);
    set.scripts = {"call-1", "call-2", "call/3:x"};
    Progress progress;
    factory.make(set, catalog, progress.callback());
    // Each script is reported before it is rendered, with the share already done: with three
    // scripts 0, 1/3 and 2/3, then 1.0 at the end.
    EXPECT_EQ(progress.steps,
              (std::vector<std::pair<std::string, double>>{{"녹음 만들기: 예약 전화", 0.0},
                                                           {"녹음 만들기: 통증 문의", 1.0 / 3},
                                                           {"녹음 만들기: 보험 문의", 2.0 / 3},
                                                           {"완료", 1.0}}));
    EXPECT_EQ(renderer.rendered, (std::vector<std::string>{"call-1", "call-2", "call/3:x"}));
    const auto manifest = SampleFactory::manifest("calls");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->items.size(), 3u);
    // The last two values are 2 turns × 1.5 s = 3.0 and two channels for stereo; the mono script
    // below has one.
    EXPECT_EQ(manifest->items[0], (vel::SampleManifest::Item{"call-1", "예약 전화", "call-1.m4a", 3.0, 2}));
    EXPECT_EQ(manifest->items[1], (vel::SampleManifest::Item{"call-2", "통증 문의", "call-2.m4a", 1.5, 1}));
    // '/' and ':' become '-' in the file name, while the id passed to the renderer keeps them.
    EXPECT_EQ(manifest->items[2].file, "call-3-x.m4a");
    EXPECT_TRUE(std::filesystem::exists(samples() / "calls" / "call-3-x.m4a"));
}

TEST_F(SampleFactoryTest, RecordingSetsWithoutScriptsOnlyFinish) {
    // A list that is absent and a list that is empty must behave the same. The second round also
    // replaces the set made in the first.
    for (auto scripts :
         {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
        SampleSet set = setOf("quiet", SampleSet::Kind::audio);
        set.scripts = scripts;
        Progress progress;
        factory.make(set, catalog, progress.callback());
        EXPECT_EQ(progress.steps, (std::vector<std::pair<std::string, double>>{{"완료", 1.0}}));
        EXPECT_TRUE(SampleFactory::manifest("quiet")->items.empty());
    }
    EXPECT_TRUE(renderer.rendered.empty());
}

TEST_F(SampleFactoryTest, DataAndScanSetsReportOnceAndLeaveOutRecordingKeys) {
    Progress data;
    factory.make(setOf("a/b:c", SampleSet::Kind::dataset, "weekly"), catalog, data.callback());
    EXPECT_EQ(data.steps,
              (std::vector<std::pair<std::string, double>>{{"데이터 만들기", 0.1}, {"완료", 1.0}}));
    // The trailing "" matters: path comparison goes element by element, and a path ending in a
    // separator has an empty last element.
    EXPECT_EQ(SampleFactory::folder("a/b:c"), samples() / "a-b-c" / "");
    const std::string text = quarntest::readFile(samples() / "a-b-c" / "manifest.json");
    // Looks at the raw text because parsing would hide the escaped slash. The manifest keeps the
    // original id, though the folder is named a-b-c.
    EXPECT_NE(text.find(R"("set": "a\/b:c")"), std::string::npos) << text;
    const auto file = json::parse(text);
    // Comparing whole objects shows that the recording keys are left out, not written as null.
    EXPECT_EQ(file["items"], json::parse(R"([{"file":"weekly.json","id":"weekly","title":"weekly"}])"));
    EXPECT_EQ(file["version"].get<std::string>().size(), 16u);
    EXPECT_TRUE(file["madeAt"].get<std::string>().ends_with("Z"));
    // The flows read the file through the run core's loader.
    EXPECT_EQ(vel::loadSample<vel::WeeklyData>("a/b:c", "weekly.json"), vel::WeeklyData::sample());

    Progress scans;
    factory.make(setOf("scans", SampleSet::Kind::scans, "receipts"), catalog, scans.callback());
    EXPECT_EQ(scans.steps,
              (std::vector<std::pair<std::string, double>>{{"문서 그리기", 0.05}, {"완료", 1.0}}));
    // "receipts" is the generator and "scans" the set's id, so the drawer's label is the id and
    // not the title.
    EXPECT_EQ(quarntest::readFile(samples() / "scans" / "page-01.jpg"), "receiptsscans");
}

TEST_F(SampleFactoryTest, DataSetsBuiltTwiceGiveTheSameFiles) {
    const SampleSet set = setOf("clinic-2026", SampleSet::Kind::dataset, "clinic");
    factory.make(set, catalog, {});
    // Only the data file is compared, since the manifest also holds the time of the build.
    const std::string first = quarntest::readFile(samples() / "clinic-2026" / "clinic.json");
    factory.make(set, catalog, {});
    EXPECT_EQ(quarntest::readFile(samples() / "clinic-2026" / "clinic.json"), first);
    // No building or replaced folders stay behind.
    EXPECT_EQ(samplestest::tree(samples()).size(), 3u);
}

TEST_F(SampleFactoryTest, UnknownGeneratorsFailWithTheirNameAndKeepTheLastGoodSet) {
    factory.make(setOf("data", SampleSet::Kind::dataset, "weekly"), catalog, {});
    const auto before = samplestest::tree(samples());
    // Names must match exactly: a capital, a leading space, a file extension and an empty name are
    // all unknown.
    for (const char* name : {"Clinic", " clinic", "clinic.json", ""}) {
        Progress progress;
        try {
            factory.make(setOf("data", SampleSet::Kind::dataset, name), catalog, progress.callback());
            // Reached only when make does not throw, which would otherwise let the test pass
            // without checking the error.
            ADD_FAILURE() << name;
        } catch (const quarn::QuarnError& error) {
            EXPECT_EQ(error.message, std::string("모르는 데이터 생성기: ") + name);
            EXPECT_FALSE(error.isRefusal);
        }
        // The step is reported before the generator is looked up, so it shows even when the build
        // fails.
        EXPECT_EQ(progress.steps, (std::vector<std::pair<std::string, double>>{{"데이터 만들기", 0.1}}));
        EXPECT_EQ(samplestest::tree(samples()), before) << name;
    }
    // Has no generator at all, unlike the empty name in the loop.
    SampleSet unnamed = setOf("data", SampleSet::Kind::dataset);
    EXPECT_THROW(factory.make(unnamed, catalog, {}), quarn::QuarnError);
    EXPECT_EQ(samplestest::tree(samples()), before);
}

TEST_F(SampleFactoryTest, AFailingRecordingKeepsTheLastGoodSet) {
    SampleSet set = setOf("calls", SampleSet::Kind::audio);
    set.scripts = {"call-1", "call-2"};
    factory.make(set, catalog, {});
    const auto before = samplestest::tree(samples());

    // Without this the first build's two entries would remain, the next sizes would be 3 and 4,
    // and the failure at 2 would never happen.
    renderer.rendered.clear();
    renderer.failAt = 2;
    EXPECT_THROW(factory.make(set, catalog, {}), quarn::QuarnError);
    // The first recording succeeded and the second had written its file, yet neither shows up, so
    // the old set stays whole.
    EXPECT_EQ(samplestest::tree(samples()), before);

    // A script the catalog lacks stops the build before anything is rendered.
    renderer.rendered.clear();
    // "call-1" is valid and comes first, so an empty rendered list proves that the whole list is
    // checked before rendering starts.
    set.scripts = {"call-1", "missing"};
    try {
        factory.make(set, catalog, {});
        ADD_FAILURE();
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "스크립트 missing가 카탈로그에 없다");
    }
    EXPECT_TRUE(renderer.rendered.empty());
    EXPECT_EQ(samplestest::tree(samples()), before);
}

TEST_F(SampleFactoryTest, LeftoversOfAnInterruptedBuildAreClearedAtTheNextBuild) {
    // Imitates a build that stopped halfway. The ':' keeps the name apart from set folders, where
    // a ':' in the id becomes '-'.
    quarntest::writeFile(samples() / ".building:data" / "weekly.json", "half");
    quarntest::writeFile(samples() / ".building:other" / "x", "another set's, stopped as well");
    factory.make(setOf("data", SampleSet::Kind::dataset, "weekly"), catalog, {});
    EXPECT_FALSE(std::filesystem::exists(samples() / ".building:data"));
    // Builds take turns, so a leftover of any set is nobody's work any more.
    EXPECT_FALSE(std::filesystem::exists(samples() / ".building:other"));
    EXPECT_TRUE(SampleFactory::manifest("data"));

    // A set moved aside and not moved back is restored before it is replaced.
    std::filesystem::rename(samples() / "data", samples() / ".replaced:data");
    // The build has to fail here: a successful one would create the folder anew and hide whether
    // the old set was restored.
    EXPECT_THROW(factory.make(setOf("data", SampleSet::Kind::dataset, "nope"), catalog, {}),
                 quarn::QuarnError);
    EXPECT_TRUE(SampleFactory::manifest("data"));
    EXPECT_FALSE(std::filesystem::exists(samples() / ".replaced:data"));
}

TEST_F(SampleFactoryTest, HostileSetIDsChangeNothingOnDisk) {
    factory.make(setOf("kept", SampleSet::Kind::dataset, "weekly"), catalog, {});
    // A file beside the samples folder, with the snapshot taken one level up, so that an id like
    // ".." acting on the parent would be noticed.
    quarntest::writeFile(root.folder.path() / "state.json", "{}");
    const auto before = samplestest::tree(root.folder.path());
    // The explicit length keeps the zero byte inside the string; without it the text would end
    // after "a".
    const std::string ids[] = {"", ".", "..", "a\\b", "\\", std::string("a\0b", 3), std::string(1, '\0')};
    for (const auto& id : ids) {
        // The kinds take different paths through make, and the id must be refused in each, before
        // the first progress step.
        for (auto kind : {SampleSet::Kind::dataset, SampleSet::Kind::judge, SampleSet::Kind::audio}) {
            Progress progress;
            try {
                factory.make(setOf(id, kind, "weekly"), catalog, progress.callback());
                ADD_FAILURE() << id;
            } catch (const quarn::QuarnError& error) {
                EXPECT_TRUE(error.message.starts_with("샘플 세트 id를 폴더 이름으로 쓸 수 없다: "))
                    << error.message;
            }
            EXPECT_TRUE(progress.steps.empty());
        }
        EXPECT_FALSE(SampleFactory::acceptsSetID(id));
        EXPECT_FALSE(SampleFactory::manifest(id));
        EXPECT_EQ(samplestest::tree(root.folder.path()), before) << id;
    }
    // Only whole names "." and ".." are special. '/' and ':' are replaced, so "a/.." becomes the
    // single folder name "a-..".
    for (const char* id : {"...", "a/..", "../a", "/", ":", ".hidden"})
        EXPECT_TRUE(SampleFactory::acceptsSetID(id)) << id;
}

TEST_F(SampleFactoryTest, LinksInTheSamplesFolderAreReplacedNotFollowed) {
    const auto outside = root.folder.path() / "outside";
    quarntest::writeFile(outside / "precious", "keep");
    std::filesystem::create_directories(samples());
    // The set's own place is a link to a folder elsewhere. Replacing the set must remove the link
    // and leave its target alone.
    std::filesystem::create_directory_symlink(outside, samples() / "data");
    std::filesystem::create_directories(samples() / ".building:data");
    // Clearing the leftover folder deletes recursively, and that must remove this link without
    // going through it.
    std::filesystem::create_directory_symlink(outside, samples() / ".building:data" / "link");
    factory.make(setOf("data", SampleSet::Kind::dataset, "weekly"), catalog, {});
    EXPECT_EQ(samplestest::tree(outside), (std::map<std::string, std::string>{{"precious", "keep"}}));
    EXPECT_FALSE(std::filesystem::is_symlink(samples() / "data"));
    EXPECT_TRUE(SampleFactory::manifest("data"));
}

TEST_F(SampleFactoryTest, OddButAcceptedIDsStayInsideTheSamplesFolder) {
    for (const char* id : {"/", "../up", "a/..", "..:"}) {
        factory.make(setOf(id, SampleSet::Kind::judge), catalog, {});
        const auto folder = SampleFactory::folder(id);
        // The folder path ends in a separator, so the first parent_path drops only that and the
        // second drops the folder's name.
        EXPECT_EQ(folder.parent_path().parent_path(), samples()) << id;
        EXPECT_TRUE(SampleFactory::manifest(id)) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(root.folder.path() / "up"));
    // Four ids with a folder and a manifest each give 8, which also shows that no two of them
    // share a folder.
    EXPECT_EQ(samplestest::tree(samples()).size(), 8u);
}

TEST_F(SampleFactoryTest, ValidationReportsIDsTheFactoryRefuses) {
    for (const auto& id : {std::string("a\\b"), std::string(".."), std::string("fine")})
        catalog.sampleSets.push_back(setOf(id, SampleSet::Kind::judge));
    const auto problems = catalog.problems(SampleFactory::knownSets());
    // Searches for single messages instead of comparing the whole list, since the catalog may
    // report other problems too. The wording matches the error that make throws.
    EXPECT_NE(
        std::find(problems.begin(), problems.end(), "샘플 세트 id를 폴더 이름으로 쓸 수 없다: \"a\\b\""),
        problems.end());
    EXPECT_NE(std::find(problems.begin(), problems.end(), "샘플 세트 id를 폴더 이름으로 쓸 수 없다: \"..\""),
              problems.end());
    EXPECT_EQ(
        std::find(problems.begin(), problems.end(), "샘플 세트 id를 폴더 이름으로 쓸 수 없다: \"fine\""),
        problems.end());
}

TEST_F(SampleFactoryTest, ManifestsThatCannotBeReadAreNothing) {
    EXPECT_FALSE(SampleFactory::manifest("absent"));
    // In turn: no JSON at all, no madeAt, a madeAt that is no timestamp, and an item without title
    // and file. Each gives an empty result, not an exception.
    const std::pair<const char*, const char*> files[] = {
        {"junk", "not json"},
        {"shape", R"({"set":"shape","version":"0123456789abcdef","items":[]})"},
        {"date", R"({"set":"date","version":"v","madeAt":"yesterday","items":[]})"},
        {"item", R"({"set":"item","version":"v","madeAt":"2026-01-02T03:04:05Z","items":[{"id":"x"}]})"},
    };
    for (const auto& [set, text] : files) {
        quarntest::writeFile(samples() / set / "manifest.json", text);
        EXPECT_FALSE(SampleFactory::manifest(set)) << set;
    }
    // Here manifest.json is itself a folder, so the path exists but cannot be read as a file.
    std::filesystem::create_directories(samples() / "folder" / "manifest.json");
    EXPECT_FALSE(SampleFactory::manifest("folder"));
    // Unknown keys such as "extra" are ignored, so a manifest with more fields stays readable.
    quarntest::writeFile(samples() / "good" / "manifest.json",
                         R"({"set":"good","version":"v","madeAt":"2026-01-02T03:04:05Z","items":[
                             {"id":"x","title":"t","file":"x.m4a","seconds":2.5,"channels":2}],"extra":1})");
    const auto good = SampleFactory::manifest("good");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->items[0], (vel::SampleManifest::Item{"x", "t", "x.m4a", 2.5, 2}));
}

TEST_F(SampleFactoryTest, VersionsFollowTheSetAndItsListedScriptsOnly) {
    SampleSet set = setOf("calls", SampleSet::Kind::audio);
    set.scripts = {"call-1", "call-2"};
    const std::string base = factory.version(set, catalog);
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Asking twice gives the same text, so the time of the call plays no part.
    EXPECT_EQ(factory.version(set, catalog), base);

    // Works on a copy, so that the shared catalog still yields base in the comparisons further
    // down.
    vel::Catalog other = catalog;
    other.scripts["unlisted"].title = "바뀐 제목";
    EXPECT_EQ(factory.version(set, other), base);
    other.scripts["call-2"].turns[0].text = "바뀐 말";
    EXPECT_NE(factory.version(set, other), base);

    SampleSet retitled = set;
    retitled.title = "다른 제목";
    EXPECT_NE(factory.version(retitled, catalog), base);
    SampleSet withParams = set;
    withParams.params = quarn::JSONValue::object({{"pages", 3}});
    EXPECT_NE(factory.version(withParams, catalog), base);
    SampleSet withMissing = set;
    // A script the catalog lacks still changes the version instead of throwing; only make refuses
    // such a set.
    withMissing.scripts->push_back("missing");
    EXPECT_NE(factory.version(withMissing, catalog), base);

    // The voice engine enters recording sets only.
    renderer.engineKey = "voice:qttsSmall:0123456789ab";
    const std::string spoken = factory.version(set, catalog);
    EXPECT_NE(spoken, base);
    renderer.engineKey = "voice:drama3:0123456789ab";
    // Another engine gives another version, so recordings made with the earlier voice no longer
    // count as current.
    EXPECT_NE(factory.version(set, catalog), spoken);
    const SampleSet data = setOf("data", SampleSet::Kind::dataset, "clinic");
    const std::string dataVersion = factory.version(data, catalog);
    // The data version was taken with an engine key set; dropping the key must leave it as it was.
    renderer.engineKey.reset();
    EXPECT_EQ(factory.version(data, catalog), dataVersion);
}

TEST_F(SampleFactoryTest, SetsThatCannotBeMadeHereAreRefusedBeforeAnyChange) {
    // Built without a renderer or drawer, so it can make neither recordings nor scans.
    const SampleFactory bare;
    SampleSet calls = setOf("calls", SampleSet::Kind::audio);
    calls.scripts = {"call-1"};
    EXPECT_THROW(bare.make(calls, catalog, {}), quarn::QuarnError);
    EXPECT_THROW(bare.make(setOf("scans", SampleSet::Kind::scans, "receipts"), catalog, {}),
                 quarn::QuarnError);
    // Not even the samples folder was created, so the refusal comes before any work on disk.
    EXPECT_FALSE(std::filesystem::exists(samples()));
    EXPECT_EQ(SampleFactory::knownSets().size(), 11u);
    EXPECT_TRUE(SampleFactory::knownSets().contains("ocrDocs"));
    EXPECT_TRUE(SampleFactory::knownSets().contains("weekly"));
}

} // namespace
