// What the developer tools do with special files, open umasks, hostile sandbox profiles, foreign pid files,
// silent servers, unwritable leases and links out of a migrated folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/ClosedPort.h"
#include "common/Eventually.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;
using quarntest::ProgramResult;
using quarntest::TempDir;

// Only a hang guard: every case here ends within seconds, and a hang shows as exit status 124.
constexpr const char* kHangGuard = "120";

// The command becomes "timeout 120 tool arguments", and timeout passes on the tool's own exit
// status unless the time runs out. Opening a FIFO can block for good, so without the guard one bad
// case would stop the whole test run.
ProgramResult runTool(const std::string& tool, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> arguments{kHangGuard, quarntest::builtTool(tool).string()};
    arguments.insert(arguments.end(), args.begin(), args.end());
    return quarntest::runProgram("/usr/bin/timeout", arguments, environment);
}

// The same under a umask of 000, as a user whose shell sets it would run it.
ProgramResult runToolOpenUmask(const std::string& tool, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment = {}) {
    // The word after the script, "sh", becomes $0, and the rest become "$@", whose quotes keep
    // arguments with spaces whole. The exec puts timeout in the shell's place, so the exit status
    // comes through as in runTool.
    std::vector<std::string> arguments{"-c", "umask 000; exec /usr/bin/timeout \"$@\"", "sh", kHangGuard,
                                       quarntest::builtTool(tool).string()};
    arguments.insert(arguments.end(), args.begin(), args.end());
    return quarntest::runProgram("/bin/sh", arguments, environment);
}

std::string describe(const ProgramResult& result) {
    return "exit " + std::to_string(result.exitCode) + "\nstdout: " + result.standardOutput +
           "\nstderr: " + result.standardError;
}

// MARK: - Writers and special files

// A special file in the test's own folder: always a FIFO, and as root also a private character device
// with the numbers of /dev/null (the system's /dev is never touched).
struct SpecialNode {
    // Goes into the failure trace and into the name of the node's file or folder, which keeps the
    // FIFO and device rounds apart.
    const char* kind;
    // Creates the node at the path and returns false when the system call fails.
    std::function<bool(const fs::path&)> make;
    // Tells from the result of lstat whether the path still holds the node that was made there.
    std::function<bool(const struct stat&)> still;
};

std::vector<SpecialNode> specialNodes() {
    std::vector<SpecialNode> nodes{
        {"FIFO", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
         [](const struct stat& info) { return S_ISFIFO(info.st_mode); }},
    };
    // Making a character device takes privileges an ordinary user lacks, so that user's run covers
    // the FIFO alone. The check compares the device numbers too, so a different device put in its
    // place would also be noticed.
    if (::geteuid() == 0) {
        nodes.push_back(
            {"device",
             [](const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
             [](const struct stat& info) { return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3); }});
    }
    return nodes;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder. The path
// method gives the string form that command lines need.
class HostileFiles : public testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_F(HostileFiles, WritersRefuseAFifoOrADeviceAsTheirOutput) {
    quarntest::TestHttpServer server;
    server.server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("release bytes", "application/octet-stream");
    });
    server.start();
    // A real picture, so that the image commands get past reading their input and fail on the
    // output.
    quarn::OCREngine::writePNG(*quarn::Image::filled(8, 8), dir / "in.png");

    struct Writer {
        const char* name;
        std::string tool;
        std::string output; // the file name the node gets
        // A function and not a fixed list, because the output's path changes with each kind of
        // node.
        std::function<std::vector<std::string>(const std::string& output)> args;
    };
    const std::string input = path("in.png");
    const Writer writers[] = {
        {"image scale", "quarnctl", "scaled.png",
         [&](const std::string& out) {
             return std::vector<std::string>{"image", "scale", input, out, "--factor", "0.5"};
         }},
        {"image crop", "quarnctl", "cropped.png",
         [&](const std::string& out) {
             return std::vector<std::string>{"image", "crop", input, out, "--rect", "0,0,0.5,0.5"};
         }},
        {"image jpeg", "quarnctl", "small.jpg",
         [&](const std::string& out) {
             return std::vector<std::string>{"image", "jpeg", input, out};
         }},
        {"audio chime", "quarnctl", "chime.m4a",
         [](const std::string& out) {
             return std::vector<std::string>{"audio", "chime", "-o", out};
         }},
        {"fetch", "quarnctl", "fetched.bin",
         [&](const std::string& out) {
             // "release bytes" is 13 bytes long, so the size given is right and cannot be the
             // reason for the refusal.
             return std::vector<std::string>{"fetch", server.url("/file.bin"), out, "--size", "13"};
         }},
        {"render pdf-sample", "dravikctl", "sample.pdf",
         [](const std::string& out) {
             return std::vector<std::string>{"render", "pdf-sample", out};
         }},
        {"render teeth", "dravikctl", "teeth.png",
         [](const std::string& out) {
             return std::vector<std::string>{"render", "teeth", out};
         }},
        {"voice wav", "dravikctl", "tone.wav",
         [](const std::string& out) {
             return std::vector<std::string>{"voice", "wav", "--rate", "8000", "-o", out, "0.1", "-0.1"};
         }},
        {"update download", "dravikctl", "update.zip",
         [&](const std::string& out) {
             return std::vector<std::string>{"update", "download", server.url("/file.bin"), out};
         }},
    };
    for (const auto& node : specialNodes()) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + " into a " + node.kind);
            // A path of its own for each pair, such as "FIFO-scaled.png"; the writer's file name
            // extension is kept.
            auto output = dir / (std::string(node.kind) + "-" + writer.output);
            ASSERT_TRUE(node.make(output));
            auto result = runTool(writer.tool, writer.args(output.string()));
            // Exit code 1 separates a refusal from a hang, which would show as 124, and from bad
            // arguments, which give 2.
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            // "…은/는 일반 파일이 아니다 (FIFO)": the particle follows the name.
            EXPECT_NE(result.standardError.find(output.string()), std::string::npos) << describe(result);
            EXPECT_NE(result.standardError.find(" 일반 파일이 아니다 ("), std::string::npos)
                << describe(result);
            struct stat info {};
            // lstat looks at the path itself. A writer that made a temporary file and renamed it
            // over the node would leave a regular file here, and the check below would fail.
            ASSERT_EQ(::lstat(output.c_str(), &info), 0);
            EXPECT_TRUE(node.still(info)) << "the node was replaced";
            // Nothing is left beside it either.
            for (const auto& entry : fs::directory_iterator(dir.path()))
                EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(HostileFiles, FetchRefusesAFifoAtThePartFileAtOnce) {
    quarntest::TestHttpServer server;
    server.server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("release bytes", "application/octet-stream");
    });
    server.start();
    // Fetch keeps two files beside its destination, named by adding these endings to the
    // destination's whole name.
    for (const char* beside : {".part", ".part.validator"}) {
        SCOPED_TRACE(beside);
        // Each round has its own destination. The first is "dest.part.bin", with its FIFO at
        // "dest.part.bin.part".
        auto destination = dir / (std::string("dest") + beside + ".bin");
        auto fifo = destination.string() + beside;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto result = runTool("quarnctl", {"fetch", server.url("/file.bin"), destination.string()});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_NE(result.standardError.find(fifo + "는 일반 파일이 아니다 (FIFO)"), std::string::npos)
            << describe(result);
        struct stat info {};
        ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        // The refusal comes before anything is put at the destination, so no file may appear
        // there.
        EXPECT_FALSE(fs::exists(destination));
    }
}

TEST_F(HostileFiles, FetchNeverFollowsALinkAtThePartFile) {
    quarntest::TestHttpServer server;
    server.server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("release bytes", "application/octet-stream");
    });
    server.start();
    for (const char* beside : {".part", ".part.validator"}) {
        SCOPED_TRACE(beside);
        // The link's target exists and has known content, so writing or truncating through the
        // link would show.
        auto outside = dir / (std::string("outside") + beside);
        quarntest::writeFile(outside, "keep");
        auto destination = dir / (std::string("linked") + beside + ".bin");
        auto link = destination.string() + beside;
        fs::create_symlink(outside, link);
        auto result = runTool("quarnctl", {"fetch", server.url("/file.bin"), destination.string()});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_NE(result.standardError.find(link + "는 일반 파일이 아니다 (심볼릭 링크)"), std::string::npos)
            << describe(result);
        EXPECT_EQ(quarntest::readFile(outside), "keep");
        // The link has to remain as well as its target: replacing it with a fresh file would also
        // be a change to something the tool did not make.
        EXPECT_EQ(fs::read_symlink(link), outside);
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link at the destination would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination, error)));
    }
}

TEST_F(HostileFiles, SampleWritersRefuseASpecialFileInTheirFolder) {
    struct Writer {
        const char* name;
        const char* file; // what the command writes into its folder
        std::vector<std::string> args;
    };
    // The --out argument is missing here because the folder differs for each kind of node; it is
    // added below.
    const Writer writers[] = {
        {"samples scans",
         "scans.json",
         {"samples", "scans", "receipts", "--label", "L", "--params", R"({"count":1})"}},
        {"samples data", "ledger.json", {"samples", "data", "ledger", "--label", "L"}},
    };
    for (const auto& node : specialNodes()) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + " beside a " + node.kind);
            // A folder in spite of its name, such as "FIFO-scans.json". The node sits inside it
            // under the name the command writes, so the output folder is usable and just the file
            // is not.
            auto folder = dir / (std::string(node.kind) + "-" + writer.file);
            fs::create_directories(folder);
            auto output = folder / writer.file;
            ASSERT_TRUE(node.make(output));
            auto args = writer.args;
            args.insert(args.end(), {"--out", folder.string()});
            auto result = runTool("dravikctl", args);
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            EXPECT_NE(result.standardError.find(output.string()), std::string::npos) << describe(result);
            EXPECT_NE(result.standardError.find(" 일반 파일이 아니다 ("), std::string::npos)
                << describe(result);
            struct stat info {};
            ASSERT_EQ(::lstat(output.c_str(), &info), 0);
            EXPECT_TRUE(node.still(info)) << "the node was replaced";
        }
    }
}

// MARK: - Logs that are not regular files

// Every variable of this process, for a child that must see the same folders.
quarn::Environment thisEnvironment() {
    quarn::Environment environment;
    // The list ends with a null pointer.
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". An
        // entry without the sign is skipped.
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

TEST_F(HostileFiles, AChildsLogIsNeverAFifoNorALinkOut) {
    quarntest::writeFile(dir / "outside.log", "keep");
    // The log's path is a link to a file that exists, so following it would add the child's output
    // to "keep".
    fs::create_symlink(dir / "outside.log", dir / "linked.log");
    ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0600), 0);
    for (const char* name : {"fifo.log", "linked.log"}) {
        SCOPED_TRACE(name);
        quarn::ChildProcess::Options options;
        options.logFile = dir / name;
        // A FIFO would hold the opening until a reader came: the child runs, without its log.
        auto result = quarn::ChildProcess::run("/bin/echo", {"said"}, options);
        // The child has to succeed in both rounds: a log that cannot be used costs the log, not
        // the run. The result comes back without the newline that echo prints.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "said");
    }
    struct stat info {};
    ASSERT_EQ(::lstat(path("fifo.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(quarntest::readFile(dir / "outside.log"), "keep");
}

TEST_F(HostileFiles, AFifoAtTheServerLogNeverHoldsItsStart) {
    ::setenv("QUARNCORE_HOME", path("core").c_str(), 1);
    // The stand-in server in the managed server's place.
    auto fake = quarntest::builtTool("fake-ollama");
    // These paths are asked for only after QUARNCORE_HOME points into the test's folder. The tool
    // started below receives the same variable through thisEnvironment.
    auto executable = quarn::OllamaRuntime::executable();
    quarntest::writeFile(executable, "#!/bin/sh\nexec '" + fake.string() + "' \"$@\"\n");
    fs::permissions(executable, fs::perms(0755));
    quarntest::writeFile(quarn::CoreStore::ollamaVersionFile(), std::string(quarn::OllamaPin::version));
    auto log = quarn::CoreStore::ollamaLogFile();
    // mkfifo does not create missing parent folders.
    fs::create_directories(log.parent_path());
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);

    quarntest::ClosedPort free;
    int port = free.port();
    // The port has to be let go before the tool starts, or the server could not bind it.
    free.release();
    quarn::ChildProcess::Options options;
    options.environment = thisEnvironment();
    quarn::ChildProcess tool("quarnctl", quarntest::builtTool("quarnctl"),
                             {"ollama-runtime", "--port", std::to_string(port), "start"}, options);
    // Guards lines, which the output callback extends while the test body searches it.
    std::mutex mutex;
    std::string lines;
    tool.start([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines += line + "\n";
    });
    auto said = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return lines.find(text) != std::string::npos;
    };
    bool serving = false;
    // The wait also ends when the tool exits, so a failed start is reported without using up the
    // whole waiting time.
    quarntest::eventually([&] {
        serving = said("serving on 127.0.0.1:" + std::to_string(port));
        return serving || !tool.isRunning();
    });
    // A second look, since the line can arrive after the search and before the check that the tool
    // is running.
    serving = serving || said("serving on");
    ::kill(tool.pid(), SIGTERM);
    // SIGTERM is the ordinary way to end this command: it has to exit with 0 and say "stopped".
    // Waiting for the exit first gives that last line time to be printed.
    EXPECT_EQ(tool.waitForExit(), 0);
    EXPECT_TRUE(serving) << lines;
    EXPECT_TRUE(said("stopped")) << lines;
    struct stat info {};
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // Ends a server that is still on record, in case the tool left one running. This has to come
    // before the variable is unset, while the records are looked up in the test's folder.
    for (const auto& record : quarn::OllamaRuntime::recordedServers())
        quarn::OllamaRuntime::stopRecorded(record);
    ::unsetenv("QUARNCORE_HOME");
}

// MARK: - Folders under an open umask

// Every folder below `root` (itself included) that group or others may write.
std::vector<std::string> foldersWritableByOthers(const fs::path& root) {
    // Collects paths instead of a yes or no, so a failed comparison with the empty list prints the
    // offending folders. A root that does not exist also gives an empty list, which is why callers
    // assert the command's success first.
    std::vector<std::string> found;
    auto check = [&](const fs::path& folder) {
        // lstat keeps a link to a folder from being judged by its target's mode. The mask is 022:
        // mode 0775 leaves 020 and is reported, 0755 leaves nothing.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            (info.st_mode & (S_IWGRP | S_IWOTH)))
            found.push_back(folder.string());
    };
    // The iterator yields only what lies below the root, so the root is checked by itself.
    check(root);
    std::error_code error;
    // Both the constructor and increment report through error, so a folder that cannot be read
    // ends the walk instead of throwing.
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
        check(entry->path());
    return found;
}

TEST_F(HostileFiles, FoldersMadeUnderAnOpenUmaskAreWritableByTheOwnerOnly) {
    std::map<std::string, std::string> environment{
        {"QUARNCORE_HOME", path("core")}, {"XDG_CONFIG_HOME", path("config")}, {"DRAVIK_HOME", ""}};
    // The key is made under the ordinary umask; only the commands whose folders are examined run
    // under the open one.
    auto key = runTool("dravikctl", {"catalog", "keygen", "--key", path("signing.pem")}, environment);
    ASSERT_EQ(key.exitCode, 0) << describe(key);
    // The first line printed is the public key, which the install below is told to trust.
    std::string publicKey = key.standardOutput.substr(0, key.standardOutput.find('\n'));

    auto published = runToolOpenUmask("dravikctl",
                                      {"catalog", "publish", "--src",
                                       (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string(),
                                       "--version", "2026.12", "--min-app", "0", "--track", "public", "--key",
                                       path("signing.pem"), "--out", path("dist/public")},
                                      environment);
    ASSERT_EQ(published.exitCode, 0) << describe(published);
    // Starts at "dist", the parent that publish had to create as well, and not at the folder named
    // on the command line.
    EXPECT_EQ(foldersWritableByOthers(dir / "dist"), std::vector<std::string>{});
    // A distribution folder is served: others read it.
    struct stat info {};
    ASSERT_EQ(::stat(path("dist/public/files").c_str(), &info), 0);
    // The mask drops the file type bits. An exact 0755 guards both sides: others cannot write, yet
    // they can still read and enter.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    auto installed = runToolOpenUmask("dravikctl",
                                      {"catalog", "install", "--dist", path("dist/public"), "--data",
                                       path("data/deeper"), "--trust", publicKey},
                                      environment);
    ASSERT_EQ(installed.exitCode, 0) << describe(installed);
    EXPECT_EQ(foldersWritableByOthers(dir / "data"), std::vector<std::string>{});
    ASSERT_EQ(::stat(path("data/deeper").c_str(), &info), 0);
    // Stricter than the distribution: under a umask of 000, a mode of 0700 can come only from the
    // tool asking for it.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the data folder is its owner's alone";

    // This command and the two after it write below several missing levels, so each created parent
    // is examined along with the last folder.
    auto samples = runToolOpenUmask(
        "dravikctl", {"samples", "data", "ledger", "--label", "L", "--out", path("samples/a/b")},
        environment);
    ASSERT_EQ(samples.exitCode, 0) << describe(samples);
    auto scans = runToolOpenUmask("dravikctl",
                                  {"samples", "scans", "receipts", "--label", "L", "--params",
                                   R"({"count":1})", "--out", path("scans/a/b")},
                                  environment);
    ASSERT_EQ(scans.exitCode, 0) << describe(scans);
    EXPECT_EQ(foldersWritableByOthers(dir / "scans"), std::vector<std::string>{});
    EXPECT_EQ(foldersWritableByOthers(dir / "samples"), std::vector<std::string>{});

    auto audio =
        runToolOpenUmask("quarnctl", {"audio", "chime", "-o", path("audio/a/b/chime.m4a")}, environment);
    ASSERT_EQ(audio.exitCode, 0) << describe(audio);
    EXPECT_EQ(foldersWritableByOthers(dir / "audio"), std::vector<std::string>{});
}

// MARK: - The sandbox launcher's profile

TEST_F(HostileFiles, TheSandboxProfileCannotChooseTheProgram) {
    auto launcher = quarntest::builtTool("quarn-sandbox");
    const std::pair<std::string, std::string> profiles[] = {
        {"--ro-bind\n/\n/\nINJECTED\n--\n/bin/echo\nfine\n",
         "line 4: \"INJECTED\" is not an option a profile may use"},
        {"# a bare word\n/bin/sh\n", "line 2: \"/bin/sh\" is not an option a profile may use"},
        {"--ro-bind\n/\n/\n--setenv\nA\n", "line 4: \"--setenv\" needs 2 arguments, the profile ends first"},
        {"--unshare-net\n--chdir\n", "line 2: \"--chdir\" needs 1 argument, the profile ends first"},
        {"--ro-bind-fd\n3\n/\n", "line 1: \"--ro-bind-fd\" reads from a file descriptor"},
        {"--help\n", "line 1: \"--help\" is not an option a profile may use"},
    };
    for (const auto& [text, message] : profiles) {
        SCOPED_TRACE(message);
        quarntest::writeFile(dir / "profile", text);
        // Were bubblewrap started, the program would leave its mark.
        auto result =
            quarntest::runProgram("/usr/bin/timeout", {kHangGuard, launcher.string(), "-f", path("profile"),
                                                       "/bin/sh", "-c", "touch \"$0\"", path("started")});
        // timeout also returns 126, for a command it cannot run, so the message below is needed to
        // show that the launcher itself refused.
        EXPECT_EQ(result.exitCode, 126) << describe(result);
        EXPECT_NE(result.standardError.find("refusing the profile " + path("profile") + ", " + message),
                  std::string::npos)
            << describe(result);
        // With -c the shell takes the word after the script as $0, so a program that did start
        // would have created this very file.
        EXPECT_FALSE(fs::exists(dir / "started"));
    }
}

// MARK: - A live server's pid file

TEST_F(HostileFiles, StopLeavesTheFileOfALiveForeignServer) {
    // Another application's server: a process this runtime never recorded.
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    // The child replaces itself with sleep. If that fails, _exit leaves at once, so the child does
    // not go on to run the rest of the tests as a second copy.
    if (server == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    fs::create_directories(dir / "core/ollama");
    auto pidFile = dir / "core/ollama/serve.pid";
    // The process id with and without a final newline: both forms have to be read as the same live
    // process.
    for (const std::string& text : {std::to_string(server), std::to_string(server) + "\n"}) {
        SCOPED_TRACE(text);
        quarntest::writeFile(pidFile, text);
        auto result = runTool("quarnctl", {"ollama-runtime", "stop"}, {{"QUARNCORE_HOME", path("core")}});
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(::kill(server, 0), 0) << "the server was ended";
        ASSERT_TRUE(fs::exists(pidFile)) << "the file of a live server went";
        // The file has to stay as it was, byte for byte, and not be written again in another form.
        EXPECT_EQ(quarntest::readFile(pidFile), text);
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    // Once the process is gone the file is stale.
    auto result = runTool("quarnctl", {"ollama-runtime", "stop"}, {{"QUARNCORE_HOME", path("core")}});
    // The wait above is part of making the process go: a killed child keeps its process id until
    // its parent has collected it.
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_FALSE(fs::exists(pidFile));
}

// MARK: - A server that accepts and stays silent

// Accepts every connection; with `sendsHead` it answers with the head of a streamed reply, and then (or
// at once) says nothing more until the test ends.
class SilentServer {
  public:
    explicit SilentServer(bool sendsHead) : sendsHead_(sendsHead) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Loopback only. The port stays 0 in the zeroed address, so bind picks a free one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        // getsockname writes the chosen port back into address, in network byte order, hence the
        // ntohs.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the listener is ready and the other members are constructed, because
        // the thread uses them at once.
        thread_ = std::thread([this] {
            for (;;) {
                int connection = ::accept(listener_, nullptr, nullptr);
                // accept fails when the destructor shuts the listener down; that is the thread's
                // way out.
                if (connection < 0) return;
                // Kept open until the destructor, because closing a connection would tell the
                // client that the reply is over, and the client has to meet silence.
                connections_.push_back(connection);
                if (!sendsHead_) continue;
                const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n";
                // The length leaves out the string's final zero byte. MSG_NOSIGNAL keeps a client
                // that has already left from ending the test process with SIGPIPE.
                [[maybe_unused]] auto sent = ::send(connection, head, sizeof head - 1, MSG_NOSIGNAL);
            }
        });
    }
    ~SilentServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown above wakes the thread out of accept. The list of connections has no lock,
        // so it may be read only after this join.
        thread_.join();
        for (int connection : connections_)
            ::close(connection);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    bool sendsHead_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> connections_;
};

TEST_F(HostileFiles, ChatEndsWhenTheServerStaysSilent) {
    // The two rounds exercise the two limits: without a head the head timeout has to end the chat,
    // and after the head the chunk timeout. Both give the same message.
    for (bool sendsHead : {false, true}) {
        SCOPED_TRACE(sendsHead ? "silent after the head" : "silent from the start");
        SilentServer server(sendsHead);
        auto result = runTool("quarnctl", {"chat", "--base", server.url(), "--model", "m", "--head-timeout",
                                           "1", "--chunk-timeout", "1", "hello"});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_NE(result.standardError.find("요청 시간이 초과되었다"), std::string::npos) << describe(result);
    }
    // A head timeout of zero is refused as a bad argument, with 2 instead of the 1 of a chat that
    // timed out.
    auto usage = runTool(
        "quarnctl", {"chat", "--base", "http://127.0.0.1:1", "--model", "m", "--head-timeout", "0", "hello"});
    EXPECT_EQ(usage.exitCode, 2) << describe(usage);
}

// MARK: - A lease that cannot be recorded

TEST_F(HostileFiles, ALeaseThatCannotBeWrittenIsNoLease) {
    // A regular file stands where the state folder belongs, so nothing can be created below it.
    // Unlike permission bits, this stops root as well.
    quarntest::writeFile(dir / "core/state", "not a folder");
    auto result = runTool("quarnctl", {"lease", "acquire", "--app", "a", "--models", "m1"},
                          {{"QUARNCORE_HOME", path("core")}});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // A script reads standard output to learn whether it holds the lease, so the word must not
    // appear when nothing was recorded.
    EXPECT_EQ(result.standardOutput.find("acquired"), std::string::npos) << describe(result);
    EXPECT_NE(result.standardError.find("로컬 모델 임대를 기록하지 못했다: " + path("core/state")),
              std::string::npos)
        << describe(result);
    // The file in the way is left alone and not removed to make room for the folder.
    EXPECT_EQ(quarntest::readFile(dir / "core/state"), "not a folder");
}

// MARK: - Migration and links out of the migrated folder

TEST_F(HostileFiles, MigrationLeavesALinkOutOfTheFolder) {
    fs::create_directories(dir / "app/ollama");
    fs::create_symlink("/etc", dir / "app/ollama/models");
    auto result = runTool("quarnctl",
                          {"migrate", "--app", "dravik", "--app-root", path("app"), "--core", path("core")});
    // Leaving something behind counts as a failure of the whole command, and the reason is listed
    // on standard output.
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_NE(result.standardOutput.find("not moved " + path("app/ollama/models") +
                                         ": a link that leads out of its folder (to /etc)"),
              std::string::npos)
        << describe(result);
    std::error_code error;
    // symlink_status sees a link itself, so this also notices the link having been moved or copied
    // over.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "core/ollama/models", error)));
    EXPECT_EQ(fs::read_symlink(dir / "app/ollama/models"), "/etc");
}

TEST_F(HostileFiles, MigrationLeavesAFolderHoldingALinkOutAtAnyDepth) {
    // A link directly in the models folder and one two folders further down, so a search of the
    // top level alone would not do.
    for (const std::string inside : {"blobs", "a/b/blobs"}) {
        SCOPED_TRACE(inside);
        // Both rounds use the same folders, so the first round's link and files have to go before
        // the second.
        fs::remove_all(dir / "app");
        fs::remove_all(dir / "core");
        auto link = dir / "app/ollama/models" / inside;
        fs::create_directories(link.parent_path());
        // An ordinary file beside the link. It has to stay in place too, since the folder is moved
        // as a whole or not at all.
        quarntest::writeFile(dir / "app/ollama/models/manifests/m", "manifest");
        fs::create_symlink("/etc", link);
        auto result = runTool(
            "quarnctl", {"migrate", "--app", "dravik", "--app-root", path("app"), "--core", path("core")});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_NE(result.standardOutput.find("not moved " + path("app/ollama/models") +
                                             ": it holds a link that leads out of it (" + link.string() +
                                             " to /etc)"),
                  std::string::npos)
            << describe(result);
        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "core/ollama/models", error)));
        EXPECT_EQ(fs::read_symlink(link), "/etc");
        EXPECT_EQ(quarntest::readFile(dir / "app/ollama/models/manifests/m"), "manifest");
    }
}

// MARK: - Sample parameters

TEST_F(HostileFiles, ScanParamsOfTheWrongKindAreRefusedByName) {
    // The first two are not objects, and the next three hold a count that is not an integer; the
    // message shows the value as JSON, so the text "6" keeps its quotes. 1e300 is a whole number
    // but far too large, and gets the range message instead.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "params는 객체여야 한다: []"},
        {"null", "params는 객체여야 한다: null"},
        {R"({"count":"6"})", "params.count 값은 정수여야 한다: \"6\""},
        {R"({"count":6.5})", "params.count 값은 정수여야 한다: 6.5"},
        {R"({"count":null})", "params.count 값은 정수여야 한다: null"},
        {R"({"count":1e300})", "count 값은 0부터"},
    };
    for (const auto& [params, message] : cases) {
        SCOPED_TRACE(params);
        auto result = runTool("dravikctl", {"samples", "scans", "receipts", "--label", "L", "--params",
                                            params, "--out", path("scans")});
        // All of these parse as JSON, so the refusal is exit code 1; text that does not parse
        // gives 2.
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_NE(result.standardError.find(message), std::string::npos) << describe(result);
    }
}

// MARK: - Messages

TEST_F(HostileFiles, MessagesNameWhatIsWrong) {
    // Opening a FIFO for reading waits for a writer, so the command has to look at the kind of
    // file before it opens it.
    ASSERT_EQ(::mkfifo(path("recording.wav").c_str(), 0600), 0);
    auto transcribe = runTool("dravikctl", {"voice", "transcribe", path("recording.wav")});
    // The recording is an argument that cannot be used, hence 2, where the refused outputs above
    // give 1.
    EXPECT_EQ(transcribe.exitCode, 2) << describe(transcribe);
    EXPECT_NE(transcribe.standardError.find("FILE: not a regular file (FIFO): " + path("recording.wav")),
              std::string::npos)
        << describe(transcribe);

    fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min", dir / "catalog",
             fs::copy_options::recursive);
    // Valid JSON by its grammar, but 1e400 is beyond the largest double, about 1.8e308. The
    // message has to name the file and say that the number is too large.
    quarntest::writeFile(dir / "catalog/packages.json", "[1e400]");
    auto check = runTool("dravikctl", {"catalog", "check", path("catalog")});
    EXPECT_NE(check.exitCode, 0) << describe(check);
    EXPECT_NE(check.standardError.find("packages.json를 읽지 못했다:  — 숫자가 너무 커서 읽을 수 없다"),
              std::string::npos)
        << describe(check);
}

} // namespace
