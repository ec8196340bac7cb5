// A runtime uses only a server its own core folder launched and recorded: a port another program holds is
// refused before anything is asked of it, and a core folder's end stops nothing of another's.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaServerOwner.h"
#include "RuntimeTestSupport.h"
#include "common/ClosedPort.h"
#include "common/ForeignListener.h"

using namespace quarn;
using namespace ollamatest;
using State = OllamaRuntime::ServerState;

namespace {

std::string baseOf(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

int freePort() {
    quarntest::ClosedPort port;
    return port.port();
}

std::string refusalOf(int port, pid_t holder) {
    return OllamaServerOwner::refusal(port, "pid " + std::to_string(holder));
}

// The message of the PortTakenError `action` ends with; "(no error)" or "(other) …" otherwise.
std::string portRefusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PortTakenError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return std::string("(other) ") + error.what();
    }
    return "(no error)";
}

// A second core folder beside the test's own, with the stand-in installed and a runtime of its own made in
// it on the shared main queue: another person's folder on the same computer.
class OtherFolder {
  public:
    OtherFolder(fs::path root, ThreadMainQueue& queue) : root_(std::move(root)), queue_(queue) {
        auto bound = CoreStore::rootOverride.bind(root_);
        locals_ = TaskContext::current().locals;
    }
    ~OtherFolder() { reset(); }

    void install(const OllamaRuntime::InstallOptions& options) {
        auto bound = CoreStore::rootOverride.bind(root_);
        OllamaRuntime::install(nullptr, options);
    }
    OllamaRuntime& make(OllamaRuntime::Options options) {
        reset();
        onMain([&] {
            runtime_ = std::make_unique<OllamaRuntime>(client(options.port), 65536, queue_, options);
        });
        return *runtime_;
    }
    Task<void> start() {
        Task<void> task;
        onMain([&] { task = runtime_->start(); });
        return task;
    }
    void stop() {
        onMain([&] { runtime_->stopServer(); });
    }
    OllamaClient client(int port) const {
        auto bound = CoreStore::rootOverride.bind(root_);
        return OllamaClient(baseOf(port));
    }
    std::vector<OllamaServerRecord> records() const {
        auto bound = CoreStore::rootOverride.bind(root_);
        return OllamaRuntime::recordedServers();
    }

  private:
    void onMain(const std::function<void()>& work) {
        queue_.sync([&] {
            TaskContextScope scope(TaskContext{CancelToken(), locals_});
            work();
        });
    }
    void reset() {
        if (!runtime_) return;
        onMain([&] {
            runtime_->stopServer();
            runtime_.reset();
        });
    }

    fs::path root_;
    ThreadMainQueue& queue_;
    std::map<const void*, std::shared_ptr<const void>> locals_;
    std::unique_ptr<OllamaRuntime> runtime_;
};

class PortOwnerTest : public RuntimeTest {};

// The proxy of another user answers as the pinned server: nothing is asked of it, nothing launched beside
// it, and the start says whose port it is.
TEST_F(PortOwnerTest, AStartRefusesAPortAnotherProgramHoldsBeforeAskingAnything) {
    installStandIn();
    quarntest::ForeignListener proxy;
    auto& made = makeRuntime(fastOptions(proxy.port()));
    const std::string refusal = refusalOf(proxy.port(), proxy.pid());
    EXPECT_EQ(failureOf(onMain([&] { return made.start(); })), refusal);
    EXPECT_EQ(made.serverState().get(), State::failed(refusal));
    EXPECT_TRUE(OllamaRuntime::recordedServers().empty());
    EXPECT_TRUE(processesUnder(root).empty());
    EXPECT_EQ(proxy.connections(), 0u);
    EXPECT_EQ(proxy.received(), "");
}

// Two people's core folders on one computer: each uses its own server, a server of the other folder on the
// port is refused, and each one's end stops only its own.
TEST_F(PortOwnerTest, TwoCoreFoldersEachUseTheirOwnServerAndStopOnlyIt) {
    installStandIn();
    OtherFolder other(dir / "other-core", queue);
    OllamaRuntime::InstallOptions installer;
    installer.pin = pinFor(standInArchive(), files->url("stand-in.tgz"));
    installer.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    other.install(installer);

    const int shared = freePort();
    auto& mine = makeRuntime(fastOptions(shared));
    ASSERT_EQ(failureOf(onMain([&] { return mine.start(); })), "(no error)");
    auto myServers = OllamaRuntime::recordedServers();
    ASSERT_EQ(myServers.size(), 1u);
    const auto myServer = myServers[0];

    // The other folder finds this folder's server on the port: a stranger to it, refused, and its stop
    // ends nothing here.
    auto& theirs = other.make(fastOptions(shared));
    const std::string refusal = refusalOf(shared, myServer.pid);
    EXPECT_EQ(failureOf(other.start()), refusal);
    EXPECT_EQ(theirs.serverState().get(), State::failed(refusal));
    EXPECT_TRUE(other.records().empty());
    EXPECT_EQ(portRefusalOf([&] { other.client(shared).models(); }), refusal);
    other.stop();
    EXPECT_TRUE(myServer.isAlive());
    EXPECT_EQ(OllamaClient(baseOf(shared)).version(), "0.40.6");

    // On a port of its own the other folder runs its own server; neither speaks to the other's.
    const int own = freePort();
    other.make(fastOptions(own));
    ASSERT_EQ(failureOf(other.start()), "(no error)");
    auto theirServers = other.records();
    ASSERT_EQ(theirServers.size(), 1u);
    const auto theirServer = theirServers[0];
    EXPECT_EQ(theirServer.port, own);
    EXPECT_EQ(other.client(own).version(), "0.40.6");
    EXPECT_EQ(portRefusalOf([&] { OllamaClient(baseOf(own)).models(); }), refusalOf(own, theirServer.pid));

    // This folder's end stops its server only.
    onMain([&] { mine.stopServer(); });
    EXPECT_TRUE(eventually([&] { return !myServer.isAlive(); }));
    EXPECT_TRUE(theirServer.isAlive());
    EXPECT_EQ(portRefusalOf([&] { other.client(own).models(); }), "(no error)");

    other.stop();
    EXPECT_TRUE(eventually([&] { return !theirServer.isAlive(); }));
}

} // namespace
