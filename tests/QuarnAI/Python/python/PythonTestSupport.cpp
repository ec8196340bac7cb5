#include "PythonTestSupport.h"

#include <fstream>
#include <sstream>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"

namespace pythontest {

using namespace quarn;

fs::path fakeUvProgram() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "fake-uv" / "fake-uv";
}

// The digest is taken from the archive bytes read back from disk, so the two returned values agree
// even when tar output differs between runs. A failing tar is recorded as a test failure, but the
// function still goes on to read the archive.
PackedUv packFakeUv(const fs::path& workFolder) {
    auto top = workFolder / "uv-x86_64-unknown-linux-gnu";
    fs::create_directories(top);
    fs::copy_file(fakeUvProgram(), top / "uv", fs::copy_options::overwrite_existing);
    fs::permissions(top / "uv", fs::perms(0755));
    quarntest::writeFile(top / "uvx", "#!/bin/sh\n");
    auto archive = workFolder / "uv.tar.gz";
    auto result = ChildProcess::run(
        "/usr/bin/tar", {"-czf", archive.string(), "-C", workFolder.string(), "uv-x86_64-unknown-linux-gnu"});
    EXPECT_EQ(result.status, 0) << result.output;
    std::string bytes = quarntest::readFile(archive);
    return {bytes, Downloader::hexDigest(bytes)};
}

void PythonRuntimeTest::SetUp() {
    root = dir.path() / "core";
    resources = dir.path() / "resources";
    fs::create_directories(resources);
    locals_[&CoreStore::rootOverride] = std::make_shared<const fs::path>(root);
    locals_[&ResourceBundle::folderOverride] = std::make_shared<const fs::path>(resources);
    // Rebinding happens inside this call, so both folder overrides must already be in the map.
    bindFreeSpace(std::nullopt);
}

void PythonRuntimeTest::TearDown() {
    scope_.reset();
}

// The old scope ends before the current context is copied, so the new scope is built from the map
// and not stacked on the fixture's previous one.
void PythonRuntimeTest::rebind() {
    scope_.reset();
    TaskContext context = TaskContext::current();
    for (const auto& [key, value] : locals_)
        context.locals[key] = value;
    scope_.emplace(std::move(context));
}

// The probe ignores the folder it is asked about and gives the same answer for all of them;
// nullopt means the space cannot be told.
void PythonRuntimeTest::bindFreeSpace(std::optional<int64_t> bytes) {
    FreeSpace::Probe probe = [bytes](const fs::path&) { return bytes; };
    locals_[&FreeSpace::probeOverride] = std::make_shared<const FreeSpace::Probe>(probe);
    rebind();
}

void PythonRuntimeTest::bindPin(std::string url, std::string sha256, std::optional<int64_t> bytes) {
    PythonPin::Settings settings;
    settings.archiveURL = std::move(url);
    settings.archiveDigest = std::move(sha256);
    settings.archiveBytes = bytes;
    locals_[&PythonPin::settingsOverride] = std::make_shared<const PythonPin::Settings>(settings);
    rebind();
}

fs::path PythonRuntimeTest::uvFolder() const {
    return root / "python" / "uv" / "0.12.24";
}

// Strips trailing slashes so paths can be compared as text: "/a/b//" becomes "/a/b", while "/"
// stays as it is.
std::string PythonRuntimeTest::plain(const fs::path& path) const {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

void PythonRuntimeTest::placeFakeUv() {
    fs::create_directories(uvFolder());
    fs::copy_file(fakeUvProgram(), uvFolder() / "uv", fs::copy_options::overwrite_existing);
    fs::permissions(uvFolder() / "uv", fs::perms(0755));
}

void PythonRuntimeTest::scriptFakeUv(const nlohmann::json& script) {
    quarntest::writeFile(uvFolder() / "fake-uv.json", script.dump());
}

void PythonRuntimeTest::releaseFakeUv(const std::string& name) {
    quarntest::writeFile(uvFolder() / name, "");
}

// With no log yet the stream fails to open and the result is empty.
std::vector<UvCall> PythonRuntimeTest::uvCalls() const {
    std::vector<UvCall> calls;
    std::ifstream in(uvFolder() / "argv.log");
    std::string line;
    while (std::getline(in, line)) {
        // A line being written as the log is read is taken at the next look.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;
        calls.push_back({entry["argv"].get<std::vector<std::string>>(),
                         entry["env"].get<std::map<std::string, std::string>>()});
    }
    return calls;
}

std::vector<std::vector<std::string>> PythonRuntimeTest::uvCommandLines() const {
    std::vector<std::vector<std::string>> lines;
    for (const auto& call : uvCalls())
        lines.push_back(call.argv);
    return lines;
}

} // namespace pythontest
