/*
 * Drives ImageRuntime through installation, drawing and the clean-up of left processes, with small
 * fake programs and a fake hub in place of the real generator and downloads. The fixture binds its
 * folders, hub address and free space into the current TaskContext, and the static functions under
 * test pick them up from there. Its helpers put single parts of an installation in place, so a
 * test can choose what is missing. The fake generator acts on a script beside it and leaves its
 * arguments in a file for the test to read. The last test runs quarnctl as a separate process over
 * the same folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "FakeHub.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnAI/ImageGen/ImagePin.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/ImageGen/ImageToolRecord.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskContext.h"
#include "common/Eventually.h"
#include "common/Failures.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace imageruntimetest {
namespace {

namespace fs = std::filesystem;
using namespace quarn;
using quarntest::builtTool;
using quarntest::failureOf;
using Reports = std::vector<std::pair<double, std::string>>;

const std::string kModelRepo(ImagePin::modelRepo);

using quarntest::eventually;

struct ReportRecord {
    std::mutex mutex;
    Reports reports;
    // The callback holds a pointer to this record, so the record has to outlive the call it is
    // passed to. The lock covers reports arriving from another thread; tests read the list after
    // install has returned.
    ImageRuntime::InstallProgress callback() {
        return [this](double fraction, const std::string& text) {
            std::lock_guard lock(mutex);
            reports.emplace_back(fraction, text);
        };
    }
};

void expectReports(const Reports& got, const Reports& expected) {
    // The sizes must agree before the loop, or got could be longer than expected and be indexed
    // past its end. A failed ASSERT leaves just this helper, not the calling test.
    ASSERT_EQ(got.size(), expected.size()) << testing::PrintToString(got);
    for (size_t index = 0; index < got.size(); ++index) {
        EXPECT_DOUBLE_EQ(got[index].first, expected[index].first) << index;
        EXPECT_EQ(got[index].second, expected[index].second) << index;
    }
}

// A core folder, an empty resource folder, a stand-in hub and a settable free space, bound on the test
// thread.
class ImageRuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() / "core";
        fs::create_directories(dir.path() / "resources");
        TaskContext context = TaskContext::current();
        context.locals[&CoreStore::rootOverride] = std::make_shared<const fs::path>(root);
        context.locals[&ResourceBundle::folderOverride] =
            std::make_shared<const fs::path>(dir.path() / "resources");
        context.locals[&HuggingFace::baseOverride] = std::make_shared<const std::string>(hub.baseURL());
        // The probe captures a copy of the shared pointer, so it reads the same value the test
        // holds. A test can therefore change *freeSpace after SetUp; until then it is an empty
        // optional.
        auto space = freeSpace;
        context.locals[&FreeSpace::probeOverride] =
            std::make_shared<const FreeSpace::Probe>([space](const fs::path&) { return *space; });
        // From here on calls on this thread see the overrides. A thread started by a test has to
        // bind the context again.
        scope.emplace(std::move(context));
        hub.addRepo(kModelRepo, {{"model_index.json", "{\"_class_name\": \"Flux2\"}"},
                                 {"transformer/0.safetensors", std::string(3000, 't')},
                                 {"vae/diffusion.safetensors", std::string(1000, 'v')},
                                 {".gitattributes", "*.safetensors filter=lfs\n", false}});
    }
    // Ends the overrides while the folder and the hub they point to still exist.
    void TearDown() override { scope.reset(); }

    fs::path bin() const { return root / "python" / "venvs" / "mflux" / "bin"; }

    void placeFakeUv() {
        // The folder is named after the pinned uv version, so this text has to change together
        // with ImagePin::uvVersion.
        auto folder = root / "python" / "uv" / "0.12.24";
        fs::create_directories(folder);
        fs::copy_file(builtTool("fake-uv"), folder / "uv", fs::copy_options::overwrite_existing);
    }
    // Readiness rests on the marker holding the current stamp, not on a working Python, so
    // /bin/true can play the interpreter.
    void makeEnvironmentReady() {
        fs::create_directories(bin());
        fs::copy_file("/bin/true", bin() / "python", fs::copy_options::overwrite_existing);
        quarntest::writeFile(PythonRuntime::readyMarker(PythonEnvironment::mflux),
                             PythonRuntime::stamp(PythonEnvironment::mflux));
    }
    // The marker alone makes the model count as complete; no model file is needed beside it.
    void makeModelComplete() { quarntest::writeFile(ImageRuntime::modelFolder() / ".complete", "{}"); }
    void placeGenerator() {
        fs::create_directories(bin());
        fs::copy_file(builtTool("fake-mflux"), bin() / "mflux-generate-flux2",
                      fs::copy_options::overwrite_existing);
    }
    // A drawing needs the environment, the model and the generator, and the check at the end stops
    // a half-prepared setup from passing unnoticed.
    void makeReady() {
        makeEnvironmentReady();
        makeModelComplete();
        placeGenerator();
        ASSERT_TRUE(ImageRuntime::isReady());
    }
    // Has to run before the generator starts. A later call replaces the script, which lets one
    // test go through several outcomes.
    void scriptGenerator(const nlohmann::json& script) {
        quarntest::writeFile(bin() / "fake-mflux.json", script.dump());
    }
    // The fake generator writes this file when it runs, so its absence also proves that nothing
    // was started.
    std::vector<std::string> generatorArguments() const {
        std::ifstream in(bin() / "argv.json");
        return nlohmann::json::parse(in).get<std::vector<std::string>>();
    }
    ImageRequest request() const {
        ImageRequest request;
        request.prompt = "A watercolor poster of a dental clinic, soft light";
        request.width = 1024;
        request.height = 768;
        request.seed = 11;
        request.steps = 4;
        // The folder out doesn't exist yet, so a successful drawing also shows that it gets
        // created.
        request.output = dir.path() / "out" / "poster.png";
        return request;
    }

    quarntest::TempDir dir;
    fs::path root;
    fakehub::FakeHub hub;
    std::shared_ptr<std::optional<int64_t>> freeSpace = std::make_shared<std::optional<int64_t>>();
    std::optional<TaskContextScope> scope;
};

// Repeats the pinned values literally, so changing a pin means changing it here on purpose as
// well.
TEST_F(ImageRuntimeTest, PinsAndPlaces) {
    EXPECT_EQ(ImagePin::modelRepo, "mlx-community/FLUX.2-Klein-4B-4bit");
    EXPECT_EQ(ImagePin::baseModel, "flux2-klein-4b");
    EXPECT_EQ(ImagePin::modelBytes + ImagePin::toolBytes, 5'719'708'418);
    EXPECT_EQ(ImagePin::memoryBytes, 7'670'000'000);
    std::vector<std::string> requirements(ImagePin::requirements.begin(), ImagePin::requirements.end());
    // The requirements are reachable by two ways, and both must name the same packages in the same
    // order.
    EXPECT_EQ(requirements, pins(PythonEnvironment::mflux));
    EXPECT_EQ(ImagePin::uvVersion, "0.12.24");
    EXPECT_EQ(ImagePin::pythonVersion, "3.13");
    EXPECT_EQ(ImageRuntime::executableURL(), bin() / "mflux-generate-flux2");
    // The slash in the repository name becomes two dashes, which keeps the model in a single
    // folder. The final empty part adds a trailing separator, which counts when paths are
    // compared.
    EXPECT_EQ(ImageRuntime::modelFolder(), root / "models" / "mlx-community--FLUX.2-Klein-4B-4bit" / "");
    EXPECT_EQ(ImageRuntime::logFile(), root / "logs" / "image.log");
}

// The figures add up: 5,081,679,259 for the model plus 2,420,000,000 for the environment is the
// 7,501,679,259 asked for when both are missing.
TEST_F(ImageRuntimeTest, SpaceFiguresForWhatIsMissing) {
    struct Row {
        bool environmentReady;
        bool modelComplete;
        int64_t required;
    };
    for (const auto& [environmentReady, modelComplete, required] :
         std::vector<Row>{{false, false, 7'501'679'259},
                          {true, false, 5'081'679'259},
                          {false, true, 2'420'000'000},
                          {true, true, 0}}) {
        EXPECT_EQ(ImageRuntime::requiredSpace(environmentReady, modelComplete), required)
            << environmentReady << modelComplete;
    }
}

TEST_F(ImageRuntimeTest, FreeSpaceExactlyTheFigurePassesAndOneByteLessFails) {
    // With the environment in place just the model's share is needed, so the limit tested is
    // 5,081,679,259 bytes, however small the fake hub's files are.
    makeEnvironmentReady();
    *freeSpace = 5'081'679'258;
    ReportRecord short_;
    try {
        ImageRuntime::install(short_.callback());
        ADD_FAILURE() << "no failure";
    } catch (const Downloader::Failure& failure) {
        ASSERT_NE(failure.as<Downloader::Failure::NotEnoughSpace>(), nullptr);
        EXPECT_EQ(*failure.as<Downloader::Failure::NotEnoughSpace>(),
                  (Downloader::Failure::NotEnoughSpace{5'081'679'259, 5'081'679'258}));
    }
    // The space check comes before any progress report and before the hub is asked for its file
    // list, so a refused installation has no visible start.
    EXPECT_TRUE(short_.reports.empty());
    EXPECT_EQ(hub.listingRequests(kModelRepo), 0u);

    *freeSpace = 5'081'679'259;
    ReportRecord enough;
    ImageRuntime::install(enough.callback());
    EXPECT_TRUE(fs::exists(ImageRuntime::modelFolder() / ".complete"));
    EXPECT_EQ(enough.reports.back(), (std::pair<double, std::string>{1.0, "그림 도구 설치됨"}));
}

TEST_F(ImageRuntimeTest, AFullInstallationReportsTheEnvironmentInTheFirstFifthThenTheModel) {
    placeFakeUv();
    ReportRecord record;
    ImageRuntime::install(record.callback());

    Reports expected{{0.01, "Python 3.13 준비"},
                     {0.02, "mflux 설치 (수 분)"},
                     {0.2, "mflux 준비됨"},
                     {0.2, "FLUX.2 Klein 4B 받는 중"}};
    // Beyond the four fixed lines there must be at least one report from the download and the
    // closing line; the checks below index from the end and rely on that.
    ASSERT_GE(record.reports.size(), expected.size() + 2);
    expectReports(Reports(record.reports.begin(), record.reports.begin() + 4), expected);
    // The download's own reports climb from 0.2 to 1.0, then the last line.
    for (size_t index = 4; index + 1 < record.reports.size(); ++index) {
        EXPECT_EQ(record.reports[index].second, "FLUX.2 Klein 4B 받는 중");
        EXPECT_GE(record.reports[index].first, record.reports[index - 1].first);
    }
    // The download itself reaches 1.0, and the closing line repeats that fraction with another
    // text.
    EXPECT_DOUBLE_EQ(record.reports[record.reports.size() - 2].first, 1.0);
    EXPECT_EQ(record.reports.back(), (std::pair<double, std::string>{1.0, "그림 도구 설치됨"}));
    // The whole repository but its hidden files.
    EXPECT_TRUE(fs::exists(ImageRuntime::modelFolder() / "transformer" / "0.safetensors"));
    EXPECT_TRUE(fs::exists(ImageRuntime::modelFolder() / "vae" / "diffusion.safetensors"));
    // The hub lists this file too, but names starting with a dot are left out of the model folder.
    EXPECT_FALSE(fs::exists(ImageRuntime::modelFolder() / ".gitattributes"));
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));
}

TEST_F(ImageRuntimeTest, WhatIsInPlaceIsNotDoneAgain) {
    makeEnvironmentReady();
    makeModelComplete();
    ReportRecord both;
    ImageRuntime::install(both.callback());
    // With both parts in place the closing line is the sole report, and the hub isn't contacted.
    expectReports(both.reports, {{1.0, "그림 도구 설치됨"}});
    EXPECT_EQ(hub.listingRequests(kModelRepo), 0u);

    // Removes the environment together with its ready marker while the model stays, so the second
    // run must rebuild one part and still ask the hub for nothing.
    fs::remove_all(root / "python");
    placeFakeUv();
    ReportRecord environmentOnly;
    ImageRuntime::install(environmentOnly.callback());
    expectReports(environmentOnly.reports, {{0.01, "Python 3.13 준비"},
                                            {0.02, "mflux 설치 (수 분)"},
                                            {0.2, "mflux 준비됨"},
                                            {1.0, "그림 도구 설치됨"}});
    EXPECT_EQ(hub.listingRequests(kModelRepo), 0u);
}

TEST_F(ImageRuntimeTest, GenerationRunsTheGeneratorWithItsArgumentsInOrder) {
    makeReady();
    std::vector<std::pair<int, int>> steps;
    auto image =
        ImageRuntime::generate(request(), [&](int step, int total) { steps.emplace_back(step, total); });

    // The arguments are compared as one list, so their order matters too. The model path is passed
    // without the trailing separator that modelFolder() carries.
    EXPECT_EQ(generatorArguments(),
              (std::vector<std::string>{
                  "--model", (root / "models" / "mlx-community--FLUX.2-Klein-4B-4bit").string(),
                  "--base-model", "flux2-klein-4b", "--prompt",
                  "A watercolor poster of a dental clinic, soft light", "--width", "1024", "--height", "768",
                  "--steps", "4", "--seed", "11", "--output", (dir.path() / "out" / "poster.png").string()}));
    EXPECT_EQ(image.width, 1024);
    EXPECT_EQ(image.height, 768);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // The generator's own output has to land in the log file, even when the drawing succeeds.
    std::string log = quarntest::readFile(root / "logs" / "image.log");
    EXPECT_NE(log.find("Saved image to"), std::string::npos) << log;
}

// A line counts when digits, a slash and the expected total stand directly before one space and an
// opening bracket. Thus 3/8 is ignored when 4 steps were asked for, 2/4[ lacks the space, and
// 1/2/4 [ yields 2 of 4 from its last pair. A step number too large for an int gives nothing
// instead of a wrapped value.
TEST_F(ImageRuntimeTest, AProgressBarCountsOnlyWhenItsTotalIsTheStepCount) {
    struct Row {
        std::string line;
        int steps;
        std::optional<std::pair<int, int>> expected;
    };
    for (const auto& [line, steps, expected] : std::vector<Row>{
             {" 50%|#####     | 2/4 [00:02<00:02,  1.00s/it]", 4, std::pair{2, 4}},
             {"2/4 [", 4, std::pair{2, 4}},
             {" 38%|###       | 3/8 [00:03<00:05,  1.00s/it]", 4, std::nullopt},
             {" 50%|#####     | 2/4 00:02", 4, std::nullopt},
             {"2/4[", 4, std::nullopt},
             {"2/4  [", 4, std::nullopt},
             {"1/2/4 [", 4, std::pair{2, 4}},
             {"step 12/40 [", 40, std::pair{12, 40}},
             {"99999999999999999999/4 [", 4, std::nullopt},
             {"/4 [", 4, std::nullopt},
             {"no bar at all", 4, std::nullopt},
             {"", 4, std::nullopt},
         }) {
        EXPECT_EQ(ImageRuntime::progressStep(line, steps), expected) << line;
    }
    // A megabyte of digits is scanned once, not backtracked over.
    EXPECT_EQ(ImageRuntime::progressStep(std::string(1 << 20, '7') + "/4 [", 4), std::nullopt);
}

// Trailing blank lines are skipped, so the error before them is quoted. When there is no line to
// quote, the fixed prefix stands alone.
TEST_F(ImageRuntimeTest, AFailureQuotesTheLastNonEmptyLine) {
    EXPECT_EQ(ImageRuntime::failureMessage("loading\nValueError: bad size\n\n\n"),
              "그림을 그리지 못했다: ValueError: bad size");
    EXPECT_EQ(ImageRuntime::failureMessage(""), "그림을 그리지 못했다: ");
    EXPECT_EQ(ImageRuntime::failureMessage("\n\n"), "그림을 그리지 못했다: ");

    makeReady();
    // The script makes the generator print two lines and exit with 1; just the last one may reach
    // the user.
    scriptGenerator(
        {{"status", 1}, {"lines", {"Traceback (most recent call last):", "MemoryError: out of memory"}}});
    EXPECT_EQ(failureOf([&] { ImageRuntime::generate(request()); }),
              "그림을 그리지 못했다: MemoryError: out of memory");
}

// An exit status of zero isn't taken as proof of a picture: the output has to exist and has to
// open as an image.
TEST_F(ImageRuntimeTest, ExitZeroWithoutAFileIsAFailure) {
    makeReady();
    scriptGenerator({{"write", false}, {"lines", {"nothing was written"}}});
    EXPECT_EQ(failureOf([&] { ImageRuntime::generate(request()); }),
              "그림을 그리지 못했다: nothing was written");
    EXPECT_FALSE(fs::exists(request().output));

    // Here a file is written but can't be decoded, so the message is the loader's and not the one
    // for a failed drawing.
    scriptGenerator({{"garbage", true}});
    EXPECT_EQ(failureOf([&] { ImageRuntime::generate(request()); }), "이미지를 열지 못했다: poster.png");
}

TEST_F(ImageRuntimeTest, NothingRunsBeforeInstallation) {
    // The generator and the environment are there, but the model isn't, so a runnable program
    // alone must not be enough.
    placeGenerator();
    makeEnvironmentReady();
    EXPECT_FALSE(ImageRuntime::isReady());
    EXPECT_EQ(failureOf([&] { ImageRuntime::generate(request()); }), "그림 도구(FLUX)가 설치되지 않았다");
    // The refusal comes before any side effect: the generator hasn't run and the output folder
    // hasn't been made.
    EXPECT_FALSE(fs::exists(bin() / "argv.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "out"));

    makeModelComplete();
    // Now the model is complete but the marker holds a stamp other than the current one, so the
    // environment counts as not ready.
    quarntest::writeFile(PythonRuntime::readyMarker(PythonEnvironment::mflux), "python 3.12\n");
    EXPECT_FALSE(ImageRuntime::isReady());
}

// A device image creator that answers as scripted.
class ScriptedCreatorBackend : public ImageCreatorBackend {
  public:
    // The two failures strike at different points: this one when the creator is made, the next
    // when it is asked to draw.
    std::optional<ImageCreatorError::Kind> makeFailure;
    std::optional<ImageCreatorError::Kind> drawFailure;
    std::vector<std::string> styles{"animation", "illustration", "sketch"};
    bool yields = true;
    // Mutable because the creator sees its backend through a const reference yet has to note what
    // it was asked.
    mutable std::vector<std::pair<std::string, std::string>> asked;

    // The creator keeps a reference to this backend, so the backend must outlive it. Settings are
    // read when a method is called, not copied here.
    std::unique_ptr<ImageCreator> makeCreator() const override {
        if (makeFailure) throw ImageCreatorError(*makeFailure);
        return std::make_unique<Creator>(*this);
    }

  private:
    class Creator : public ImageCreator {
      public:
        explicit Creator(const ScriptedCreatorBackend& owner) : owner_(owner) {}
        std::vector<std::string> availableStyles() const override { return owner_.styles; }
        std::optional<Image> firstImage(const std::string& text, const std::string& style,
                                        const CancelToken&) override {
            // The request is noted before any scripted failure, so asked also shows attempts that
            // failed.
            owner_.asked.emplace_back(text, style);
            if (owner_.drawFailure) throw ImageCreatorError(*owner_.drawFailure);
            if (!owner_.yields) return std::nullopt;
            return Image::filled(4, 3);
        }

      private:
        const ScriptedCreatorBackend& owner_;
    };
};

// Without a backend passed in, the platform's own answer applies: not available, and drawing fails
// with a plain message.
TEST_F(ImageRuntimeTest, LinuxHasNoOnDeviceImageCreator) {
    EXPECT_FALSE(ImageRuntime::playgroundAvailable());
    EXPECT_EQ(failureOf([] { ImageRuntime::playground("a cat"); }),
              "이 컴퓨터에서는 Image Playground를 쓸 수 없다");
}

TEST_F(ImageRuntimeTest, TheDeviceCreatorDrawsInItsIllustrationStyle) {
    ScriptedCreatorBackend backend;
    EXPECT_TRUE(ImageRuntime::playgroundAvailable(backend));
    auto image = ImageRuntime::playground("a cat on a poster", backend);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(backend.asked,
              (std::vector<std::pair<std::string, std::string>>{{"a cat on a poster", "illustration"}}));
    // Illustration is preferred when offered; otherwise the first style listed is taken, which
    // here is sketch although animation is there too. An empty list falls back to animation.
    EXPECT_EQ(ImageRuntime::playgroundStyle({"sketch", "animation"}), "sketch");
    EXPECT_EQ(ImageRuntime::playgroundStyle({}), "animation");

    // A creator that neither throws nor returns a picture still has to end in an error.
    backend.yields = false;
    EXPECT_EQ(failureOf([&] { ImageRuntime::playground("a cat", backend); }),
              "Image Playground가 그림을 내지 않았다");
}

// Each kind is raised once while the creator is made and once while it draws, and the user must
// read the same text both times.
TEST_F(ImageRuntimeTest, CreatorErrorsAreShownInTheirOwnWords) {
    using Kind = ImageCreatorError::Kind;
    struct Row {
        Kind kind;
        std::string message;
    };
    for (const auto& [kind, message] :
         std::vector<Row>{{Kind::notSupported, "이 컴퓨터에서는 Image Playground를 쓸 수 없다"},
                          {Kind::unavailable, "이 컴퓨터에서는 Image Playground를 쓸 수 없다"},
                          {Kind::faceInImageTooSmall, "그림 속 얼굴이 너무 작다"},
                          {Kind::unsupportedLanguage, "Image Playground가 이 언어를 지원하지 않는다"},
                          {Kind::unsupportedInputImage, "Image Playground가 이 그림을 받지 않는다"},
                          {Kind::backgroundCreationForbidden, "앱이 앞에 있을 때만 그릴 수 있다"},
                          {Kind::other, "Image Playground가 그림을 만들지 못했다"}}) {
        ScriptedCreatorBackend making;
        making.makeFailure = kind;
        EXPECT_EQ(failureOf([&] { ImageRuntime::playground("x", making); }), message);
        // Availability is probed by making a creator, so a failure of whatever kind in this table
        // counts as not available.
        EXPECT_FALSE(ImageRuntime::playgroundAvailable(making));
        ScriptedCreatorBackend drawing;
        drawing.drawFailure = kind;
        EXPECT_EQ(failureOf([&] { ImageRuntime::playground("x", drawing); }), message);
    }
    ScriptedCreatorBackend cancelled;
    // Cancelling isn't shown as a failure of the creator; it becomes the CancellationError that
    // callers also get from a cancelled generator.
    cancelled.drawFailure = Kind::creationCancelled;
    EXPECT_THROW(ImageRuntime::playground("x", cancelled), CancellationError);
}

// Gives nothing while the file is missing, still empty or without a positive number, so a test can
// poll it until the shell has written the pid.
std::optional<pid_t> readPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

TEST_F(ImageRuntimeTest, StraysUnderThePythonFolderAreEndedAndOthersKept) {
    // A copy of sleep under the name python gives long-lived processes whose executable lies
    // inside the Python folder.
    fs::create_directories(bin());
    fs::copy_file("/bin/sleep", bin() / "python");
    // An orphan: its launcher ends at once.
    ASSERT_EQ(ChildProcess::run("/bin/sh", {"-c", R"("$1" 30 >/dev/null 2>&1 & echo $! > "$2")", "sh",
                                            (bin() / "python").string(), (dir.path() / "orphan").string()})
                  .status,
              0);
    ASSERT_TRUE(eventually([&] { return readPid(dir.path() / "orphan").has_value(); }));
    pid_t orphan = *readPid(dir.path() / "orphan");
    // Right after the fork the process is still the shell. Waiting for its path to change makes
    // sure that terminateStrays can recognise it as a program from this folder.
    ASSERT_TRUE(eventually([&] { return ProcessTable::path(orphan) == (bin() / "python").string(); }));
    // Not an orphan: this program started it and still runs.
    ChildProcess own("own", bin() / "python", {"30"});
    own.start();

    ImageRuntime::terminateStrays();
    EXPECT_TRUE(eventually([&] { return !ProcessTable::isAlive(orphan); }));
    // Both processes run the same executable, so what saves this one is its living parent and not
    // its path.
    EXPECT_TRUE(own.isRunning());
    // The kept process has to be ended here, or it would go on sleeping after the test.
    own.terminate();
    own.waitForExit();
}

TEST_F(ImageRuntimeTest, AGeneratorIsRecordedWhileItDraws) {
    makeReady();
    // The generator sleeps far longer than the test needs, so it is still drawing when the record
    // is read.
    scriptGenerator({{"sleep", 60}});
    CancelToken token;
    bool cancelled = false;
    // The overrides are bound per thread, so the context is captured here on the test thread and
    // bound again inside the new one. Without it, generate would look outside the test's folders.
    std::thread drawing([&, context = TaskContext::current()] {
        TaskContextScope bound(context);
        try {
            ImageRuntime::generate(request(), nullptr, token);
        } catch (const CancellationError&) {
            // The flag is read after join, so it needs no lock. The catch-all below keeps other
            // exceptions inside the thread, where they would end the whole program; the flag then
            // stays false.
            cancelled = true;
        } catch (...) {
        }
    });
    ASSERT_TRUE(eventually([] { return ImageToolRecord::all().size() == 1; }));
    auto record = ImageToolRecord::all().front();
    EXPECT_EQ(record.starterPID, ::getpid());
    // The generator leads a process group of its own, so its group id equals its pid and its
    // children can be reached through the group.
    EXPECT_EQ(ProcessTable::group(record.pid), record.pid);
    EXPECT_TRUE(record.starterIsAlive());

    token.cancel();
    drawing.join();
    // By the time generate has returned, the process is gone and its record removed; nothing is
    // left for a later clean-up.
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(record.isAlive());
    EXPECT_TRUE(ImageToolRecord::all().empty());
}

TEST_F(ImageRuntimeTest, AGeneratorWhoseStarterDiedIsEndedAndOneOfALiveStarterKept) {
    fs::create_directories(bin());
    // Sleep takes the generator's name here, so both processes started below look like running
    // drawings.
    fs::copy_file("/bin/sleep", bin() / "mflux-generate-flux2");
    // A starter that has ended: its pid and start time name no live process.
    ChildProcess starter("starter", "/bin/true", {});
    starter.start();
    pid_t starterPID = starter.pid();
    // Read before waitForExit collects the process, because afterwards the system no longer knows
    // its start time. If it has already become unreadable, 1 stands in.
    auto starterStart = ProcessTable::startTime(starterPID).value_or(1);
    starter.waitForExit();

    ChildProcess orphan("orphan", bin() / "mflux-generate-flux2", {"60"});
    orphan.start();
    // A new record names this running program as the starter, so the two fields are overwritten to
    // make the process look abandoned.
    auto left = ImageToolRecord::launched(orphan.pid());
    left.starterPID = starterPID;
    left.starterStartTime = starterStart;
    ImageToolRecord::add(left);
    ChildProcess own("own", bin() / "mflux-generate-flux2", {"60"});
    own.start();
    // This record is left as made: its starter is the test program, which is alive, so the process
    // must be spared.
    auto ours = ImageToolRecord::launched(own.pid());
    ImageToolRecord::add(ours);

    // The result lists exactly the processes that were stopped, so a wrongly stopped one would
    // show here as well.
    EXPECT_EQ(ImageRuntime::stopOrphans(std::chrono::milliseconds(2000)), std::vector<pid_t>{orphan.pid()});
    // Sleep would exit with 0 if it ran to its end, so a non-zero status shows that it was stopped
    // early.
    EXPECT_NE(orphan.waitForExit(), 0);
    EXPECT_TRUE(own.isRunning());
    // The stopped process's record has been removed while the one with a living starter stays
    // listed.
    EXPECT_EQ(ImageToolRecord::all(), std::vector<ImageToolRecord>{ours});
    own.terminate();
    own.waitForExit();
}

// The program runs in a process of its own, which the TaskContext overrides don't reach, so it
// gets the folder through QUARNCORE_HOME and the hub through an option.
TEST_F(ImageRuntimeTest, QuarnctlDrawsAndInstalls) {
    makeReady();
    auto out = dir.path() / "drawn.png";
    auto generated = quarntest::runProgram(quarntest::quarnctlPath(),
                                           {"image-gen", "generate", "--prompt", "a cat", "--seed", "11",
                                            "--steps", "4", "-W", "1024", "-H", "768", "-o", out.string()},
                                           {{"QUARNCORE_HOME", root.string()}});
    EXPECT_EQ(generated.exitCode, 0) << generated.standardError;
    EXPECT_NE(generated.standardOutput.find("step 4/4"), std::string::npos) << generated.standardOutput;
    EXPECT_NE(generated.standardOutput.find("1024x768"), std::string::npos) << generated.standardOutput;
    auto arguments = generatorArguments();
    // Eight options with a value each make 16. The first ten entries cover the model, base model,
    // prompt, width and height, so the comparison below starts at --steps.
    ASSERT_EQ(arguments.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 10, arguments.end()),
              (std::vector<std::string>{"--steps", "4", "--seed", "11", "--output", out.string()}));

    auto bad = quarntest::runProgram(
        quarntest::quarnctlPath(),
        {"image-gen", "generate", "--prompt", "a cat", "--steps", "four", "-o", "x.png"},
        {{"QUARNCORE_HOME", root.string()}});
    // A step count that isn't a number ends the command with status 2.
    EXPECT_EQ(bad.exitCode, 2);

    // Taking away just this marker leaves the environment ready, so the installation has only the
    // model to fetch and its output begins at 20%.
    fs::remove(ImageRuntime::modelFolder() / ".complete");
    auto installed =
        quarntest::runProgram(quarntest::quarnctlPath(), {"image-gen", "--hub", hub.baseURL(), "install"},
                              {{"QUARNCORE_HOME", root.string()}});
    EXPECT_EQ(installed.exitCode, 0) << installed.standardError;
    EXPECT_THAT(installed.standardOutput, testing::HasSubstr("20% FLUX.2 Klein 4B 받는 중\n"));
    EXPECT_THAT(installed.standardOutput, testing::EndsWith("100% 그림 도구 설치됨\n"));
    EXPECT_TRUE(ImageRuntime::isReady());
}

} // namespace
} // namespace imageruntimetest
