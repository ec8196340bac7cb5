/*
 * Exercises the installer for media tools: which files on disk make a tool count as installed, how
 * an installation reports its steps, and what the wrapper scripts and the Python bridge pass on.
 * The fixture gives MediaTools a queue that the test has to run, and two callbacks that append
 * whole status lists to `changes` and log lines to `lines`. A typical test starts an installation,
 * pumps the queue until a new log line appears, and then compares the recorded statuses with the
 * files under `root`. The tests near the end run the wrapper, the bridge and quarnctl as real
 * child processes and judge them by output and exit code.
 */
#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "MediaTestSupport.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Media/MediaTools.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/MainQueue.h"
#include "common/RunProgram.h"

namespace mediatest {
namespace {

using namespace quarn;
using State = MediaToolStatus::State;

const std::string kCloneRepo = "mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit";

// Tools on a queue the test drives; the test thread is the main thread.
class MediaToolsTest : public CoreFolderTest {
  protected:
    void SetUp() override {
        CoreFolderTest::SetUp();
        tools = std::make_unique<MediaTools>(MediaLayout(root), queue);
        tools->setOnChange(
            [this](const std::vector<MediaToolStatus>& statuses) { changes.push_back(statuses); });
        tools->setLog([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // The callbacks append to `changes` and `lines`, which are declared after `tools` and so
        // are destroyed before it. Resetting here ends the tools while both vectors still exist.
        tools.reset();
        CoreFolderTest::TearDown();
    }

    // Runs the queue until `condition` holds.
    template <typename Condition> bool pumpUntil(Condition condition) {
        // Each try runs the queue before it looks at the condition, because the work posted to
        // this queue does not run by itself. A plain wait would not see the callbacks that the
        // condition depends on.
        return eventually([&] {
            queue.runUntilIdle();
            return condition();
        });
    }
    // An installation ends with one log line whether it succeeds ("설치됨: …") or fails ("설치 실패 …"),
    // so true means ended, not succeeded. Callers look at `lines.back()` to tell the two apart.
    bool installationEnded() {
        return pumpUntil([&] { return lines.size() > linesBefore; });
    }
    void install(MediaToolID id) {
        // Counted before the call, so that a line logged during install() itself is also seen as
        // new by installationEnded().
        linesBefore = lines.size();
        tools->install(id);
    }
    // Everything the installed check asks for, by hand.
    void makeInstalled(MediaToolID id) {
        const auto& spec = MediaTools::spec(id);
        makeEnvironmentReady(spec.environmentName());
        // The content does not matter to the installed check, which accepts this "x"; a real
        // installation writes the package list here.
        quarntest::writeFile(root / "tools" / (std::string(rawValue(id)) + ".installed"), "x");
        auto script = root / "tools" / "bin" / ("quarn-" + std::string(rawValue(id)));
        quarntest::writeFile(script, "#!/bin/bash\n");
        // The executable bits are part of the check: with mode 0644 the tool counts as missing.
        fs::permissions(script, fs::perms(0755));
        // A tool whose spec has no model, such as photos, gets no models folder at all and still
        // counts as installed.
        if (spec.model)
            quarntest::writeFile(root / "models" / CoreStore::repoFolderName(*spec.model) / ".complete",
                                 "{}");
    }
    void addCloneRepo() {
        // Two files share the name model.safetensors but lie in different folders, so a download
        // that dropped the subfolder would write one over the other.
        hub.addRepo(kCloneRepo, {{"config.json", "{}", false},
                                 {"model.safetensors", std::string(3000, 'm')},
                                 {"speech_tokenizer/model.safetensors", std::string(1000, 's')}});
    }
    // Lists the steps a tool went through, with direct repeats folded into one and reports without
    // a step left out. Reports of "준비", "준비", none, "모델 목록 확인" give two entries.
    std::vector<std::string> steps(MediaToolID id) const {
        std::vector<std::string> seen;
        for (const auto& statuses : changes) {
            // The status list is indexed by the enum's numeric value, so the order of the list and
            // the order of MediaToolID have to stay the same.
            const auto& status = statuses[static_cast<size_t>(id)];
            if (status.step && (seen.empty() || seen.back() != *status.step)) seen.push_back(*status.step);
        }
        return seen;
    }

    // Declared before `tools`, which is built with it, so that the queue is destroyed after the
    // tools. Its clock is moved by advance(), which lets the throttling test run without sleeping.
    ManualMainQueue queue;
    std::unique_ptr<MediaTools> tools;
    // Each entry is a full list with all five tools, so `changes[n][i]` is report n for tool i: 0
    // voice, 1 voice-clone, 2 image, 3 music, 4 photos.
    std::vector<std::vector<MediaToolStatus>> changes;
    std::vector<std::string> lines;
    // Set by the fixture's install(). A direct call of tools->install() leaves it alone, so the
    // wait still refers to the earlier installation.
    size_t linesBefore = 0;
};

TEST_F(MediaToolsTest, AnEmptyCoreFolderHasFiveMissingTools) {
    auto statuses = tools->statuses();
    ASSERT_EQ(statuses.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& status : statuses) {
        ids.push_back(std::string(rawValue(status.id)));
        EXPECT_EQ(status.state, State::missing);
        auto json = nlohmann::json(status);
        // Unset optional fields are left out of the JSON altogether instead of being written as
        // null, and reading the object back gives an equal status.
        EXPECT_FALSE(json.contains("progress"));
        EXPECT_FALSE(json.contains("step"));
        EXPECT_FALSE(json.contains("error"));
        EXPECT_EQ(json["state"], "missing");
        EXPECT_EQ(json.get<MediaToolStatus>(), status);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"voice", "voice-clone", "image", "music", "photos"}));
    EXPECT_EQ(nlohmann::json(statuses[1])["id"], "voice-clone");
    EXPECT_EQ(statuses[2].title, "그림 모델");
    EXPECT_EQ(statuses[3].bytes, 9'210'000'000);
    EXPECT_EQ(statuses[3].license, "MiniMax 라이선스 — 개인 용도");
    // The wire name has a hyphen. Another spelling is rejected with the JSON library's own
    // exception type, so code that catches parse errors catches this too.
    EXPECT_THROW(nlohmann::json("voice_clone").get<MediaToolID>(), nlohmann::json::exception);
    EXPECT_EQ(MediaTools::spec(MediaToolID::image).packages(),
              (std::vector<std::string>{"mflux==0.23.0", "pillow==12.3.0"}));
    EXPECT_EQ(MediaTools::spec(MediaToolID::voice).packages(),
              std::vector<std::string>{"mlx-audio[tts]==0.5.9"});
    EXPECT_EQ(MediaTools::spec(MediaToolID::photos).environmentName(), "osxphotos");
    // Asking for statuses is a pure read and sends no report to the callback.
    EXPECT_TRUE(changes.empty());
}

TEST_F(MediaToolsTest, LayoutPaths) {
    MediaLayout layout(root);
    EXPECT_EQ(layout.python(PythonEnvironment::mlxAudio), root / "python/venvs/mlx-audio/bin/python");
    EXPECT_EQ(layout.executable("osxphotos", PythonEnvironment::osxphotos),
              root / "python/venvs/osxphotos/bin/osxphotos");
    EXPECT_EQ(layout.readyMarker(PythonEnvironment::mflux), root / "python/venvs/mflux.ready");
    EXPECT_EQ(layout.script(MediaToolID::voiceClone), root / "tools/bin/quarn-voice-clone");
    EXPECT_EQ(layout.marker(MediaToolID::music), root / "tools/music.installed");
    // The slash of a repository name becomes two hyphens, which keeps each model in a single
    // folder directly below models.
    EXPECT_EQ(layout.modelFolder("a/b"), root / "models/a--b");
    EXPECT_EQ(tools->scriptPath(MediaToolID::photos), (root / "tools/bin/quarn-photos").string());
    EXPECT_EQ(MediaLayout(root.string() + "/").script(MediaToolID::photos), root / "tools/bin/quarn-photos");
    EXPECT_EQ(MediaLayout(), MediaLayout(CoreStore::root()));
}

TEST_F(MediaToolsTest, EveryPartMustBeOnDisk) {
    struct Row {
        const char* what;
        // Runs after a complete set of files has been written and damages exactly one part, so a
        // failing row points at the check that did not notice.
        std::function<void()> spoil;
    };
    auto spec = MediaTools::spec(MediaToolID::voiceClone);
    MediaLayout layout(root);
    std::vector<Row> rows{
        {"nothing spoiled", [] {}},
        {"marker", [&] { fs::remove(layout.marker(spec.id)); }},
        {"python", [&] { fs::remove(layout.python(spec.environment)); }},
        {"python not executable", [&] { fs::permissions(layout.python(spec.environment), fs::perms(0644)); }},
        {"stamp one character off",
         [&] {
             std::string stamp = PythonRuntime::stamp(spec.environment);
             // The stamp keeps its length and differs only in the last character, so comparing
             // lengths or a prefix would not be enough to reject it.
             stamp.back() = ' ';
             quarntest::writeFile(layout.readyMarker(spec.environment), stamp);
         }},
        {"stamp missing", [&] { fs::remove(layout.readyMarker(spec.environment)); }},
        {"script", [&] { fs::remove(layout.script(spec.id)); }},
        {"script not executable", [&] { fs::permissions(layout.script(spec.id), fs::perms(0644)); }},
        {"model not complete", [&] { fs::remove(layout.modelFolder(*spec.model) / ".complete"); }},
    };
    for (const auto& [what, spoil] : rows) {
        // The damage of the previous row, such as a removed file or changed mode, must not carry
        // over, so each row starts from an empty root.
        fs::remove_all(root);
        makeInstalled(spec.id);
        spoil();
        // The row's label decides the expected result. Renaming the first row without changing
        // this text would make the test expect `missing` for an intact tool.
        bool whole = std::string(what) == "nothing spoiled";
        EXPECT_EQ(tools->isInstalled(spec.id), whole) << what;
        EXPECT_EQ(tools->status(spec).state, whole ? State::installed : State::missing) << what;
    }
    fs::remove_all(root);
    makeInstalled(MediaToolID::photos);
    EXPECT_TRUE(tools->isInstalled(MediaToolID::photos));
    EXPECT_FALSE(fs::exists(root / "models"));
}

TEST_F(MediaToolsTest, InstallingWhatIsInstalledOrInstallingChangesNothing) {
    makeInstalled(MediaToolID::photos);
    install(MediaToolID::photos);
    queue.runUntilIdle();
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(lines.empty());

    placeFakeUv();
    scriptFakeUv(R"({"hold": {"pip": "go"}})");
    placeBridgeResource();
    hub.addRepo("mlx-community/FLUX.2-Klein-4B-4bit", {{"model_index.json", "{}", false}});
    install(MediaToolID::image);
    // The first report is made inside install() itself: it is here although the queue has not been
    // run since the call.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][2].state, State::installing);
    EXPECT_EQ(changes[0][2].step, "준비");
    EXPECT_EQ(changes[0][2].progress, std::nullopt);
    size_t before = changes.size();
    // Called directly instead of through the helper, so `linesBefore` keeps the value from the
    // installation that is being waited for.
    tools->install(MediaToolID::image);
    EXPECT_EQ(changes.size(), before);
    releaseFakeUv("go");
    ASSERT_TRUE(installationEnded());
    EXPECT_EQ(lines.back(), "설치됨: image");
}

TEST_F(MediaToolsTest, TooLittleSpaceIsRefusedBeforeAnythingStarts) {
    *freeSpace = 2'000'000'000;
    // The refusal comes out of the install() call and leaves no trace in the statuses: the tool
    // stays `missing`, not `failed`. Sizes are in decimal gigabytes, so 2'000'000'000 bytes read
    // as 2.0 GB.
    EXPECT_EQ(failureOf([&] { tools->install(MediaToolID::image); }),
              "디스크 공간이 모자라요 (필요 5.6 GB, 남은 2.0 GB)");
    *freeSpace = 500'000'000;
    EXPECT_EQ(failureOf([&] { tools->install(MediaToolID::photos); }),
              "디스크 공간이 모자라요 (필요 1.0 GB, 남은 0.5 GB)");
    queue.runUntilIdle();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(tools->status(MediaTools::spec(MediaToolID::image)).state, State::missing);
}

TEST_F(MediaToolsTest, DownloadReportsAreThrottledAcrossTools) {
    tools->relayDownload(1'000'000'000, 4'000'000'000, MediaToolID::voice);
    queue.runUntilIdle();
    ASSERT_EQ(changes.size(), 1u);
    // 1'000'000'000 of 4'000'000'000 bytes gives the text 1.0 / 4.0 and a progress of exactly
    // 0.25.
    EXPECT_EQ(changes[0][0].step, "모델 내려받기 1.0 / 4.0 GB");
    EXPECT_EQ(changes[0][0].progress, 0.25);
    EXPECT_EQ(changes[0][0].state, State::installing);

    // Only 0.2 s after the last delivered report, so the next one is dropped even though it
    // belongs to another tool: the tools share one throttle.
    queue.advance(0.2);
    tools->relayDownload(2'000'000'000, 4'000'000'000, MediaToolID::music);
    queue.runUntilIdle();
    EXPECT_EQ(changes.size(), 1u);

    // Now 0.2 + 0.4 = 0.6 s have passed since the last delivered report, which is enough for the
    // next one to get through.
    queue.advance(0.4);
    // With a total of zero there is no fraction to compute, so progress stays unset instead of
    // becoming the result of 0 / 0.
    tools->relayDownload(0, 0, MediaToolID::music);
    queue.runUntilIdle();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1][3].step, "모델 내려받기 0.0 / 0.0 GB");
    EXPECT_EQ(changes[1][3].progress, std::nullopt);

    // Build steps are not throttled: this one arrives although the clock has not moved since the
    // download report. It also replaces the tool's earlier download step.
    tools->relayBuildStep("Python 3.13 준비", MediaToolID::voice);
    queue.runUntilIdle();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2][0].step, "프로그램 설치 Python 3.13 준비");
    EXPECT_EQ(changes[2][0].progress, std::nullopt);
}

TEST_F(MediaToolsTest, AWholeInstallationBuildsDownloadsAndWritesTheWrapperAndMarker) {
    placeFakeUv();
    placeBridgeResource();
    addCloneRepo();
    install(MediaToolID::voiceClone);
    ASSERT_TRUE(installationEnded());
    EXPECT_EQ(lines.back(), "설치됨: voice-clone");
    EXPECT_TRUE(tools->isInstalled(MediaToolID::voiceClone));
    auto status = tools->status(MediaTools::spec(MediaToolID::voiceClone));
    EXPECT_EQ(status.state, State::installed);
    EXPECT_EQ(status.step, std::nullopt);
    EXPECT_EQ(changes.back()[1].state, State::installed);

    auto seen = steps(MediaToolID::voiceClone);
    // Guards the two indexed reads below. Only the first two steps have a fixed position; the
    // model listing may follow any number of build steps, hence Contains.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "준비");
    EXPECT_EQ(seen[1], "프로그램 설치 Python 3.13 준비");
    EXPECT_THAT(seen, testing::Contains("모델 목록 확인"));

    MediaLayout layout(root);
    // The marker records the pinned packages the tool was installed with.
    EXPECT_EQ(quarntest::readFile(layout.marker(MediaToolID::voiceClone)), "mlx-audio[tts]==0.5.9");
    EXPECT_EQ(quarntest::readFile(layout.bridge()),
              quarntest::readFile(fs::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources/quarn_media.py"));
    EXPECT_TRUE(fs::exists(layout.modelFolder(kCloneRepo) / "speech_tokenizer" / "model.safetensors"));
    auto script = layout.script(MediaToolID::voiceClone);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(quarntest::readFile(script),
              tools->wrapperScript(MediaTools::spec(MediaToolID::voiceClone), layout.bridge()));
    // The wrapper replaces itself with the interpreter through exec and puts its fixed arguments
    // first, then "$@" in quotes, so the caller's arguments follow unchanged.
    EXPECT_THAT(quarntest::readFile(script),
                testing::EndsWith("exec '" + layout.python(PythonEnvironment::mlxAudio).string() + "' '" +
                                  layout.bridge().string() + "' voice-clone --model '" +
                                  layout.modelFolder(kCloneRepo).string() + "' \"$@\"\n"));

    // A second tool of the same environment only fetches its model.
    hub.addRepo("mlx-community/Qwen3-TTS-12Hz-1.7B-CustomVoice-8bit", {{"config.json", "{}", false}});
    install(MediaToolID::voice);
    ASSERT_TRUE(installationEnded());
    EXPECT_EQ(lines.back(), "설치됨: voice");
    EXPECT_THAT(steps(MediaToolID::voice),
                testing::Not(testing::Contains(testing::StartsWith("프로그램 설치"))));
}

TEST_F(MediaToolsTest, AFailureIsShownUntilALaterInstallationSucceeds) {
    // The bridge resource is deliberately not placed, so the installation fails at copying it,
    // after the model has already been downloaded.
    placeFakeUv();
    addCloneRepo();
    install(MediaToolID::voiceClone);
    ASSERT_TRUE(installationEnded());
    EXPECT_EQ(lines.back(), "설치 실패 voice-clone: quarn_media.py가 앱에 없다");
    auto status = tools->status(MediaTools::spec(MediaToolID::voiceClone));
    EXPECT_EQ(status.state, State::failed);
    EXPECT_EQ(status.error, "quarn_media.py가 앱에 없다");
    EXPECT_EQ(nlohmann::json(status)["error"], "quarn_media.py가 앱에 없다");
    // Taken after the failed run. An equal count after the second run shows that the model's
    // .complete marker saved even the request for the file list.
    size_t listings = hub.listingRequests(kCloneRepo);

    placeBridgeResource();
    install(MediaToolID::voiceClone);
    ASSERT_TRUE(installationEnded());
    EXPECT_EQ(lines.back(), "설치됨: voice-clone");
    status = tools->status(MediaTools::spec(MediaToolID::voiceClone));
    EXPECT_EQ(status.state, State::installed);
    EXPECT_EQ(status.error, std::nullopt);
    // The finished model was not fetched again.
    EXPECT_EQ(hub.listingRequests(kCloneRepo), listings);
}

TEST_F(MediaToolsTest, AMarkerThatCannotBeWrittenFailsTheInstallation) {
    placeFakeUv();
    placeBridgeResource();
    // A folder with content at the marker's path: no file can be written there, and that holds for
    // root too, unlike a test based on permissions.
    fs::create_directories(root / "tools" / "photos.installed" / "in-the-way");
    install(MediaToolID::photos);
    ASSERT_TRUE(installationEnded());
    EXPECT_THAT(lines.back(), testing::StartsWith("설치 실패 photos: "));
    auto status = tools->status(MediaTools::spec(MediaToolID::photos));
    EXPECT_EQ(status.state, State::failed);
    EXPECT_TRUE(status.error.has_value());
    EXPECT_FALSE(tools->isInstalled(MediaToolID::photos));
}

// The arguments a program got, as the stand-in interpreter wrote them (NUL-terminated).
std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // After the last terminator `start` equals the size, so no extra empty entry is added, while
    // an empty argument is kept: "a\0\0" gives "a" and "".
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

TEST_F(MediaToolsTest, AWrapperUnderAQuotedRootPassesTheExactArguments) {
    // Holds a single quote, double quotes, spaces and a dollar name, each of which would alter the
    // path if the wrapper quoted it wrongly.
    fs::path quotedRoot = dir.path() / "it's a \"core\" $HOME";
    MediaTools quoted(MediaLayout(quotedRoot), queue);
    MediaLayout layout(quotedRoot);
    auto spec = MediaTools::spec(MediaToolID::voiceClone);
    auto python = layout.python(PythonEnvironment::mlxAudio);
    quarntest::writeFile(
        python, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGV_OUT\"\n");
    fs::permissions(python, fs::perms(0755));
    auto script = layout.script(spec.id);
    quarntest::writeFile(script, quoted.wrapperScript(spec, layout.bridge()));
    fs::permissions(script, fs::perms(0755));

    // With -n bash only parses the script and runs nothing, so a quoting mistake shows up as a
    // syntax error before the real run.
    auto syntax = ChildProcess::run("/bin/bash", {"-n", script.string()});
    EXPECT_EQ(syntax.status, 0) << syntax.output;
    auto out = dir.path() / "argv.bin";
    // Each value breaks under a different mistake: an unquoted $@ would split the second, drop the
    // empty one and expand the star to file names.
    std::vector<std::string> given{"--text", "안녕 하세요", "it's", "$HOME", "", "a\"b", "*"};
    auto run = quarntest::runProgram(script, given, {{"ARGV_OUT", out.string()}});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    std::vector<std::string> expected{python.string(), layout.bridge().string(), "voice-clone", "--model",
                                      layout.modelFolder(*spec.model).string()};
    expected.insert(expected.end(), given.begin(), given.end());
    EXPECT_EQ(nulSeparated(quarntest::readFile(out)), expected);

    // The photos tool has no model and does not go through the bridge: its wrapper executes the
    // package's own program directly.
    auto photos = quoted.wrapperScript(MediaTools::spec(MediaToolID::photos), layout.bridge());
    EXPECT_THAT(photos,
                testing::EndsWith("exec " +
                                  MediaTools::shellQuoted(
                                      layout.executable("osxphotos", PythonEnvironment::osxphotos).string()) +
                                  " \"$@\"\n"));
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote is added and the string is opened again.
    EXPECT_EQ(MediaTools::shellQuoted("it's"), "'it'\\''s'");
    // Takes everything before the first "exec", so neither the header comment nor the exports may
    // contain that word.
    auto lines = photos.substr(0, photos.find("exec"));
    EXPECT_THAT(lines, testing::StartsWith("#!/bin/bash\n# quarn-core — 사진 보관함 검색 ("));
    // The exports keep the Hugging Face library off the network and the user's own site-packages
    // out of the import path. The system folders go ahead of the inherited PATH.
    EXPECT_THAT(lines,
                testing::EndsWith("\nexport HF_HUB_OFFLINE=1 HF_HUB_DISABLE_TELEMETRY=1 PYTHONNOUSERSITE=1\n"
                                  "export PATH=\"/usr/bin:/bin:/usr/sbin:/sbin:$PATH\"\n"));
    auto image = quoted.wrapperScript(MediaTools::spec(MediaToolID::image), layout.bridge());
    EXPECT_THAT(image, testing::HasSubstr(" image --model '"));
}

std::optional<std::string> systemPython() {
    // Returns the first of two fixed paths that is executable. With neither, the caller skips its
    // test instead of failing it.
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

TEST_F(MediaToolsTest, TheBridgeHandsEachToolToItsPackage) {
    auto python = systemPython();
    if (!python) GTEST_SKIP() << "no python3 to run the bridge with";
    auto bridge = fs::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources/quarn_media.py";
    auto packages = dir.path() / "site";
    quarntest::writeFile(packages / "mlx_audio" / "__init__.py", "");
    quarntest::writeFile(packages / "mlx_audio" / "tts" / "__init__.py", "");
    quarntest::writeFile(packages / "mlx_audio" / "tts" / "generate.py",
                         "import json, sys\nprint(json.dumps(sys.argv[1:]))\n");
    auto model = dir.path() / "models" / "voice";
    quarntest::writeFile(model / ".complete", "{}");

    auto ran = quarntest::runProgram(*python,
                                     {bridge.string(), "voice", "--model", model.string(), "--text", "안녕"},
                                     {{"PYTHONPATH", packages.string()}});
    EXPECT_EQ(ran.exitCode, 0) << ran.standardError;
    // The bridge takes off the tool's name and passes on everything after it, including --model,
    // in the same order.
    EXPECT_EQ(nlohmann::json::parse(ran.standardOutput),
              (nlohmann::json{"--model", model.string(), "--text", "안녕"}));

    fs::remove(model / ".complete");
    auto incomplete = quarntest::runProgram(*python, {bridge.string(), "voice", "--model", model.string()},
                                            {{"PYTHONPATH", packages.string()}});
    EXPECT_EQ(incomplete.exitCode, 1);
    EXPECT_THAT(incomplete.standardError, testing::HasSubstr("not completely downloaded"));
    // The exit codes differ: 2 for a tool name the bridge does not know, 1 for a model folder
    // without its .complete marker.
    auto unknown = quarntest::runProgram(*python, {bridge.string(), "video", "--model", model.string()});
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST_F(MediaToolsTest, QuarnctlShowsTheStatusesAsJSON) {
    makeInstalled(MediaToolID::photos);
    // The child process learns the core folder only from QUARNCORE_HOME, so it reports on the
    // files this test wrote and not on the user's own.
    auto shown = quarntest::runProgram(quarntest::quarnctlPath(), {"media", "status"},
                                       {{"QUARNCORE_HOME", root.string()}});
    ASSERT_EQ(shown.exitCode, 0) << shown.standardError;
    auto statuses = nlohmann::json::parse(shown.standardOutput);
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(statuses[0]["state"], "missing");
    EXPECT_EQ(statuses[4]["id"], "photos");
    EXPECT_EQ(statuses[4]["state"], "installed");

    auto unknown = quarntest::runProgram(quarntest::quarnctlPath(), {"media", "install", "video"},
                                         {{"QUARNCORE_HOME", root.string()}});
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST_F(MediaToolsTest, QuarnctlInstallsATool) {
    placeFakeUv();
    addCloneRepo();
    auto installed = quarntest::runProgram(
        quarntest::quarnctlPath(), {"media", "--hub", hub.baseURL(), "install", "voice-clone"},
        {{"QUARNCORE_HOME", root.string()},
         {"QUARN_RESOURCE_DIR", (fs::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources").string()}});
    EXPECT_EQ(installed.exitCode, 0) << installed.standardError << installed.standardOutput;
    EXPECT_THAT(installed.standardOutput, testing::HasSubstr("설치됨: voice-clone\n"));
    // The installation ran in another process, so this object can only know of it from disk:
    // isInstalled() reads the files at the time of the call.
    EXPECT_TRUE(tools->isInstalled(MediaToolID::voiceClone));
}

} // namespace
} // namespace mediatest
