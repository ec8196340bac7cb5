#include "MediaTestSupport.h"

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/QuarnError.h"

namespace mediatest {

using namespace quarn;

void CoreFolderTest::SetUp() {
    root = dir.path() / "core";
    resources = dir.path() / "resources";
    fs::create_directories(resources);
    // Starts from a copy of the current context, so other bindings stay in force.
    TaskContext context = TaskContext::current();
    context.locals[&CoreStore::rootOverride] = std::make_shared<const fs::path>(root);
    context.locals[&ResourceBundle::folderOverride] = std::make_shared<const fs::path>(resources);
    context.locals[&HuggingFace::baseOverride] = std::make_shared<const std::string>(hub.baseURL());
    // The probe shares the pointer, not the number, so a test can change the free space after
    // setup.
    auto space = freeSpace;
    context.locals[&FreeSpace::probeOverride] =
        std::make_shared<const FreeSpace::Probe>([space](const fs::path&) { return *space; });
    scope.emplace(std::move(context));
}

void CoreFolderTest::TearDown() {
    scope.reset();
}

void CoreFolderTest::placeFakeUv() {
    auto folder = root / "python" / "uv" / "0.12.24";
    fs::create_directories(folder);
    fs::copy_file(builtTool("fake-uv"), folder / "uv", fs::copy_options::overwrite_existing);
}

void CoreFolderTest::scriptFakeUv(const std::string& json) {
    quarntest::writeFile(root / "python" / "uv" / "0.12.24" / "fake-uv.json", json);
}

void CoreFolderTest::releaseFakeUv(const std::string& name) {
    quarntest::writeFile(root / "python" / "uv" / "0.12.24" / name, "");
}

void CoreFolderTest::makeEnvironmentReady(const std::string& name, const fs::path& program) {
    auto environment = *pythonEnvironment(name);
    auto python = root / "python" / "venvs" / name / "bin" / "python";
    fs::create_directories(python.parent_path());
    fs::copy_file(program, python, fs::copy_options::overwrite_existing);
    // The stamp is computed from the environment's current definition, so it stays valid when the
    // pins change.
    quarntest::writeFile(root / "python" / "venvs" / (name + ".ready"), PythonRuntime::stamp(environment));
}

void CoreFolderTest::placeBridgeResource() {
    fs::copy_file(fs::path(QUARN_SOURCE_DIR) / "QuarnAI" / "Resources" / "quarn_media.py",
                  resources / "quarn_media.py", fs::copy_options::overwrite_existing);
}

} // namespace mediatest
