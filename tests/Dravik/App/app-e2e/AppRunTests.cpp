#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/Shell/app-gui/ModelSupport.h"
#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/RunProgram.h"

namespace {

namespace fs = std::filesystem;

const fs::path appProgram = fs::path(QUARN_BINARY_DIR) / "Dravik" / "Dravik";

// The application run as a program: its own data, core and settings folders, the fixture catalog
// installed and trusted through the test hook, and the stand-in model server on the fixed port.
class AppRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server =
            std::make_unique<fakeollama::FakeOllama>(nlohmann::json::object(), quarn::OllamaClient::port);
    }

    // `edit` changes the catalog before it is installed, so the program sees the changed files.
    // Without an argument the fixture catalog goes in as it is.
    void installCatalog(const std::function<void(quarntest::CatalogVersion&)>& edit = nullptr) {
        auto version = fixture.fixtureCatalog();
        if (edit) edit(version);
        fixture.install(version);
    }

    // The three folder variables keep the run away from the user's own data and settings. The key
    // is the public half of the fixture's signer in Base64, handed over so that the catalog the
    // fixture installs is accepted.
    std::map<std::string, std::string> environment() const {
        QByteArray key = QByteArray::fromStdString(fixture.signer.publicKey()).toBase64();
        return {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_SCALE_FACTOR", "1"},
            {"DRAVIK_HOME", fixture.data.string()},
            {"QUARNCORE_HOME", (fixture.folder / "core").string()},
            {"XDG_CONFIG_HOME", (fixture.folder / "config").string()},
            {"DRAVIK_TEST_CATALOG_KEY", key.toStdString()},
            {"DRAVIK_TEST_ONLINE", "1"},
        };
    }

    quarntest::ProgramResult runApp(const std::vector<std::string>& arguments,
                                    std::map<std::string, std::string> extra = {}) const {
        // Assignment lets `extra` replace a default of the same name, where an insert would keep
        // the default.
        auto variables = environment();
        for (auto& [name, value] : extra)
            variables[name] = value;
        return quarntest::runProgram(appProgram, arguments, variables);
    }

    // Lists the file names in byte order, since a directory gives them in no fixed order. The
    // error code form does not throw on a missing folder but yields nothing, so an empty list
    // means either no pictures or no folder.
    static std::vector<std::string> pictures(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    guitest::Model fixture;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

} // namespace

TEST_F(AppRunTest, PicturesOfTheMainAndAboutWindowsThenAQuit) {
    installCatalog();
    // Neither "out" nor "s" exists yet, so the program has to create both levels.
    fs::path shots = fixture.folder / "out" / "s";
    auto result = runApp({"-open", "storage", "-about", "YES", "-snapshot", shots.string(), "-snapshotAt",
                          "2", "-quitAfter", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // A name is the second padded to three digits, "s" and the window title. The plain title sorts
    // first because "." comes before the bytes of a Hangul syllable.
    EXPECT_EQ(pictures(shots), (std::vector<std::string>{"002s Dravik.png", "002s Dravik에 관하여.png"}));
    QImage main(QString::fromStdString((shots / "002s Dravik.png").string()));
    // With the scale factor set to 1, the picture's pixels can be compared with window sizes
    // directly.
    EXPECT_GE(main.width(), 1080);
    EXPECT_GE(main.height(), 720);
    QImage about(QString::fromStdString((shots / "002s Dravik에 관하여.png").string()));
    EXPECT_EQ(about.width(), 440);
}

TEST_F(AppRunTest, ADemoWindowIsPicturedUnderItsScenarioTitle) {
    installCatalog([](quarntest::CatalogVersion& version) {
        for (auto& [path, contents] : version.files) {
            if (path != "scenarios/clinic.json") continue;
            auto scenarios = nlohmann::json::parse(contents);
            for (auto& scenario : scenarios)
                if (scenario["id"] == "clinic-call") scenario["title"] = "a/b";
            // `contents` is a reference into the version, so the new text is what gets installed.
            // The slash in the title is the point of the test.
            contents = scenarios.dump(2);
        }
    });
    fs::path shots = fixture.folder / "shots";
    auto result =
        runApp({"-demo", "clinic-call", "-snapshot", shots.string(), "-snapshotAt", "2", "-quitAfter", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // A slash would split the file name into a folder and a file, so the title "a/b" must come out
    // with a middle dot in its place.
    EXPECT_EQ(pictures(shots), (std::vector<std::string>{"002s Dravik.png", "002s a·b.png"}));
}

TEST_F(AppRunTest, TimesThatAreNoNumberMeanEightSeconds) {
    fs::path shots = fixture.folder / "shots";
    // "x" falls back to 8, and quitting at 9 leaves a second for the picture to be written.
    auto result = runApp({"-snapshot", shots.string(), "-snapshotAt", "x", "-quitAfter", "9"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(pictures(shots), std::vector<std::string>{"008s Dravik.png"});
}

TEST_F(AppRunTest, AnUnwritableFolderLeavesThePicturesOut) {
    // A regular file where a parent folder is needed makes creation fail for every user, whereas
    // removed write permission would not stop root.
    fs::path blocker = fixture.folder / "file";
    std::ofstream(blocker) << "not a folder";
    auto result = runApp({"-snapshot", (blocker / "s").string(), "-snapshotAt", "1", "-quitAfter", "2"});
    // Failing to save pictures must not turn into a failing exit status.
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_FALSE(fs::exists(blocker / "s"));
}

TEST_F(AppRunTest, AQuitTimeThatIsNoNumberQuitsAtOnce) {
    fs::path shots = fixture.folder / "shots";
    // The default picture at 8 seconds is never taken.
    auto result = runApp({"-snapshot", shots.string(), "-quitAfter", "x"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(pictures(shots).empty());
}

TEST_F(AppRunTest, AHungQuitEndsWithStatusThreeAndSaysSo) {
#ifndef DRAVIK_HAS_TEST_HOOKS
    // Skipping returns from the test here, so the run below, which depends on the hook that hangs
    // the quit, is not tried.
    GTEST_SKIP() << "the application is built without test hooks";
#endif
    // The quit is asked for after one second and then held up by the hook, so the process can end
    // only by its own forced exit.
    auto result = runApp({"-quitAfter", "1"}, {{"DRAVIK_TEST_HANG_QUIT", "1"}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.standardError.find("강제로 끝냅니다"), std::string::npos) << result.standardError;
}

TEST_F(AppRunTest, TerminationSignalQuitsInTheOrdinaryWay) {
    fs::path shots = fixture.folder / "shots";
    auto variables = environment();
    quarn::Environment environment(variables.begin(), variables.end());
    // Adds the inherited variables after the test's own. emplace leaves a name that is already
    // there, so an inherited DRAVIK_HOME cannot displace the fixture's. The split is at the first
    // "=", so "A=b=c" gives the name A and the value "b=c".
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    quarn::ChildProcess::Options options;
    options.environment = environment;
    // No quit time is given, so the program keeps running until the signal.
    quarn::ChildProcess app("Dravik", appProgram, {"-snapshot", shots.string(), "-snapshotAt", "1"}, options);
    app.start();
    // The first picture shows that the program is up with its window. A second launch or a signal
    // sent earlier would race with its start.
    ASSERT_TRUE(
        apptest::spinUntil([&] { return fs::exists(shots / "001s Dravik.png"); }, std::chrono::seconds(30)));

    // A second launch on the same data folder brings the first forward and leaves.
    auto second = runApp({});
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    // Checked before the signal, so that the exit status below belongs to the signal and not to an
    // earlier end.
    EXPECT_TRUE(app.isRunning());

    ::kill(app.pid(), SIGTERM);
    // Status 0 shows that the program handled the signal and quit; being killed by it would not
    // count as an ordinary exit.
    EXPECT_EQ(app.waitForExit(), 0);
}

// The usage needs no display: it is printed before the toolkit looks for one.
TEST(AppUsageTest, HelpPrintsTheUsageWithoutADisplay) {
    // The help option counts in either spelling, alone or after other valid options.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"-open", "home", "--help"}, {"-demo", "cafe-writing", "-h"}}) {
        auto result = quarntest::runProgram(
            appProgram, arguments, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
        EXPECT_EQ(result.exitCode, 0) << arguments.back() << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput, dravik::LaunchOptions::usage()) << arguments.back();
        EXPECT_EQ(result.standardError, "") << arguments.back();
    }
}

// Options the program does not take are refused with the usage, before the toolkit looks for a display.
TEST(AppUsageTest, UnknownOptionsAreRefusedWithTheUsageWithoutADisplay) {
    // `said` is the first line expected on standard error; the usage follows it.
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    // Covers unknown names, a misspelt option after a valid pair, an option lacking its value and
    // a bare word. "-help" with one dash is refused although "--help" and "-h" are accepted.
    for (const auto& test : std::vector<Case>{
             {{"--version"}, "Dravik: 모르는 옵션이다: --version"},
             {{"-help"}, "Dravik: 모르는 옵션이다: -help"},
             {{"-open", "home", "-opne", "storage"}, "Dravik: 모르는 옵션이다: -opne"},
             {{"-demo"}, "Dravik: -demo 뒤에 값이 없다"},
             {{"demo", "cafe-writing"}, "Dravik: 옵션이 아닌 인자다: demo"},
         }) {
        auto result = quarntest::runProgram(
            appProgram, test.arguments, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
        // A refusal differs from asked-for help in both status and stream: 2 and standard error
        // here, 0 and standard output there.
        EXPECT_EQ(result.exitCode, 2) << test.said;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, test.said + "\n" + std::string(dravik::LaunchOptions::usage()));
    }
    // Asked in process, without starting the program: a list with nothing to refuse gives no
    // message. It mixes the toolkit's own options, "-platform" with a value and "-reverse" without
    // one, with the application's.
    EXPECT_EQ(dravik::LaunchOptions::refusal({"-platform", "offscreen", "-demo", "cafe-writing", "-autoplay",
                                              "YES", "-reverse", "-windowSize", "1280x800"}),
              std::nullopt);
}

TEST(AppInstallTest, InstallLaysOutTheBundle) {
    quarntest::TempDir prefix;
    // Installs just the one component from the build folder, so the application and its helpers
    // must be built before this test runs.
    auto result =
        quarntest::runProgram("/usr/bin/cmake", {"--install", QUARN_BINARY_DIR, "--prefix",
                                                 prefix.path().string(), "--component", "dravik-app"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    fs::path contents = prefix / "Dravik.app" / "Contents";
    EXPECT_TRUE(fs::is_regular_file(contents / "Linux" / "Dravik"));
    EXPECT_TRUE(fs::is_regular_file(contents / "Linux" / "quarn-sandbox"));
    EXPECT_TRUE(fs::is_regular_file(contents / "Linux" / "dravik-pdf-text"));
    EXPECT_TRUE(fs::is_regular_file(contents / "Resources" / "model-catalog.json"));
    EXPECT_TRUE(fs::is_directory(contents / "lib"));
    // The engines' modules, which the installed program loads from there.
    for (const char* module : {"quarn-opencv.so", "quarn-tesseract.so", "dravik-pdf.so"})
        EXPECT_TRUE(fs::is_regular_file(contents / "lib" / module)) << module;
    auto info = nlohmann::json::parse(guitest::readText(contents / "Info.json"));
    EXPECT_EQ(info["CFBundleName"], "Dravik");
    EXPECT_EQ(info["CFBundleExecutable"], "Dravik");
    // The versions and the identifier are checked only for being strings, so a new version number
    // does not break the test.
    EXPECT_TRUE(info["CFBundleShortVersionString"].is_string());
    EXPECT_TRUE(info["CFBundleVersion"].is_string());
    EXPECT_TRUE(info["CFBundleIdentifier"].is_string());
}

TEST_F(AppRunTest, TheStoragePageIsPicturedBesideTheStandIn) {
    installCatalog();
    server.reset();
    server = std::make_unique<fakeollama::FakeOllama>(
        fakeollama::FakeOllama::withModels({"qwen3.5:9b", "qwen3-embedding:0.6b"}),
        quarn::OllamaClient::port);
    fs::path shots = fixture.folder / "out" / "st";
    auto result =
        runApp({"-open", "storage", "-snapshot", shots.string(), "-snapshotAt", "4", "-quitAfter", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(pictures(shots), std::vector<std::string>{"004s Dravik.png"});
}
