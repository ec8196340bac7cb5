/*
 * Checks how the core folder's paths follow from three environment variables and from an override
 * bound to a task, and that asking for a path leaves the disk alone. The fixture saves the
 * variables, gives its tests a known start with just HOME set, and puts the old values back at the
 * end. The tests then set QUARNCORE_HOME or XDG_DATA_HOME themselves and compare exact text,
 * trailing slashes included. Changing a repository name into a folder name depends on no variable,
 * so that test runs without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "QuarnAI/Core/CoreStore.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

// The environment belongs to the whole process, so a value left by one test, or set by the
// developer's shell, would otherwise change the roots that the next test sees.
class CoreStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"QUARNCORE_HOME", "XDG_DATA_HOME", "HOME"}) {
            // The value is copied into a string because a later setenv or unsetenv may invalidate
            // the pointer from getenv. An unset variable gets no entry, which keeps it distinct
            // from one set to empty text.
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        unsetenv("QUARNCORE_HOME");
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", "/home/tester", 1);
    }
    void TearDown() override {
        for (const char* name : {"QUARNCORE_HOME", "XDG_DATA_HOME", "HOME"}) {
            auto found = saved_.find(name);
            // No entry means that the variable did not exist before the test, so it is removed
            // rather than set to empty.
            if (found == saved_.end()) {
                unsetenv(name);
            } else {
                setenv(name, found->second.c_str(), 1);
            }
        }
    }

  private:
    std::map<std::string, std::string> saved_;
};

} // namespace

TEST_F(CoreStoreTest, EveryPathUnderTheCoreHome) {
    setenv("QUARNCORE_HOME", "/tmp/P", 1);
    // The paths are computed while this array is initialised, so the variable has to be set before
    // it. Folders end in a slash and files do not. A repository's "/" becomes "--", so "org/model"
    // locks ".org--model.lock". In the last row the leading slash of "/etc" does not replace the
    // base, as it would with the path operator "/": the result stays "/x/etc".
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {CoreStore::root(), "/tmp/P/"},
        {CoreStore::logsFolder(), "/tmp/P/logs/"},
        {CoreStore::pythonFolder(), "/tmp/P/python/"},
        {CoreStore::uvFolder(), "/tmp/P/python/uv/"},
        {CoreStore::venvsFolder(), "/tmp/P/python/venvs/"},
        {CoreStore::interpretersFolder(), "/tmp/P/python/interpreters/"},
        {CoreStore::pythonCacheFolder(), "/tmp/P/python/cache/"},
        {CoreStore::hfCacheFolder(), "/tmp/P/python/hf/"},
        {CoreStore::tmpFolder(), "/tmp/P/tmp/"},
        {CoreStore::ollamaFolder(), "/tmp/P/ollama/"},
        {CoreStore::ollamaBinFolder(), "/tmp/P/ollama/bin/"},
        {CoreStore::ollamaExecutable(), "/tmp/P/ollama/bin/bin/ollama"},
        {CoreStore::ollamaVersionFile(), "/tmp/P/ollama/bin/.version"},
        {CoreStore::ollamaDownloadFolder(), "/tmp/P/ollama/download/"},
        {CoreStore::ollamaHomeFolder(), "/tmp/P/ollama/home/"},
        {CoreStore::ollamaModelsFolder(), "/tmp/P/ollama/models/"},
        {CoreStore::ollamaPidFile(), "/tmp/P/ollama/serve.pid"},
        {CoreStore::modelsFolder(), "/tmp/P/models/"},
        {CoreStore::toolsBinFolder(), "/tmp/P/tools/bin/"},
        {CoreStore::stateFolder(), "/tmp/P/state/"},
        {CoreStore::leasesFile(), "/tmp/P/state/leases.json"},
        {CoreStore::migrationsFile(), "/tmp/P/state/migrations.json"},
        {CoreStore::leasesLockFile(), "/tmp/P/state/.leases.lock"},
        {CoreStore::leasesTempFile(4321), "/tmp/P/state/.leases.4321.tmp"},
        {CoreStore::migrationLockFile(), "/tmp/P/state/.migration.lock"},
        {CoreStore::ollamaServersFile(), "/tmp/P/state/ollama-servers.json"},
        {CoreStore::ollamaServersLockFile(), "/tmp/P/state/.ollama-servers.lock"},
        {CoreStore::ollamaLogFile(), "/tmp/P/logs/ollama.log"},
        {CoreStore::mlxServerLogFile(), "/tmp/P/logs/mlx-server.log"},
        {CoreStore::imageLogFile(), "/tmp/P/logs/image.log"},
        {CoreStore::pythonInstallLogFile("mflux"), "/tmp/P/logs/python-mflux-install.log"},
        {CoreStore::ollamaStagingFolder("0.40.6"), "/tmp/P/ollama/bin-0.40.6/"},
        {CoreStore::venvFolder("mlx-lm"), "/tmp/P/python/venvs/mlx-lm/"},
        {CoreStore::venvReadyFile("mlx-lm"), "/tmp/P/python/venvs/mlx-lm.ready"},
        {CoreStore::venvLockFile("mlx-lm"), "/tmp/P/python/venvs/.mlx-lm.lock"},
        {CoreStore::modelFolder("mlx-community/FLUX.2-Klein-4B-4bit"),
         "/tmp/P/models/mlx-community--FLUX.2-Klein-4B-4bit/"},
        {CoreStore::modelLockFile("org/model"), "/tmp/P/models/.org--model.lock"},
        {CoreStore::toolWrapper("voice-clone"), "/tmp/P/tools/bin/quarn-voice-clone"},
        {CoreStore::folder("ollama", "download"), "/tmp/P/ollama/download/"},
        {CoreStore::file("state", "leases.json"), "/tmp/P/state/leases.json"},
        {CoreStore::subpath("/x/", "/etc", CoreStore::Kind::file), "/x/etc"},
    };
    // Compared as text, because path equality would treat a doubled separator as a single one.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(path.string(), expected);
    // A home that already ends in a slash must not give "/tmp/P//state/leases.json".
    setenv("QUARNCORE_HOME", "/tmp/P/", 1);
    EXPECT_EQ(CoreStore::leasesFile().string(), "/tmp/P/state/leases.json");
}

TEST_F(CoreStoreTest, DefaultLocationFollowsTheDataHome) {
    EXPECT_EQ(CoreStore::root().string(), "/home/tester/.local/share/com.quarn.core/");
    // An empty variable counts as unset, so the root still comes from HOME.
    setenv("QUARNCORE_HOME", "", 1);
    EXPECT_EQ(CoreStore::root().string(), "/home/tester/.local/share/com.quarn.core/");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(CoreStore::root().string(), "/data/home/com.quarn.core/");
    // A relative data home is ignored and the root falls back to HOME.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(CoreStore::root().string(), "/home/tester/.local/share/com.quarn.core/");
    // The core home is taken literally: the tilde is not expanded, and the value wins over
    // XDG_DATA_HOME, which is still set here.
    setenv("QUARNCORE_HOME", "~/core", 1);
    EXPECT_EQ(CoreStore::root().string(), "~/core/");
}

TEST_F(CoreStoreTest, TaskOverrideWinsInsideItsTaskAndChildrenOnly) {
    setenv("QUARNCORE_HOME", "/env/core", 1);
    std::string inChild;
    {
        auto scope = CoreStore::rootOverride.bind("/task/core");
        EXPECT_EQ(CoreStore::leasesFile().string(), "/task/core/state/leases.json");
        // The context is captured on this thread while the override is bound. Captured after the
        // block, it would have no override to hand on.
        TaskContext child = TaskContext::forChild();
        std::thread worker([&, context = std::move(child)]() mutable {
            // Installing the context is what makes the override visible in the worker, so it has
            // to come before the root is read.
            TaskContextScope installed(std::move(context));
            inChild = CoreStore::root().string();
        });
        worker.join();
    }
    EXPECT_EQ(inChild, "/task/core/");
    EXPECT_EQ(CoreStore::root().string(), "/env/core/");
    std::string otherThread;
    // The override is bound again, but this thread gets no context, so it sees the environment's
    // root although the binding is still alive.
    auto scope = CoreStore::rootOverride.bind("/task/core");
    std::thread unrelated([&] { otherThread = CoreStore::root().string(); });
    unrelated.join();
    EXPECT_EQ(otherThread, "/env/core/");
}

TEST_F(CoreStoreTest, NamesOnlyNeverCreates) {
    quarntest::TempDir dir;
    setenv("QUARNCORE_HOME", (dir / "core").c_str(), 1);
    // The results are dropped on purpose, since just the side effects matter. Even the core folder
    // does not exist yet, so creating any of these paths would make it appear.
    CoreStore::leasesFile();
    CoreStore::venvLockFile("mflux");
    CoreStore::toolsBinFolder();
    EXPECT_FALSE(std::filesystem::exists(dir / "core"));
}

// Each slash becomes two dashes, a name without one is kept as it is, and an empty name stays
// empty rather than failing.
TEST(CoreStore, RepoFolderName) {
    EXPECT_EQ(CoreStore::repoFolderName("plain"), "plain");
    EXPECT_EQ(CoreStore::repoFolderName("a/b/c"), "a--b--c");
    EXPECT_EQ(CoreStore::repoFolderName("mlx-community/FLUX.2-Klein-4B-4bit"),
              "mlx-community--FLUX.2-Klein-4B-4bit");
    EXPECT_EQ(CoreStore::repoFolderName(""), "");
}
