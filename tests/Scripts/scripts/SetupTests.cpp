#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path setup = fs::path(QUARN_SOURCE_DIR) / "scripts" / "setup";

// scripts/setup on a machine simulated by programs first on PATH: a dpkg-query that answers as the real one
// (the installed ones on standard output; "no packages found matching" on standard error and status 1 for
// the rest; a removed package that left its configuration is listed as such), and an apt-get and a sudo
// that record their calls. The signing key goes to a folder of the test.
class Setup : public testing::Test {
  protected:
    void SetUp() override {
        tool("dpkg-query", R"(#!/bin/sh
missing=" $(cat ")" + (dir / "missing").string() +
                               R"(" | tr '\n' ' ') "
removed=" $(cat ")" + (dir / "removed").string() +
                               R"(" | tr '\n' ' ') "
status=0
for name in "$@"; do
  case "$name" in -*) continue ;; esac
  case "$missing" in *" $name "*)
    echo "dpkg-query: no packages found matching $name" >&2
    status=1
    continue ;;
  esac
  case "$removed" in
    *" $name "*) echo "$name deinstall ok config-files" ;;
    *) echo "$name install ok installed" ;;
  esac
done
exit $status
)");
        tool("apt-get", R"(#!/bin/sh
echo "apt-get $*" >> ")" + (dir / "calls").string() +
                            R"("
for word in "$@"; do
  if [ -e ")" + (dir / "fails").string() +
                            R"(/$word" ]; then
    echo "E: $word went wrong" >&2
    exit 100
  fi
done
echo "Reading package lists..."
)");
        tool("sudo", R"(#!/bin/sh
echo "sudo $*" >> ")" + (dir / "calls").string() +
                         R"("
exec "$@"
)");
        quarntest::writeFile(dir / "missing", "");
        quarntest::writeFile(dir / "removed", "");
        quarntest::writeFile(dir / "calls", "");
        fs::create_directories(dir / "fails");
    }

    void tool(const std::string& name, const std::string& script) {
        quarntest::writeFile(tools / name, script);
        ::chmod((tools / name).c_str(), 0755);
    }

    quarntest::ProgramResult run() {
        return quarntest::runProgram(setup, {},
                                     {{"PATH", tools.string() + ":" + std::getenv("PATH")},
                                      {"HOME", (dir / "home").string()},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()}});
    }

    std::vector<std::string> calls() {
        std::istringstream in(quarntest::readFile(dir / "calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The packages an install call names, after its options.
    static std::set<std::string> installed(const std::string& call) {
        const std::string options = " install -y -qq --no-install-recommends ";
        auto at = call.find(options);
        if (at == std::string::npos) return {};
        std::istringstream in(call.substr(at + options.size()));
        std::set<std::string> names;
        for (std::string name; in >> name;)
            names.insert(name);
        return names;
    }

    quarntest::TempDir dir;
    fs::path tools = dir / "bin";
};

TEST_F(Setup, InstallsExactlyTheMissingPackages) {
    struct Case {
        std::string missing;
        std::string removed;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"xauth\njq\ncmake\n", "", {"xauth", "jq", "cmake"}},
        // A removed package whose configuration stayed is listed by dpkg-query but not installed.
        {"xauth\n", "python3-venv\n", {"xauth", "python3-venv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing + c.removed);
        quarntest::writeFile(dir / "missing", c.missing);
        quarntest::writeFile(dir / "removed", c.removed);
        quarntest::writeFile(dir / "calls", "");
        auto result = run();
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        auto made = calls();
        ASSERT_EQ(made.size(), 2u) << quarntest::readFile(dir / "calls");
        EXPECT_TRUE(made[0].starts_with("apt-get ")) << made[0];
        EXPECT_TRUE(made[0].ends_with(" update -qq")) << made[0];
        EXPECT_EQ(installed(made[1]), c.expected) << made[1];
        // apt's own words stay out of the way when all goes well; what was installed is said.
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError.find("Reading package lists"), std::string::npos)
            << result.standardError;
        EXPECT_NE(result.standardError.find("setup: installed "), std::string::npos) << result.standardError;
        for (const auto& name : c.expected)
            EXPECT_NE(result.standardError.find(name), std::string::npos) << result.standardError;
    }
}

TEST_F(Setup, WithEverythingInPlaceItInstallsNothingAndMakesTheKeyOnce) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.standardError;
    EXPECT_TRUE(calls().empty()) << quarntest::readFile(dir / "calls");
    const fs::path keys = dir / "config" / "dravik";
    ASSERT_TRUE(fs::exists(keys / "catalog-signing.pem"));
    EXPECT_EQ(fs::status(keys / "catalog-signing.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The public half: 32 bytes of an Ed25519 key in base64.
    EXPECT_EQ(quarntest::readFile(keys / "catalog-signing.pub").size(), 45u);
    const std::string key = quarntest::readFile(keys / "catalog-signing.pem");

    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput + second.standardError, "");
    EXPECT_EQ(quarntest::readFile(keys / "catalog-signing.pem"), key);
}

TEST_F(Setup, NotRootItInstallsThroughSudo) {
    tool("id", "#!/bin/sh\n[ \"$1\" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id \"$@\"\n");
    quarntest::writeFile(dir / "missing", "jq\n");
    auto result = run();
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto made = calls();
    ASSERT_EQ(made.size(), 4u) << quarntest::readFile(dir / "calls");
    EXPECT_TRUE(made[0].starts_with("sudo apt-get ")) << made[0];
    EXPECT_TRUE(made[2].starts_with("sudo apt-get ")) << made[2];
    EXPECT_EQ(installed(made[3]), std::set<std::string>{"jq"}) << made[3];
}

// A step that fails ends setup with a status other than 0 and says what failed, with the tool's own words.
TEST_F(Setup, AFailingStepSaysWhatFailed) {
    struct Case {
        std::string failing; // the apt-get word that makes it fail, or "openssl"
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"install",
         {"setup: could not install cmake xauth jq (apt-get install failed)", "E: install went wrong"}},
        {"update",
         {"could not update the package index", "not installed: cmake xauth jq", "E: update went wrong"}},
        {"openssl", {"setup: could not make the catalog signing key", "openssl: no random source"}},
        // Any other step: the command that failed.
        {"folder", {"setup: failed: mkdir -p "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        fs::remove_all(dir / "fails");
        fs::create_directories(dir / "fails");
        fs::remove_all(dir / "config");
        fs::remove(tools / "openssl");
        quarntest::writeFile(dir / "missing", "xauth\njq\ncmake\n");
        if (c.failing == "openssl") {
            quarntest::writeFile(dir / "missing", "");
            tool("openssl", "#!/bin/sh\necho 'openssl: no random source' >&2\nexit 1\n");
        } else if (c.failing == "folder") {
            // The configuration folder is a file, so the key's folder cannot be made in it.
            quarntest::writeFile(dir / "missing", "");
            quarntest::writeFile(dir / "config", "");
        } else {
            quarntest::writeFile(dir / "fails" / c.failing, "");
        }
        auto result = run();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.exitCode, -1);
        for (const auto& words : c.said)
            EXPECT_NE(result.standardError.find(words), std::string::npos) << result.standardError;
        EXPECT_FALSE(fs::exists(dir / "config" / "dravik" / "catalog-signing.pem"));
    }
}

} // namespace
