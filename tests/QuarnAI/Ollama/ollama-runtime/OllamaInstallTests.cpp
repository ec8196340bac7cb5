#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <utility>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/CodeSignature.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TarArchive.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"
#include "common/RunProgram.h"

using namespace quarn;
using namespace ollamatest;
using quarntest::readFile;
using quarntest::writeFile;

namespace {

// One call of the progress callback, stored so that order and values can be checked once the
// install has returned.
struct Report {
    std::string text;
    double fraction;
};

// The file server is created on the first serve() and then kept for the test, so its request count
// runs on across several installs. Tests that need "no request was made" therefore compare the
// count before and after, or start with a server of their own.
class OllamaInstallTest : public RuntimeTest {
  protected:
    // Serves `archive` and returns install options that accept it.
    OllamaRuntime::InstallOptions serve(const PackedArchive& archive) {
        if (!files) files = std::make_unique<FileServer>();
        // The archive's file name is also its name on the server, so archives served in the same
        // test need file names that differ.
        std::string name = archive.file.filename().string();
        files->add(name, archive.file);
        OllamaRuntime::InstallOptions options;
        options.pin = pinFor(archive, files->url(name));
        // An empty optional means that the free space is unknown, which does not stop an install.
        // That keeps these tests independent of how full the disk is.
        options.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
        return options;
    }

    // The QuarnError message of an install, or "(no error)"; other errors by their description.
    static std::string installFailure(const OllamaRuntime::InstallOptions& options) {
        // The QuarnError handler stands first so that its bare message is returned. Anything else
        // gets the "(other) " prefix, so it can't be mistaken for the message a test expects.
        try {
            OllamaRuntime::install(nullptr, options);
        } catch (const QuarnError& error) {
            return error.message;
        } catch (const std::exception& error) {
            return "(other) " + QuarnError::describe(error);
        }
        return "(no error)";
    }

    // The two places where an install leaves traces: the downloaded archive and the folder it is
    // unpacked into. A success clears both, while a failure may keep one or both of them,
    // depending on the step that failed.
    fs::path downloadedArchive() const { return CoreStore::ollamaDownloadFolder() / OllamaPin::archiveName; }
    fs::path staging() const { return CoreStore::ollamaStagingFolder(OllamaPin::version); }
};

TEST_F(OllamaInstallTest, InstallsTheServedReleaseAndReportsEachStep) {
    auto options = serve(standInArchive());
    std::mutex lock;
    std::vector<Report> reports;
    OllamaRuntime::install(
        [&](const std::string& text, double fraction) {
            // The lock lets the callback run on whichever thread reports the progress.
            std::lock_guard guard(lock);
            reports.push_back({text, fraction});
        },
        options);

    EXPECT_TRUE(OllamaRuntime::installedVersion());
    EXPECT_EQ(OllamaRuntime::executable(), CoreStore::ollamaBinFolder() / "bin" / "ollama");
    // Equal digests show that the installed program is byte for byte the one that was packed.
    EXPECT_EQ(Downloader::fileDigest(OllamaRuntime::executable()),
              Downloader::fileDigest(fakeOllamaProgram()));
    EXPECT_TRUE(fs::exists(CoreStore::ollamaBinFolder() / "lib" / "ollama" / "libggml-base.so"));
    EXPECT_EQ(readFile(CoreStore::ollamaVersionFile()), "0.40.6");
    EXPECT_FALSE(fs::exists(downloadedArchive()));
    EXPECT_FALSE(fs::exists(staging()));

    // Five is the least a complete run can give: the opening report, one download report and the
    // three closing steps.
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front().text, "Ollama 0.40.6 받는 중");
    EXPECT_EQ(reports.front().fraction, 0.0);
    // The opening report has a text of its own, so the walk starts at index 1 and goes on while
    // the text is that of the download. The fraction may stand still but not fall, and the
    // download takes the range up to 0.85. With no download report at all, last would stay 0 and
    // the check after the loop would fail.
    double last = 0;
    size_t index = 1;
    for (; index < reports.size() && reports[index].text == "Ollama 받는 중"; ++index) {
        EXPECT_GE(reports[index].fraction, last);
        EXPECT_LE(reports[index].fraction, 0.85);
        last = reports[index].fraction;
    }
    EXPECT_DOUBLE_EQ(last, 0.85);
    // Whatever follows the download has to be exactly these three steps in this order; an extra or
    // repeated report breaks the comparison.
    std::vector<std::pair<std::string, double>> tail;
    for (; index < reports.size(); ++index)
        tail.emplace_back(reports[index].text, reports[index].fraction);
    std::vector<std::pair<std::string, double>> expected{
        {"푸는 중", 0.88}, {"서명 확인", 0.94}, {"Ollama 0.40.6 설치됨", 1.0}};
    EXPECT_EQ(tail, expected);
}

// Archives that must never be installed, and what each leaves behind.
TEST_F(OllamaInstallTest, RefusesBadArchivesWithTheirOwnMessages) {
    auto good = releaseFolder(dir / "good", fakeOllamaProgram());

    auto climbing = releaseFolder(dir / "climbing", fakeOllamaProgram());
    auto absolute = releaseFolder(dir / "absolute", fakeOllamaProgram());
    auto linked = releaseFolder(dir / "linked", fakeOllamaProgram());
    // The link itself lies inside the release, but its target is absolute, so anything reached
    // through it would be outside the install folder.
    fs::create_directory_symlink("/etc", linked / "lib" / "ollama" / "etc");
    auto climbingLink = releaseFolder(dir / "climbing-link", fakeOllamaProgram());
    // Counted from lib/ollama, the first step up reaches lib, the second the release's root and
    // the third leaves it.
    fs::create_symlink("../../../outside", climbingLink / "lib" / "ollama" / "up");
    auto insideLink = releaseFolder(dir / "inside-link", fakeOllamaProgram());
    // The counterpart of the climbing link: two steps up end at the release's root, and bin/ollama
    // is below that. It guards against a check that refuses every link containing dot-dot.
    fs::create_symlink("../../bin/ollama", insideLink / "lib" / "ollama" / "ollama");
    auto empty = dir / "no-executable";
    writeFile(empty / "lib" / "ollama" / "libggml-base.so", "x");

    // The archive is kept in every case here. The staging folder is kept only for the truncated
    // archive, the one case where unpacking itself fails; the others must leave none.
    struct Case {
        std::string name;
        PackedArchive archive;
        std::string message; // a prefix for the unpack failure
        bool archiveKept;
        bool stagingKept;
    };
    const std::string unpackFailed = "Ollama를 풀지 못했다: ";
    const std::string outside = "Ollama 압축 파일에 설치 폴더 밖을 가리키는 항목이 있다(";
    const std::string noExecutable = "Ollama 압축 파일에 bin/ollama이(가) 없다 — 설치를 멈췄다";
    auto whole = pack(good, dir / "whole.tgz");
    // The packer's options forge member names that tar would normally not store. --transform
    // rewrites names while packing, so bin/ollama becomes ../bin/ollama and lib/ollama becomes
    // /tmp/lib/ollama, and -P stops tar from stripping the leading dot-dot or slash again.
    std::vector<Case> cases{
        {"truncated", truncated(whole, dir / "truncated.tgz"), unpackFailed, true, true},
        {"dot-dot member", pack(climbing, dir / "dotdot.tgz", {"-P", "--transform", "s,^bin,../bin,"}),
         outside, true, false},
        {"absolute member", pack(absolute, dir / "absolute.tgz", {"-P", "--transform", "s,^lib,/tmp/lib,"}),
         outside, true, false},
        {"link to an absolute place", pack(linked, dir / "linked.tgz"), outside, true, false},
        {"link climbing out", pack(climbingLink, dir / "climbing-link.tgz"), outside, true, false},
        {"no executable", pack(empty, dir / "empty.tgz"), noExecutable, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto options = serve(test.archive);
        std::string message = installFailure(options);
        // Only the beginning is compared, because what follows depends on the text of tar or on
        // the offending member.
        EXPECT_TRUE(message.starts_with(test.message)) << message;
        EXPECT_FALSE(OllamaRuntime::installedVersion());
        EXPECT_EQ(fs::exists(downloadedArchive()), test.archiveKept);
        EXPECT_EQ(fs::exists(staging()), test.stagingKept);
        EXPECT_FALSE(fs::exists(dir / "outside"));
        // Clears the kept archive and staging folder, which would otherwise be taken for leftovers
        // of the next case.
        fs::remove_all(CoreStore::ollamaFolder());
    }

    // A link that stays inside is fine.
    auto options = serve(pack(insideLink, dir / "inside-link.tgz"));
    EXPECT_EQ(installFailure(options), "(no error)");
    EXPECT_TRUE(OllamaRuntime::installedVersion());
}

TEST_F(OllamaInstallTest, TruncatedArchiveQuotesAtMostTheLast200CharactersOfTar) {
    auto whole = pack(releaseFolder(dir / "r", fakeOllamaProgram()), dir / "whole.tgz");
    auto cut = truncated(whole, dir / "cut.tgz");
    // What tar says about this archive (in the C locale, so one byte per character).
    std::string said = TarArchive::list(cut.file).output;
    // With no output from tar, the comparison below would only prove the fixed part of the
    // message.
    ASSERT_FALSE(said.empty());
    // The end of the output is quoted, not its beginning: of 250 characters the first 50 are
    // dropped, while 120 characters are quoted whole.
    std::string quoted = said.size() > 200 ? said.substr(said.size() - 200) : said;
    EXPECT_EQ(installFailure(serve(cut)), "Ollama를 풀지 못했다: " + quoted);
}

TEST_F(OllamaInstallTest, ArchiveDigestMismatchIsTheDownloadersFailure) {
    auto options = serve(standInArchive());
    // 64 hex digits have the form of a digest, so the install gets past the check for unset
    // digests and fails only when the downloaded bytes are compared.
    options.pin.archiveDigest = std::string(64, 'a');
    try {
        OllamaRuntime::install(nullptr, options);
        FAIL() << "installed";
    } catch (const Downloader::Failure& failure) {
        // as() gives null when the failure is of another kind, so this has to stop the test before
        // the next line dereferences the result.
        ASSERT_NE(failure.as<Downloader::Failure::Digest>(), nullptr);
        EXPECT_EQ(failure.as<Downloader::Failure::Digest>()->got, standInArchive().sha256);
    }
    EXPECT_FALSE(OllamaRuntime::installedVersion());
    EXPECT_FALSE(fs::exists(staging()));
}

// Without digests (or a signing team with known keys) nothing could ever be accepted: the installer says so
// before it downloads anything.
TEST_F(OllamaInstallTest, PlaceholderDigestsRefuseBeforeAnyDownload) {
    const std::string refusal =
        "Ollama 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다 — 인터넷이 되는 컴퓨터에서 "
        "scripts/record-pins로 pins.json에 기록하거나, 받아 둔 압축 파일과 그 값을 환경 변수 "
        "QUARN_OLLAMA_ARCHIVE_URL, QUARN_OLLAMA_ARCHIVE_SHA256, QUARN_OLLAMA_ARCHIVE_BYTES, "
        "QUARN_OLLAMA_EXECUTABLE_SHA256에 지정하세요";
    // Each function spoils settings that would otherwise install. An executable can be accepted by
    // its digest or by the signature of a team with known keys, so an unset executable digest is
    // refused only where the second way is closed too. An unset archive digest is refused by
    // itself.
    std::vector<std::function<void(OllamaPin::Settings&)>> placeholders{
        // The compiled-in defaults, pointed at the test server.
        [](OllamaPin::Settings& pin) {
            OllamaPin::Settings defaults;
            pin.archiveDigest = defaults.archiveDigest;
            pin.executableDigest = defaults.executableDigest;
            pin.teamIdentifier = defaults.teamIdentifier;
            pin.signingKeys = defaults.signingKeys;
        },
        [](OllamaPin::Settings& pin) { pin.archiveDigest = std::string(OllamaPin::unknownDigest); },
        // A team whose keys nobody knows accepts nothing either.
        [](OllamaPin::Settings& pin) {
            pin.executableDigest = std::string(OllamaPin::unknownDigest);
            pin.teamIdentifier = std::string(OllamaPin::expectedTeamIdentifier);
        },
        [](OllamaPin::Settings& pin) {
            pin.executableDigest = std::string(OllamaPin::unknownDigest);
            // With neither a digest nor a team, nothing is left to check the executable against.
            pin.teamIdentifier.reset();
        },
    };
    for (const auto& placeholder : placeholders) {
        auto options = serve(standInArchive());
        placeholder(options.pin);
        // Read after serve(), which creates the server in the first round; before that there is no
        // server to ask.
        size_t before = files->requestCount();
        EXPECT_EQ(installFailure(options), refusal);
        EXPECT_EQ(files->requestCount(), before) << "no request was made";
        EXPECT_FALSE(fs::exists(downloadedArchive()));
        // The downloader's partial file must be missing as well, or a download could have begun
        // without finishing.
        EXPECT_FALSE(fs::exists(Downloader::partURL(downloadedArchive())));
        EXPECT_FALSE(OllamaRuntime::installedVersion());
    }

    // pins.json records no digest yet: the compiled-in defaults hold the placeholders.
    OllamaPin::Settings defaults;
    EXPECT_EQ(defaults.archiveDigest, OllamaPin::unknownDigest);
    EXPECT_EQ(defaults.executableDigest, OllamaPin::unknownDigest);
}

TEST_F(OllamaInstallTest, QuarnctlInstallWithoutSettingsRefusesBeforeAnyDownload) {
    // The tool runs as a process of its own and takes its settings from the environment, so the
    // server is set up by hand instead of through serve(). It does hold the archive that the URL
    // names, which gives the request count of zero its meaning: a download could have been served.
    files = std::make_unique<FileServer>();
    files->add("ollama.tgz", standInArchive().file);
    auto result = quarntest::runProgram(quarntest::quarnctlPath(), {"ollama-runtime", "install"},
                                        {{"QUARNCORE_HOME", root.string()},
                                         {"QUARN_OLLAMA_ARCHIVE_URL", files->url("ollama.tgz")},
                                         {"QUARN_OLLAMA_ARCHIVE_SHA256", ""},
                                         {"QUARN_OLLAMA_EXECUTABLE_SHA256", ""},
                                         {"QUARN_OLLAMA_TEAM_IDENTIFIER", ""}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("Ollama 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다"),
              std::string::npos)
        << result.standardError;
    EXPECT_EQ(files->requestCount(), 0u);
}

TEST_F(OllamaInstallTest, ExecutableDigestMismatchKeepsThePreviousInstallation) {
    installStandIn();
    auto before = Downloader::fileDigest(OllamaRuntime::executable());

    // A well-formed release with a different program in it. serve() pins the archive as it is, so
    // the archive's own digest matches and the install gets as far as checking the executable.
    auto other = releaseFolder(dir / "other", "/bin/true");
    auto options = serve(pack(other, dir / "other.tgz"));
    options.pin.executableDigest = Downloader::fileDigest(fakeOllamaProgram());
    EXPECT_EQ(installFailure(options),
              "Ollama 실행 파일(bin/ollama)의 SHA-256이 고정된 값과 다르다 — 설치를 멈췄다");
    // The refused archive stays on disk, the staging folder goes, and the program installed
    // earlier is still the one in use. The new files may therefore replace the old ones only after
    // the executable has been accepted.
    EXPECT_TRUE(fs::exists(downloadedArchive()));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(OllamaRuntime::installedVersion());
    EXPECT_EQ(Downloader::fileDigest(OllamaRuntime::executable()), before);
}

TEST_F(OllamaInstallTest, ASignatureOfTheConfiguredTeamIsAcceptedInsteadOfTheDigest) {
    auto keys = CodeSignature::generateKeyPair();
    auto signedRelease = releaseFolder(dir / "signed", fakeOllamaProgram());
    // Signing has to come before packing, so that the archive carries the signed program and the
    // archive digest pinned by serve() covers it.
    CodeSignature::sign(signedRelease / "bin" / "ollama", "QRNOLLAMA1", keys.privateKey);
    auto archive = pack(signedRelease, dir / "signed.tgz");

    auto options = serve(archive);
    // Taking the digest away leaves the signature as the only way to acceptance.
    options.pin.executableDigest = std::string(OllamaPin::unknownDigest);
    options.pin.teamIdentifier = "QRNOLLAMA1";
    options.pin.signingKeys = std::vector<std::string>{keys.publicKey};
    EXPECT_EQ(installFailure(options), "(no error)");
    EXPECT_TRUE(OllamaRuntime::installedVersion());

    // Without this the version installed above would still be there when the second attempt
    // starts.
    fs::remove_all(CoreStore::ollamaFolder());
    options = serve(archive);
    options.pin.executableDigest = std::string(OllamaPin::unknownDigest);
    // The key is still the right one and only the team's name differs, so a valid signature must
    // also belong to the configured team. The message then names both failed checks, the digest
    // and the signature.
    options.pin.teamIdentifier = "OTHERTEAM1";
    options.pin.signingKeys = std::vector<std::string>{keys.publicKey};
    EXPECT_EQ(installFailure(options), "Ollama 실행 파일(bin/ollama)의 SHA-256이 고정된 값과 다르다, "
                                       "OTHERTEAM1 팀의 서명도 없다 — 설치를 멈췄다");
}

// The limit itself is enough: 767,623,589 bytes stop the install, one byte more lets it run, and
// an unknown amount does not stop it. The refusal has to come before any request to the server.
TEST_F(OllamaInstallTest, SpaceCheckStopsBelowTheRequiredBytesOnly) {
    struct Case {
        std::optional<int64_t> available;
        bool installs;
    };
    for (const auto& test : {Case{767'623'589, false}, Case{767'623'590, true}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(test.available ? std::to_string(*test.available) : "unknown");
        fs::remove_all(CoreStore::ollamaFolder());
        auto options = serve(standInArchive());
        // The space is asked for the download folder, so the answer is about the disk that will
        // take the archive.
        options.availableSpace = [&](const fs::path& folder) {
            EXPECT_EQ(folder, CoreStore::ollamaDownloadFolder());
            return test.available;
        };
        size_t requestsBefore = files->requestCount();
        if (test.installs) {
            EXPECT_NO_THROW(OllamaRuntime::install(nullptr, options));
            EXPECT_TRUE(OllamaRuntime::installedVersion());
            continue;
        }
        try {
            OllamaRuntime::install(nullptr, options);
            ADD_FAILURE() << "installed";
        } catch (const Downloader::Failure& failure) {
            EXPECT_EQ(failure.value(), Downloader::Failure::Case(
                                           Downloader::Failure::NotEnoughSpace{767'623'590, 767'623'589}));
            // The two amounts differ by one byte, so both are shown as 767.6 MB after rounding to
            // one decimal.
            EXPECT_EQ(QuarnError::describe(failure), "디스크 공간이 모자라다: 767.6 MB 필요, 767.6 MB 남음");
        }
        EXPECT_EQ(files->requestCount(), requestsBefore);
        EXPECT_FALSE(fs::exists(downloadedArchive()));
    }
}

TEST_F(OllamaInstallTest, DownloadFractionUsesThePinnedSizeWhenTheServerNamesNone) {
    // A chunked reply carries no length, so the downloader knows no total.
    std::string bytes = readFile(standInArchive().file);
    // The handler below reads bytes by reference on the server's side. Declared after bytes, the
    // server is destroyed before them.
    quarntest::TestHttpServer server;
    server.server().Get("/chunked.tgz", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/gzip", [&](size_t offset, httplib::DataSink& sink) {
                // The provider is called again with a growing offset and sends at most 64 KiB each
                // time. 100,000 bytes would go out as 65,536 and then 34,464, and the next call,
                // with the offset at the end, finishes the reply. Returning true keeps the
                // transfer going.
                if (offset < bytes.size()) {
                    sink.write(bytes.data() + offset, std::min<size_t>(64 * 1024, bytes.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    });
    server.start();
    OllamaRuntime::InstallOptions options;
    options.pin = pinFor(standInArchive(), server.url("/chunked.tgz"));
    // The pinned size has to be the archive's real size, because it stands in for the total the
    // server doesn't name. Only then does the last download report come to 0.85.
    options.pin.archiveBytes = standInArchive().bytes;
    options.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    std::mutex lock;
    std::vector<double> fractions;
    OllamaRuntime::install(
        [&](const std::string& text, double fraction) {
            std::lock_guard guard(lock);
            // The later steps go beyond 0.85, so they are left out; otherwise the last fraction
            // would be that of the finished install.
            if (text == "Ollama 받는 중") fractions.push_back(fraction);
        },
        options);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 0.85);
    EXPECT_TRUE(OllamaRuntime::installedVersion());
}

TEST_F(OllamaInstallTest, OfflineFailsWithTheDownloadersErrorAndInstallsNothing) {
    quarntest::ClosedPort closed;
    OllamaRuntime::InstallOptions options;
    // Nothing listens on this port, so the connection is refused at once and the test needs no
    // network.
    options.pin = pinFor(standInArchive(), "http://127.0.0.1:" + std::to_string(closed.port()) + "/a.tgz");
    options.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    try {
        OllamaRuntime::install(nullptr, options);
        FAIL() << "installed";
    } catch (const std::exception& error) {
        EXPECT_FALSE(QuarnError::describe(error).empty());
        // Either of the two error types will do, as long as it can be described to the user; the
        // test does not fix which layer reports the failed connection.
        EXPECT_TRUE(dynamic_cast<const NetworkError*>(&error) ||
                    dynamic_cast<const Downloader::Failure*>(&error))
            << QuarnError::describe(error);
    }
    EXPECT_FALSE(OllamaRuntime::installedVersion());
}

TEST_F(OllamaInstallTest, InstallsFromAnArchiveAlreadyOnDiskAndLeavesItThere) {
    const auto& archive = standInArchive();
    // A plain path and a file URL must behave alike.
    for (const std::string& address : {archive.file.string(), "file://" + archive.file.string()}) {
        SCOPED_TRACE(address);
        fs::remove_all(CoreStore::ollamaFolder());
        OllamaRuntime::InstallOptions options;
        options.pin = pinFor(archive, address);
        options.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
        EXPECT_EQ(installFailure(options), "(no error)");
        EXPECT_TRUE(OllamaRuntime::installedVersion());
        // An archive that was downloaded is removed after a success, but this one belongs to
        // whoever put it there and has to survive the install.
        EXPECT_TRUE(fs::exists(archive.file));
    }

    OllamaRuntime::InstallOptions options;
    options.pin = pinFor(archive, archive.file.string());
    // A local archive with the wrong digest is reported with its path, in a message of its own,
    // not as the downloader's digest failure.
    options.pin.archiveDigest = std::string(64, 'b');
    EXPECT_EQ(installFailure(options), "Ollama 압축 파일이 고정된 릴리스와 다르다: " + archive.file.string());
    // Building the pin again brings back the right digest, so the missing file is the only fault
    // left.
    options.pin = pinFor(archive, (dir / "missing.tgz").string());
    EXPECT_EQ(installFailure(options), "Ollama 압축 파일이 없다: " + (dir / "missing.tgz").string());
}

// An installation counts only if the version file matches the pinned version to the byte and the
// program is an executable regular file. Even a line end after the version makes it count as not
// installed.
TEST_F(OllamaInstallTest, InstalledVersionEdgeCases) {
    struct Case {
        std::string name;
        std::optional<std::string> version;
        mode_t mode;
        bool installed;
    };
    std::vector<Case> cases{
        {"exact", "0.40.6", 0755, true},          {"line end", "0.40.6\n", 0755, false},
        {"other version", "0.40.7", 0755, false}, {"empty marker", "", 0755, false},
        {"no marker", std::nullopt, 0755, false}, {"not executable", "0.40.6", 0644, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(CoreStore::ollamaFolder());
        writeFile(OllamaRuntime::executable(), "#!/bin/sh\n");
        ::chmod(OllamaRuntime::executable().c_str(), test.mode);
        // An empty optional writes no version file at all, which is a different case from a file
        // with nothing in it.
        if (test.version) writeFile(CoreStore::ollamaVersionFile(), *test.version);
        EXPECT_EQ(OllamaRuntime::installedVersion(), test.installed);
    }
    fs::remove_all(CoreStore::ollamaFolder());
    writeFile(CoreStore::ollamaVersionFile(), "0.40.6");
    EXPECT_FALSE(OllamaRuntime::installedVersion()) << "no executable";
    // Folders normally carry execute bits too, so a check of the permissions alone would accept
    // this one. The version file written above is still in place, so only the kind of file can
    // cause the refusal.
    fs::create_directories(OllamaRuntime::executable());
    EXPECT_FALSE(OllamaRuntime::installedVersion()) << "a folder in its place";
}

TEST_F(OllamaInstallTest, InstanceInstallPublishesProgressAndRefusesASecondOne) {
    auto options = fastOptions(quarntest::ClosedPort().port());
    files = std::make_unique<FileServer>();
    files->add("stand-in.tgz", standInArchive().file);
    options.installer.pin = pinFor(standInArchive(), files->url("stand-in.tgz"));
    auto& made = makeRuntime(options);
    EXPECT_EQ(made.installState().get(), OllamaRuntime::Install::none);
    std::vector<std::string> logged;
    std::vector<OllamaRuntime::Progress> seen;
    // Starts with a value on purpose: if it is empty at the end, a delivery must have emptied it.
    std::optional<OllamaRuntime::Progress> lastDelivered{OllamaRuntime::Progress{}};
    auto subscription =
        made.installing().subscribe([&](const std::optional<OllamaRuntime::Progress>& progress) {
            lastDelivered = progress;
            if (progress) seen.push_back(*progress);
        });

    // Both installs are started within one block on the main thread, so no posted progress can be
    // delivered between them. That makes the first value predictable, with 0 bytes done, and makes
    // sure the second call meets an install that is still running.
    auto [first, second, during, afterRefusal] = onMain([&] {
        made.setLog([&](const std::string& line) { logged.push_back(line); });
        auto first = made.install();
        auto during = made.installing().get();
        auto second = made.install();
        return std::tuple(first, second, during, made.installing().get());
    });
    const int64_t total = standInArchive().bytes;
    EXPECT_EQ(during, (OllamaRuntime::Progress{"Ollama 0.40.6 내려받기", 0, total}));
    EXPECT_EQ(afterRefusal, during) << "the refused install leaves the running one's progress alone";
    EXPECT_EQ(failureOf(second), "이미 설치하는 중이다");
    EXPECT_EQ(failureOf(first), "(no error)");
    onMain([] {}); // every report posted before the end has been delivered

    EXPECT_EQ(made.installState().get(), OllamaRuntime::Install::managed);
    EXPECT_EQ(made.installing().get(), std::nullopt);
    EXPECT_EQ(logged,
              std::vector<std::string>{"Ollama 0.40.6 설치됨: " + CoreStore::ollamaBinFolder().string()});
    // Deliveries carry the latest value, so a fast install may skip steps; they never go back, and the
    // last one is the end.
    for (size_t index = 1; index < seen.size(); ++index)
        EXPECT_GE(seen[index].done, seen[index - 1].done);
    EXPECT_EQ(lastDelivered, std::nullopt);
    // The callback writes to local variables of this test, so the subscription is dropped on the
    // main thread, where deliveries arrive, before those variables go away.
    onMain([&] { subscription = {}; });
}

TEST_F(OllamaInstallTest, FailedInstanceInstallClearsProgressAndKeepsTheInstallState) {
    auto options = fastOptions(quarntest::ClosedPort().port());
    files = std::make_unique<FileServer>();
    files->add("stand-in.tgz", standInArchive().file);
    options.installer.pin = pinFor(standInArchive(), files->url("stand-in.tgz"));
    // The archive itself is in order, so the install downloads and unpacks it before the
    // executable check fails. The progress has already been published by then and must be cleared
    // again.
    options.installer.pin.executableDigest = std::string(64, 'c');
    auto& made = makeRuntime(options);
    auto task = onMain([&] { return made.install(); });
    EXPECT_EQ(failureOf(task), "Ollama 실행 파일(bin/ollama)의 SHA-256이 고정된 값과 다르다 — 설치를 멈췄다");
    // Lets the main thread work through what was posted before the published values are read.
    onMain([] {});
    EXPECT_EQ(made.installing().get(), std::nullopt);
    EXPECT_EQ(made.installState().get(), OllamaRuntime::Install::none);
}

// Repeats the pinned values as literals, so a change of release has to be made here as well. The
// version occurs again in the archive's URL, in its name on disk and in the staging folder's name,
// and all of them have to move together.
TEST(OllamaPinSettings, PinnedConstants) {
    EXPECT_EQ(OllamaPin::version, "0.40.6");
    EXPECT_EQ(OllamaPin::archiveBytes(), 174'459'907);
    EXPECT_EQ(OllamaPin::requiredSpace, 767'623'590);
    EXPECT_TRUE(
        OllamaPin::archiveURL().ends_with("/ollama/ollama/releases/download/v0.40.6/ollama-linux-amd64.tgz"));
    EXPECT_TRUE(OllamaPin::isDigest(OllamaPin::archiveDigest()));
    EXPECT_EQ(OllamaPin::teamIdentifier.size(), 10u);
    EXPECT_EQ(OllamaPin::archiveName, "ollama-linux-amd64-0.40.6.tgz");
    EXPECT_EQ(OllamaPin::stagingName, "bin-0.40.6");
    OllamaPin::Settings defaults;
    EXPECT_EQ(defaults.archiveURL, OllamaPin::archiveURL());
    EXPECT_EQ(defaults.archiveBytes, OllamaPin::archiveBytes());
    EXPECT_EQ(defaults.teamIdentifier, std::string(OllamaPin::teamIdentifier));
}

TEST(OllamaPinSettings, EnvironmentOverridesOnlyWellFormedValues) {
    struct Variable {
        const char* name;
        const char* value;
    };
    // Sets the variables, reads the settings and unsets the variables again, so that neither the
    // next call nor a later test sees them.
    auto withEnvironment = [](std::vector<Variable> variables) {
        for (auto& variable : variables)
            ::setenv(variable.name, variable.value, 1);
        auto settings = OllamaPin::Settings::fromEnvironment();
        for (auto& variable : variables)
            ::unsetenv(variable.name);
        return settings;
    };
    std::string digest(64, 'A');
    auto set = withEnvironment({{"QUARN_OLLAMA_ARCHIVE_URL", "file:///srv/ollama%20copy.tgz"},
                                {"QUARN_OLLAMA_ARCHIVE_SHA256", digest.c_str()},
                                {"QUARN_OLLAMA_ARCHIVE_BYTES", "1234"},
                                {"QUARN_OLLAMA_EXECUTABLE_SHA256", digest.c_str()},
                                {"QUARN_OLLAMA_TEAM_IDENTIFIER", ""}});
    // The URL is kept as it was written. Only the local path is decoded, so %20 turns into a space
    // there.
    EXPECT_EQ(set.archiveURL, "file:///srv/ollama%20copy.tgz");
    EXPECT_EQ(set.localArchive(), "/srv/ollama copy.tgz");
    EXPECT_EQ(set.archiveDigest, digest);
    EXPECT_EQ(set.archiveBytes, 1234);
    EXPECT_EQ(set.executableDigest, digest);
    EXPECT_EQ(set.teamIdentifier, std::nullopt);

    // Empty values count as unset.
    auto empty = withEnvironment({{"QUARN_OLLAMA_ARCHIVE_URL", ""},
                                  {"QUARN_OLLAMA_ARCHIVE_SHA256", ""},
                                  {"QUARN_OLLAMA_ARCHIVE_BYTES", ""},
                                  {"QUARN_OLLAMA_EXECUTABLE_SHA256", ""}});
    EXPECT_EQ(empty, OllamaPin::Settings{});

    OllamaPin::Settings remote;
    EXPECT_EQ(remote.localArchive(), std::nullopt);
    // A file URL that names another host is not a file on this computer; localhost, like no host
    // at all, means this one.
    remote.archiveURL = "file://elsewhere/x.tgz";
    EXPECT_EQ(remote.localArchive(), std::nullopt);
    remote.archiveURL = "file://localhost/x.tgz";
    EXPECT_EQ(remote.localArchive(), "/x.tgz");
    remote.archiveURL = "ftp://mirror/x.tgz";
    EXPECT_EQ(remote.localArchive(), std::nullopt);
    // Text without a scheme is a path, a relative one from the current folder.
    remote.archiveURL = "downloads/../ollama.tgz";
    // The path is made absolute and tidied as text: downloads and the dot-dot after it cancel out,
    // although no such folder has to exist.
    EXPECT_EQ(remote.localArchive(), (std::filesystem::current_path() / "ollama.tgz").string());
}

TEST(OllamaPinSettings, MalformedValuesStopWithTheVariableNamed) {
    // A bad value must stop with an error rather than fall back to the default, which would hide a
    // typing mistake. The messages are compared whole, down to the Korean particle, which follows
    // the sound of the value's last character: 를 after "-5", 을 after "bad team".
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"QUARN_OLLAMA_ARCHIVE_SHA256", "abc",
         "환경 변수 QUARN_OLLAMA_ARCHIVE_SHA256의 값 \"abc\"를 쓸 수 없다: 16진수 64자리여야 한다"},
        {"QUARN_OLLAMA_EXECUTABLE_SHA256", "zz",
         "환경 변수 QUARN_OLLAMA_EXECUTABLE_SHA256의 값 \"zz\"를 쓸 수 없다: 16진수 64자리여야 한다"},
        {"QUARN_OLLAMA_EXECUTABLE_SHA256", "0000000000000000000000000000000000000000000000000000000000000000",
         "환경 변수 QUARN_OLLAMA_EXECUTABLE_SHA256의 값 "
         "\"0000000000000000000000000000000000000000000000000000000000000000\"을 쓸 수 없다: 0뿐인 값은 어떤 "
         "파일의 SHA-256도 아니다"},
        {"QUARN_OLLAMA_ARCHIVE_BYTES", "-5",
         "환경 변수 QUARN_OLLAMA_ARCHIVE_BYTES의 값 \"-5\"를 쓸 수 없다: 1 이상의 바이트 수여야 한다"},
        {"QUARN_OLLAMA_ARCHIVE_BYTES", "12MB",
         "환경 변수 QUARN_OLLAMA_ARCHIVE_BYTES의 값 \"12MB\"를 쓸 수 없다: 1 이상의 바이트 수여야 한다"},
        {"QUARN_OLLAMA_TEAM_IDENTIFIER", "bad team",
         "환경 변수 QUARN_OLLAMA_TEAM_IDENTIFIER의 값 \"bad team\"을 쓸 수 없다: 영문자와 숫자 1~64자여야 "
         "한다"},
    };
    for (const auto& c : cases) {
        ::setenv(c.name, c.value, 1);
        try {
            OllamaPin::Settings::fromEnvironment();
            // ADD_FAILURE lets the loop go on to unset the variable; a FAIL would return here and
            // leave it set for the tests that follow.
            ADD_FAILURE() << c.name << "=" << c.value;
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, c.message);
        }
        ::unsetenv(c.name);
    }
}

} // namespace
