#include <gtest/gtest.h>

#include <unistd.h>

#include <system_error>
#include <thread>

#include "OTAUpdate/UpdateProcess.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ProcessTable.h"
#include "common/Eventually.h"

using ota::UpdateProcess::run;

namespace {

ota::UpdateProcess::Result shell(const std::string& script) {
    return run("/bin/sh", {"-c", script});
}

TEST(UpdateProcess, BothStreamsComeBackAsOneWithTheStatus) {
    struct Case {
        const char* script;
        int status;
        std::string output;
    };
    const Case cases[] = {
        // One pipe keeps the order in which the two streams were written.
        {"echo one; echo two >&2; echo three", 0, "one\ntwo\nthree\n"},
        {"echo only an error >&2; exit 3", 3, "only an error\n"},
        {"exit 0", 0, ""},
        // Input is /dev/null: a tool that reads gets its end at once.
        {"cat; echo read", 0, "read\n"},
        // Bytes that are not UTF-8 become U+FFFD; the last line has no line end.
        {"printf 'a\\377b'", 0,
         "a\xEF\xBF\xBD"
         "b"},
        {"kill -TERM $$", -15, ""},
    };
    for (const auto& testCase : cases) {
        auto result = shell(testCase.script);
        EXPECT_EQ(result.status, testCase.status) << testCase.script;
        EXPECT_EQ(result.output, testCase.output) << testCase.script;
    }
}

TEST(UpdateProcess, OutputLargerThanAPipeIsReadWhileTheToolRuns) {
    // 4 MiB to standard error alone would stall a tool whose pipe nobody drains.
    auto result = shell("head -c 4194304 /dev/zero | tr '\\0' x >&2; echo done");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 4194304u + 5);
    EXPECT_TRUE(result.output.ends_with("xdone\n"));
}

TEST(UpdateProcess, AToolThatCannotStartThrows) {
    EXPECT_THROW(run("/nonexistent/bsdtar", {"-x"}), std::system_error);
}

TEST(UpdateProcess, CancellingStopsTheTool) {
    quarn::CancelToken token;
    // Cancelled once the tool runs: this test starts no other child.
    std::thread canceller([&] {
        quarntest::eventually([] {
            return !quarn::ProcessTable::pids([](pid_t pid) {
                        return quarn::ProcessTable::parent(pid) == ::getpid();
                    }).empty();
        });
        token.cancel();
    });
    EXPECT_THROW(run("/bin/sleep", {"60"}, token), quarn::CancellationError);
    canceller.join();
}

} // namespace
