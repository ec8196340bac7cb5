/*
 * Gives the runtime tests a pretend release, a local server to download it from, quarnctl
 * processes to watch and a core folder of their own. A release folder is packed, and the digest
 * and size measured from the archive go into the pin, while the file server hands out the same
 * bytes. SetUp comes first: it captures the task locals that carry the core folder, and each piece
 * of work sent to the main queue binds them again there. TearDown stops the runtime on that queue
 * before it ends whatever else still runs under the test's folder.
 */
#include "RuntimeTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/ProcessTable.h"
#include "common/RunProgram.h"

extern char** environ;

namespace ollamatest {

using namespace quarn;

fs::path fakeOllamaProgram() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "fake-ollama" / "fake-ollama";
}

// ASSERT_EQ needs a void function and returns from this one only, so a caller goes on after a
// failed tar with the test already marked as failed.
void runTar(const std::vector<std::string>& arguments) {
    auto result = ChildProcess::run("/usr/bin/tar", arguments);
    ASSERT_EQ(result.status, 0) << result.output;
}

PackedArchive describe(const fs::path& file) {
    return {file, Downloader::fileDigest(file), static_cast<int64_t>(fs::file_size(file))};
}

fs::path releaseFolder(const fs::path& folder, const fs::path& program) {
    fs::create_directories(folder / "bin");
    fs::copy_file(program, folder / "bin" / "ollama", fs::copy_options::overwrite_existing);
    fs::permissions(folder / "bin" / "ollama", fs::perms(0755));
    quarntest::writeFile(folder / "lib" / "ollama" / "libggml-base.so", "not really a library\n");
    return folder;
}

PackedArchive pack(const fs::path& folder, const fs::path& archive, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"-czf", archive.string(), "-C", folder.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // A missing folder is left out, because tar ends with an error for a name it cannot find. This
    // lets a test pack a release without its lib.
    for (const char* top : {"bin", "lib"}) {
        if (fs::exists(folder / top)) arguments.emplace_back(top);
    }
    runTar(arguments);
    return describe(archive);
}

PackedArchive truncated(const PackedArchive& archive, const fs::path& file) {
    std::string bytes = quarntest::readFile(archive.file);
    // The digest and size returned are those of the cut file, so a pin made from them matches the
    // download and the damage is left for the unpacking to find. 1001 bytes are cut to 500.
    quarntest::writeFile(file, bytes.substr(0, bytes.size() / 2));
    return describe(file);
}

FileServer::FileServer() {
    server_.server().Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string name = request.matches[1];
        std::lock_guard lock(mutex_);
        auto found = files_.find(name);
        if (found == files_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second, "application/gzip");
    });
    server_.start();
}

void FileServer::add(const std::string& name, const fs::path& file) {
    std::lock_guard lock(mutex_);
    // The bytes are read now, so a later change to the file is not served; adding the same name
    // again replaces them.
    files_[name] = quarntest::readFile(file);
}

Background::Background(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // An inherited entry whose name is about to be set is dropped, so that the child never
        // sees two values for it. Only the part before '=' is compared.
        if (!variables.contains(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<std::string> all{quarntest::quarnctlPath().string()};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not grow or change from here until
    // the spawn.
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int ends[2];
    // Close-on-exec keeps both ends out of programs started later; one that inherited the write
    // end would hold the pipe open after this child had gone. The copy that dup2 makes on standard
    // output does not carry the flag, so the child keeps that one.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    int spawned = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    out_ = ends[0];
    if (spawned != 0) throw std::runtime_error("spawn failed");
}

Background::~Background() {
    // Once waited for, the pid may belong to another process, so it is not signalled again.
    if (!exited_) {
        ::kill(pid_, SIGTERM);
        wait();
    }
    ::close(out_);
}

// One deadline covers the whole line. Output that ends without a newline gives no value, and its
// partial text is dropped.
std::optional<std::string> Background::line() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out_, POLLIN, 0};
        // The short poll brings the loop back to its deadline even when the child stays silent.
        if (::poll(&entry, 1, 100) <= 0) continue;
        char c;
        // Reading a single byte leaves everything after the newline in the pipe for the next call.
        if (::read(out_, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return text;
        text += c;
    }
    return std::nullopt;
}

// Blocks without a limit and reaps the child, so it is meant to be called once.
int Background::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> processesUnder(const fs::path& folder) {
    // The closing slash keeps a sibling out: "/tmp/core/" does not match "/tmp/core-2/bin/ollama".
    std::string prefix = fs::weakly_canonical(folder).string() + "/";
    return ProcessTable::pids([&](pid_t pid) {
        auto path = ProcessTable::path(pid);
        return path && path->starts_with(prefix);
    });
}

void RuntimeTest::SetUp() {
    root = dir / "core";
    {
        // The binding lasts only for this block, but the copied locals keep its value, which can
        // then be put in force on any thread.
        auto bound = CoreStore::rootOverride.bind(root);
        locals = TaskContext::current().locals;
    }
    scope_.emplace(TaskContext{CancelToken(), locals});
}

void RuntimeTest::TearDown() {
    if (runtime) {
        // The runtime is destroyed on the queue it was made on, after its server has been told to
        // stop.
        onMain([&] {
            runtime->stopServer();
            runtime.reset();
        });
    }
    // Whatever a failed test left running under its folder goes with it.
    ProcessTable::terminate(processesUnder(dir.path()), std::chrono::milliseconds(500));
    scope_.reset();
}

OllamaRuntime::Options RuntimeTest::fastOptions(int port, OllamaPin::Settings pin) const {
    OllamaRuntime::Options options;
    options.port = port;
    // 400 pauses of 25 ms come to 10 seconds.
    options.probeCount = 400;
    options.probePause = std::chrono::milliseconds(25);
    options.probeTimeout = 5;
    options.exitWait = std::chrono::milliseconds(5000);
    options.runnerGrace = std::chrono::milliseconds(1000);
    options.killGrace = std::chrono::duration<double>(2.0);
    options.installer.pin = std::move(pin);
    options.installer.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    return options;
}

OllamaPin::Settings RuntimeTest::pinFor(const PackedArchive& archive, const std::string& url) const {
    OllamaPin::Settings pin;
    pin.archiveURL = url;
    pin.archiveDigest = archive.sha256;
    pin.archiveBytes = archive.bytes;
    // Taken from the program itself and not from the archive, so an archive holding a different
    // executable does not fit this pin.
    pin.executableDigest = Downloader::fileDigest(fakeOllamaProgram());
    pin.teamIdentifier.reset();
    return pin;
}

OllamaRuntime& RuntimeTest::makeRuntime(OllamaRuntime::Options options) {
    OllamaClient client("http://127.0.0.1:" + std::to_string(options.port));
    // A second call replaces the earlier runtime, and references to that one end with it.
    onMain([&] { runtime = std::make_unique<OllamaRuntime>(client, 65536, queue, options); });
    return *runtime;
}

const PackedArchive& RuntimeTest::standInArchive() {
    // Packed once, so the bytes served and the digest pinned come from the same archive.
    if (!standIn_) {
        auto folder = releaseFolder(dir / "release", fakeOllamaProgram());
        standIn_ = pack(folder, dir / "stand-in.tgz");
    }
    return *standIn_;
}

void RuntimeTest::installStandIn() {
    if (!files) files = std::make_unique<FileServer>();
    // The archive has to be on the server before the install below asks for it.
    files->add("stand-in.tgz", standInArchive().file);
    OllamaRuntime::InstallOptions options;
    options.pin = pinFor(standInArchive(), files->url("stand-in.tgz"));
    options.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    OllamaRuntime::install(nullptr, options);
    ASSERT_TRUE(OllamaRuntime::installedVersion());
}

} // namespace ollamatest
