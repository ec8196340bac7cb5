/*
 * Runs the voice model installer against a fake model hub and a scripted uv, then checks progress
 * reports, uv command lines, request counts and the files left on disk. A test first arranges what
 * is already present (uv, a ready environment, free space, a model listing) and then calls
 * install(), or installFailure() where it expects an error text. The arrangement must come first,
 * since the installer decides from it which stages to skip. Two tests bypass the installer and
 * call VoiceRuntime directly. Reports and request counts build up within a test, so a second
 * install is checked against totals.
 */
#include <algorithm>

#include "QuarnAI/Python/PythonPin.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoicePin.h"
#include "VoiceInstallerSupport.h"

namespace voiceinstalltest {
namespace {

using vel::VoiceModel;
using vel::VoiceRuntime;

std::vector<std::string> expectedPipCommand() {
    std::vector<std::string> command{"pip", "install", "--python", VoiceRuntime::interpreter().string()};
    for (auto package : vel::VoicePin::packages())
        command.emplace_back(package);
    return command;
}

// The sizes add up to 1000 bytes, so the running totals are 100, 400 and 1000. The order matters
// too: tests expect a.bin to be handled before sub/b.bin, and c.json last.
std::vector<fakehub::HubFile> threeFiles() {
    return {{"a.bin", std::string(100, 'a')},
            {"sub/b.bin", std::string(300, 'b')},
            {"c.json", std::string(600, 'c'), false}};
}

// Reported fractions come from floating-point arithmetic, so 0.1 + 0.9 * 0.4 need not equal the
// literal 0.46 bit for bit.
bool near(double a, double b) {
    return std::abs(a - b) < 1e-9;
}

TEST_F(VoiceInstallerTest, AnInstalledModelReportsOnlyThatItIsInstalled) {
    placeUv();
    environment.install(VoiceModel::asr);
    // Nothing to fetch needs no room, even on a full disk.
    bindFreeSpace(0);
    install();
    EXPECT_EQ(reports, (std::vector<Report>{{1.0, asrTitle + " 설치됨"}}));
    EXPECT_TRUE(fs::is_directory(VoiceRuntime::item("tmp")));
    EXPECT_EQ(hub.listingRequests(asrRepo), 0u);
    EXPECT_EQ(hub.fileRequests(), 0u);
    EXPECT_TRUE(uvCommandLines().empty());
}

// Checks the limit from both sides: exactly the required bytes pass, one byte less is refused. The
// sum before the extra tenth is 3,467,859,030 and its tenth is 346,785,903 with no remainder, so
// rounding does not blur the limit.
TEST_F(VoiceInstallerTest, FreeSpaceMustHoldTheMissingBytesAndHeadroomPlusATenth) {
    // asr without the environment: 2,467,859,030 + 500,000,000 + 500,000,000, plus a tenth.
    const int64_t required = 3814644933;
    struct Case {
        int64_t free;
        bool passes;
    };
    for (const auto& [free, passes] : {Case{required, true}, Case{required - 1, false}}) {
        placeUv();
        serveModel({{"config.json", "{}", false}});
        bindFreeSpace(free);
        reports.clear();
        // Makes the first uv command fail with a known line, so a run that gets past the space
        // check stops there and is recognised by that text. The environment stays unready, so the
        // second case needs the same number of bytes.
        scriptUv({{"fail", {{"python", {{"status", 1}, {"output", {"stop here"}}}}}}});
        std::string failure;
        try {
            install();
        } catch (const quarn::Downloader::Failure& error) {
            auto space = error.as<quarn::Downloader::Failure::NotEnoughSpace>();
            ASSERT_NE(space, nullptr);
            EXPECT_EQ(space->needed, required);
            EXPECT_EQ(space->available, free);
            failure = "space";
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (passes) {
            EXPECT_EQ(failure, "설치 명령이 실패했다: stop here");
        } else {
            EXPECT_EQ(failure, "space");
            // The refusal comes before the first stage, so not even an opening report is sent.
            EXPECT_TRUE(reports.empty());
        }
    }
}

// Follows a run in which only uv is present. The commands depend on each other: Python must be
// installed before the environment is made with downloads switched off, and the packages go into
// that environment's interpreter.
TEST_F(VoiceInstallerTest, WithUvPresentThePythonStageComesFirstAndRunsTheDesignedCommands) {
    placeUv();
    serveUv();
    serveModel({{"config.json", "{}", false}});
    install();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Report{0.03, "Python 3.12 준비"}));
    EXPECT_EQ(hub.assetRequests("/uv/uv.tar.gz"), 0u);
    EXPECT_EQ(reports[1], (Report{0.06, "mlx-audio 설치 (수 분)"}));
    EXPECT_EQ(reports[2], (Report{0.1, asrTitle + " 받는 중"}));
    EXPECT_EQ(reports.back(), (Report{1.0, asrTitle + " 설치됨"}));

    auto calls = uvCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, (std::vector<std::string>{"python", "install", "--no-bin", "3.12"}));
    EXPECT_EQ(calls[1].first, (std::vector<std::string>{"venv", "--python", "3.12", "--no-python-downloads",
                                                        VoiceRuntime::venvFolder().string()}));
    EXPECT_EQ(calls[2].first, expectedPipCommand());
    const std::map<std::string, std::string> expected = VoiceRuntime::environment();
    for (const auto& [argv, env] : calls) {
        // The stand-in sees what the kernel adds to every process, nothing of the test's own.
        std::map<std::string, std::string> seen = env;
        // Leaves only expected names, so a missing or changed variable still shows as a
        // difference. A surplus one is lost here, which is why DRAVIK_HOME is checked on the
        // unfiltered map.
        std::erase_if(seen, [&](const auto& entry) { return !expected.contains(entry.first); });
        EXPECT_EQ(seen, expected);
        EXPECT_FALSE(env.contains("DRAVIK_HOME"));
    }

    EXPECT_FALSE(fs::exists(VoiceRuntime::item("cache")));
    ASSERT_TRUE(fs::is_regular_file(VoiceRuntime::venvReadyMarker()));
    EXPECT_EQ(fs::file_size(VoiceRuntime::venvReadyMarker()), 0u);
    EXPECT_TRUE(VoiceRuntime::isInstalled(VoiceModel::asr));

    // The log frames each command with a start and an exit line.
    std::string log = quarntest::readFile(VoiceRuntime::installLog());
    size_t starts = 0, exits = 0;
    // Continuing at at + 1 moves past the match just counted; the same position would find it
    // again forever.
    for (size_t at = log.find("— uv start "); at != std::string::npos; at = log.find("— uv start ", at + 1))
        ++starts;
    for (size_t at = log.find("— uv exit 0\n"); at != std::string::npos;
         at = log.find("— uv exit 0\n", at + 1))
        ++exits;
    EXPECT_EQ(starts, 3u);
    EXPECT_EQ(exits, 3u);
}

// An interpreter alone does not prove that the packages arrived, so only the venv command is
// skipped and the Python and package commands run again.
TEST_F(VoiceInstallerTest, AnExecutableInterpreterSkipsOnlyTheEnvironmentCommand) {
    placeUv();
    environment.makeInterpreter();
    serveModel({});
    install();
    EXPECT_EQ(uvCommandLines(), (std::vector<std::vector<std::string>>{
                                    {"python", "install", "--no-bin", "3.12"}, expectedPipCommand()}));
}

TEST_F(VoiceInstallerTest, AFreshInstallFetchesUvFromThePinAndRemovesTheArchive) {
    serveUv();
    serveModel(threeFiles());
    install();
    EXPECT_EQ(reports.front(), (Report{0.01, "uv 받는 중"}));
    EXPECT_EQ(hub.assetRequests("/uv/uv.tar.gz"), 1u);
    EXPECT_FALSE(fs::exists(VoiceRuntime::uvArchive()));
    EXPECT_TRUE(VoiceRuntime::isInstalled(VoiceModel::asr));
    EXPECT_EQ(quarntest::readFile(modelFolder() / "sub/b.bin"), std::string(300, 'b'));

    // Fractions run from 0.1 to 1.0 over the files' bytes: 100 of 1000 is 0.19, 400 is 0.46.
    std::vector<double> fractions;
    for (const auto& [fraction, message] : reports) {
        if (message == asrTitle + " 받는 중") fractions.push_back(fraction);
    }
    // Equal neighbours are allowed, a step back is not. The two values below mark the ends of
    // a.bin and sub/b.bin.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return near(f, 0.19); }));
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return near(f, 0.46); }));
    EXPECT_EQ(reports.back(), (Report{1.0, asrTitle + " 설치됨"}));
}

// The arguments are the bytes of earlier files, the bytes of the current file and the total. (100
// + 150) / 1000 is 0.25, and 0.1 + 0.9 * 0.25 gives 0.325. A total of zero yields the start of the
// range, 0.1.
TEST_F(VoiceInstallerTest, DownloadFractionsCountTheEarlierFiles) {
    EXPECT_DOUBLE_EQ(VoiceRuntime::downloadFraction(100, 150, 1000), 0.325);
    EXPECT_DOUBLE_EQ(VoiceRuntime::downloadFraction(400, 600, 1000), 1.0);
    EXPECT_DOUBLE_EQ(VoiceRuntime::downloadFraction(0, 0, 0), 0.1);
}

// Here the download succeeds and unpacking fails. The archive stays on disk, unlike after a good
// install, and the model listing is not requested because uv comes first.
TEST_F(VoiceInstallerTest, AnArchiveWithoutUvFailsAndStays) {
    serveUv("not-uv");
    serveModel({});
    auto failure = installFailure();
    EXPECT_TRUE(failure.starts_with("uv를 풀지 못했다: ")) << failure;
    EXPECT_TRUE(fs::exists(VoiceRuntime::uvArchive()));
    EXPECT_EQ(hub.listingRequests(asrRepo), 0u);
}

TEST_F(VoiceInstallerTest, APinWithoutADigestIsRefusedBeforeAnyDownload) {
    auto packed = packFakeUv(work.path());
    // The archive can be fetched, so the pin's missing digest must cause the refusal. Zero
    // requests show that the pin is checked before the transfer, not after it.
    hub.addAsset("/uv/uv.tar.gz", packed.bytes);
    bindPin(hub.baseURL() + "/uv/uv.tar.gz", std::string(quarn::PythonPin::unknownDigest), std::nullopt);
    serveModel({});
    auto failure = installFailure();
    EXPECT_NE(failure.find("SHA-256"), std::string::npos) << failure;
    EXPECT_EQ(hub.assetRequests("/uv/uv.tar.gz"), 0u);
    EXPECT_FALSE(fs::exists(VoiceRuntime::uvExecutable()));
}

// A leading dot in any part of the path excludes a file: its own name, a folder above it, or a
// name below a visible folder. Only weights.bin remains, hence one request in total.
TEST_F(VoiceInstallerTest, HiddenFilesAndFoldersAreLeftOut) {
    placeUv();
    readyEnvironment();
    serveModel({{".gitattributes", "x", false},
                {".cache/huggingface/x", "y", false},
                {"sub/.hidden", "z", false},
                {"weights.bin", "plain"}});
    install();
    EXPECT_EQ(hub.fileRequests(), 1u);
    EXPECT_EQ(hub.fileRequests(asrRepo, "weights.bin"), 1u);
    EXPECT_EQ(quarntest::readFile(modelFolder() / "weights.bin"), "plain");
}

// Once the hidden files are dropped the total is zero bytes, yet the install counts as complete.
// With the environment ready, the reports begin at 0.1, the start of the download range.
TEST_F(VoiceInstallerTest, AListingOfHiddenFilesOnlyCompletesAnEmptyFolder) {
    placeUv();
    readyEnvironment();
    serveModel({{".gitattributes", "x", false}, {".git/config", "y", false}});
    install();
    EXPECT_EQ(reports, (std::vector<Report>{{0.1, asrTitle + " 받는 중"}, {1.0, asrTitle + " 설치됨"}}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(modelFolder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{".complete"});
}

TEST_F(VoiceInstallerTest, AFailedDownloadKeepsWhatCameBeforeForTheNextCall) {
    placeUv();
    readyEnvironment();
    auto files = threeFiles();
    // Breaks the run at the second file: a.bin is already complete and c.json has not been asked
    // for.
    files[1].listedSha256 = std::string(64, '0');
    serveModel(files);
    auto failure = installFailure();
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(quarntest::readFile(modelFolder() / "a.bin"), std::string(100, 'a'));
    EXPECT_FALSE(fs::exists(VoiceRuntime::completeMarker(VoiceModel::asr)));
    EXPECT_EQ(hub.fileRequests(asrRepo, "c.json"), 0u);

    serveModel(threeFiles());
    install();
    EXPECT_EQ(hub.listingRequests(asrRepo), 2u);
    // The counts cover both calls: the listing is read again, but the finished a.bin is not
    // fetched twice.
    EXPECT_EQ(hub.fileRequests(asrRepo, "a.bin"), 1u);
    EXPECT_EQ(hub.fileRequests(asrRepo, "c.json"), 1u);
    EXPECT_TRUE(fs::exists(VoiceRuntime::completeMarker(VoiceModel::asr)));
}

// good.bin is listed first, so zero file requests show that the path after it is checked before
// the first transfer starts. The string with the embedded null needs its explicit length, or it
// would end after the a.
TEST_F(VoiceInstallerTest, ListedPathsThatLeaveTheModelFolderAreRefusedBeforeAnyDownload) {
    for (const std::string& hostile : {std::string("/etc/evil"), std::string("a/../../b"), std::string("../x"),
                                      std::string("a//b"), std::string("./a"), std::string("a\\b"),
                                      std::string("a/./b"), std::string(""), std::string("a\0b", 3)}) {
        placeUv();
        readyEnvironment();
        hub.addRepo(asrRepo, {});
        nlohmann::json listing = nlohmann::json::array({{{"type", "file"}, {"path", "good.bin"}, {"size", 4}},
                                                        {{"type", "file"}, {"path", hostile}, {"size", 4}}});
        hub.setListing(asrRepo, 200, listing.dump());
        auto failure = installFailure();
        EXPECT_TRUE(failure.starts_with("모델 파일 경로가 올바르지 않다")) << hostile << ": " << failure;
        EXPECT_EQ(hub.fileRequests(), 0u) << hostile;
        EXPECT_FALSE(fs::exists(VoiceRuntime::completeMarker(VoiceModel::asr)));
    }
}

TEST_F(VoiceInstallerTest, ALinkInTheModelFolderCannotLeadADownloadOutside) {
    placeUv();
    readyEnvironment();
    fs::create_directories(modelFolder());
    fs::create_directories(work.path() / "elsewhere");
    // As text sub/b.bin stays inside the model folder; only following the link shows that it ends
    // in elsewhere. a.bin comes earlier in the listing and is not fetched either.
    fs::create_directory_symlink(work.path() / "elsewhere", modelFolder() / "sub");
    serveModel(threeFiles());
    auto failure = installFailure();
    EXPECT_TRUE(failure.starts_with("모델 파일 경로가 모델 폴더를 벗어난다: sub/b.bin")) << failure;
    EXPECT_EQ(hub.fileRequests(), 0u);
    EXPECT_TRUE(fs::is_empty(work.path() / "elsewhere"));
}

// The message quotes the last line that has text, passing over the empty string after the error
// line. A command that printed nothing gives the same message with nothing after the colon.
TEST_F(VoiceInstallerTest, AFailingUvCommandReportsItsLastLine) {
    struct Case {
        std::vector<std::string> output;
        std::string message;
    };
    for (const auto& [output, message] : {Case{{"Resolving", "error: no interpreter for 3.12", ""},
                                               "설치 명령이 실패했다: error: no interpreter for 3.12"},
                                          Case{{}, "설치 명령이 실패했다: "}}) {
        placeUv();
        scriptUv({{"fail", {{"python", {{"status", 1}, {"output", output}}}}}});
        serveModel({});
        EXPECT_EQ(installFailure(), message);
        EXPECT_FALSE(fs::exists(VoiceRuntime::venvReadyMarker()));
    }
    EXPECT_NE(quarntest::readFile(VoiceRuntime::installLog()).find("— uv exit 1\n"), std::string::npos);
}

// An error status, a JSON body that is not an array and an unserved revision all end in the same
// message.
TEST_F(VoiceInstallerTest, AListingThatIsMissingOrNotAListIsNotFound) {
    placeUv();
    readyEnvironment();
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {404, R"({"error":"Repository not found"})"}, {200, R"({"path":"config.json"})"}}) {
        hub.setListing(asrRepo, status, body);
        EXPECT_EQ(installFailure(), "Hugging Face에서 " + asrRepo + "를 찾지 못했다") << status;
    }
    // Another revision than the pinned one is not served.
    serveModel({{"config.json", "{}", false}});
    hub.setRevision(asrRepo, "main");
    EXPECT_EQ(installFailure(), "Hugging Face에서 " + asrRepo + "를 찾지 못했다");
}

TEST_F(VoiceInstallerTest, LocalSourceFilesOfTheListedSizeAreTakenWithoutATransfer) {
    placeUv();
    readyEnvironment();
    auto files = threeFiles();
    serveModel(files);
    auto source = work.path() / "source";
    quarntest::writeFile(source / "a.bin", files[0].bytes);
    quarntest::writeFile(source / "sub/b.bin", files[1].bytes);
    // A file of another size is fetched.
    quarntest::writeFile(source / "c.json", "short");
    // c.json has 5 bytes against the listed 600, so it goes through the hub. The listing is still
    // requested once, since it supplies the sizes to compare.
    environment.set("VEL_ASR_SOURCE", source.string());
    install();
    EXPECT_EQ(hub.fileRequests(asrRepo, "a.bin"), 0u);
    EXPECT_EQ(hub.fileRequests(asrRepo, "sub/b.bin"), 0u);
    EXPECT_EQ(hub.fileRequests(asrRepo, "c.json"), 1u);
    EXPECT_EQ(hub.listingRequests(asrRepo), 1u);
    EXPECT_EQ(quarntest::readFile(modelFolder() / "sub/b.bin"), files[1].bytes);
    EXPECT_EQ(quarntest::readFile(modelFolder() / "c.json"), files[2].bytes);
    EXPECT_TRUE(fs::exists(VoiceRuntime::completeMarker(VoiceModel::asr)));
    EXPECT_EQ(quarntest::readFile(source / "c.json"), "short");
}

// The source lies one level deeper than the target, so climbing out lands in different places:
// ../secret is read from models/secret and would be written beside into. It has the listed 4
// bytes, so its size is no reason to leave it out.
TEST_F(VoiceInstallerTest, LocalSourcesSkipWhatIsThereAndPathsThatClimbOut) {
    auto source = work.path() / "models" / "source";
    auto into = work.path() / "into";
    quarntest::writeFile(source / "a.bin", "1234");
    quarntest::writeFile(work.path() / "models" / "secret", "1234");
    quarntest::writeFile(into / "a.bin", "kept, whatever its size");
    environment.set("VEL_QWENTTS_SOURCE", source.string());
    VoiceRuntime::copyFromLocalSource(
        VoiceModel::qttsSmall,
        {{"a.bin", 4, std::nullopt}, {"../secret", 4, std::nullopt}, {"/etc/hostname", 4, std::nullopt}},
        into);
    EXPECT_EQ(quarntest::readFile(into / "a.bin"), "kept, whatever its size");
    EXPECT_FALSE(fs::exists(work.path() / "secret"));
    EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1);

    // Another model reads another variable; an unset one takes nothing.
    fs::remove(into / "a.bin");
    VoiceRuntime::copyFromLocalSource(VoiceModel::asr, {{"a.bin", 4, std::nullopt}}, into);
    EXPECT_FALSE(fs::exists(into / "a.bin"));
    VoiceRuntime::copyFromLocalSource(VoiceModel::qtts, {{"a.bin", 4, std::nullopt}}, into);
    EXPECT_EQ(quarntest::readFile(into / "a.bin"), "1234");
}

} // namespace
} // namespace voiceinstalltest
