/*
 * Checks the measurements behind a machine's profile: names read from system files, the GPU
 * budget, and free disk space. SystemProbe takes a root folder, so the tests write their own proc,
 * etc and sys files into a temporary folder and know what must come back. The GPU budget comes
 * from an environment variable or else from the memory size, and ScopedVariable sets that variable
 * for one scope. The last test runs all the probes together through MacProfile::current, where
 * memory and disk figures still come from the real machine.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <unistd.h>

#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"
#include "QuarnAI/Planning/SystemProbe.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;
using quarntest::writeFile;

namespace {

// Restores an environment variable at scope end.
class ScopedVariable {
  public:
    // A null value unsets the variable for the scope. The old value is copied before the change,
    // because changing the environment may invalidate the pointer from getenv.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name has to outlive this object.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(SystemProbe, ReadsFilesUnderItsRoot) {
    quarntest::TempDir root;
    // Two processors with different names show that the first "model name" line wins.
    writeFile(root / "proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                     "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
                                     "processor\t: 1\nmodel name\t: Second CPU\n");
    writeFile(root / "etc/os-release",
              "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    writeFile(root / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon (Gen 9)\n");
    SystemProbe probe(root.path());
    EXPECT_EQ(probe.cpuBrand(), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(probe.osVersion(), "Debian GNU/Linux 12 (bookworm)");
    // The probe keeps the parenthesis and drops just the line end. Shortening the name for display
    // is left to productLabel.
    EXPECT_EQ(probe.productName(), "ThinkPad X1 Carbon (Gen 9)");
}

TEST(SystemProbe, FallsBackWhenSourcesAreMissingOrOdd) {
    quarntest::TempDir root;
    // The probe is made while the folder is empty and used again after each write below, so it has
    // to read the files at every call rather than keep earlier answers.
    SystemProbe probe(root.path());
    EXPECT_FALSE(probe.cpuBrand());
    EXPECT_FALSE(probe.osVersion().empty()); // the kernel's own name
    EXPECT_FALSE(probe.productName());

    writeFile(root / "proc/cpuinfo", "processor\t: 0\nmodel name\t:\n");
    // A line with an empty value gives empty text, which differs from the absent result for a file
    // that is not there.
    EXPECT_EQ(probe.cpuBrand(), "");
    // The zero byte is appended as a character because a C string literal would end at it. The
    // name stops at that byte, and the invalid byte 0xFF before it becomes the three-byte
    // replacement character U+FFFD.
    writeFile(root / "proc/cpuinfo", std::string("model name : A\xff") + '\0' + "B\n");
    EXPECT_EQ(probe.cpuBrand(), "A\xEF\xBF\xBD");
    // Unlike an empty CPU name, a blank product name counts as absent.
    writeFile(root / "sys/class/dmi/id/product_name", " \n");
    EXPECT_FALSE(probe.productName());
    // With no file in etc, the one in usr/lib is read. Single quotes are removed and the double
    // quotes inside them stay.
    writeFile(root / "usr/lib/os-release", "PRETTY_NAME='Plain \"quoted\"'\n");
    EXPECT_EQ(probe.osVersion(), "Plain \"quoted\"");
    // The file in etc now exists and wins over the one in usr/lib. Backslash escapes inside double
    // quotes are undone.
    writeFile(root / "etc/os-release", "PRETTY_NAME=\"Esc \\\"aped\\\"\"\n");
    EXPECT_EQ(probe.osVersion(), "Esc \"aped\"");
    // The key has to match in full, so PRETTY_NAME_X is passed over, and a value without quotes is
    // accepted.
    writeFile(root / "etc/os-release", "PRETTY_NAME_X=no\nPRETTY_NAME=Bare\n");
    EXPECT_EQ(probe.osVersion(), "Bare");
}

TEST(SystemProbe, GpuBudgetFromTheEnvironmentElseThreeQuarters) {
    // Unset and empty both mean three quarters of the memory: 16,000,000,000 gives 12,000,000,000.
    // A set value is used as it is, even a single byte.
    const std::pair<const char*, int64_t> cases[] = {
        {nullptr, 12'000'000'000},
        {"", 12'000'000'000},
        {"5000000000", 5'000'000'000},
        {"1", 1},
    };
    for (auto [value, expected] : cases) {
        ScopedVariable variable(SystemProbe::gpuBudgetVariable, value);
        EXPECT_EQ(SystemProbe::gpuBudgetBytes(16'000'000'000), expected) << (value ? value : "(unset)");
    }
    ScopedVariable unset(SystemProbe::gpuBudgetVariable, nullptr);
    EXPECT_EQ(SystemProbe::gpuBudgetBytes(0), 0);
    // Three quarters of 3 is 2.25, and the fraction is dropped.
    EXPECT_EQ(SystemProbe::gpuBudgetBytes(3), 2);
    // Multiplying by 3 first would overflow here. INT64_MAX is 4k + 3, so three quarters of it is
    // 3k plus 9/4, which rounds down to 3k + 2.
    EXPECT_EQ(SystemProbe::gpuBudgetBytes(INT64_MAX), INT64_MAX / 4 * 3 + 2);
}

TEST(SystemProbe, MalformedGpuBudgetStopsWithTheVariableNamed) {
    // Zero, a sign, a unit, a leading space, plain letters and a number beyond 64 bits are each
    // refused instead of falling back to the default.
    for (const char* value : {"0", "-5", "12GB", " 5", "abc", "99999999999999999999"}) {
        ScopedVariable variable(SystemProbe::gpuBudgetVariable, value);
        try {
            SystemProbe::gpuBudgetBytes(16'000'000'000);
            ADD_FAILURE() << value;
        } catch (const QuarnError& error) {
            // The Korean object particle depends on the text before it, so the expected message is
            // built with the same helper.
            EXPECT_EQ(error.message, "환경 변수 QUARN_GPU_BUDGET_BYTES의 값 " +
                                         withParticle("\"" + std::string(value) + "\"", Particle::object) +
                                         " 쓸 수 없다: 1 이상의 바이트 수여야 한다");
        }
    }
    ScopedVariable variable(SystemProbe::gpuBudgetVariable, "abc");
    // Building a whole profile passes the error on, so a mistyped budget is not silently ignored.
    EXPECT_THROW(MacProfile::current("/"), QuarnError);
}

TEST(SystemProbe, AvailableSpaceAnswersForTheNearestExistingFolder) {
    quarntest::TempDir dir;
    auto existing = SystemProbe::availableSpace(dir.path());
    ASSERT_TRUE(existing);
    EXPECT_GT(*existing, 0);
    // None of these three folders exists, so the answer has to come from the temporary folder
    // above them.
    auto missing = dir / "not/yet/there/";
    EXPECT_TRUE(SystemProbe::availableSpace(missing));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(MacProfile, CurrentMeasuresThroughTheProbes) {
    quarntest::TempDir root;
    writeFile(root / "proc/cpuinfo", "model name\t: Test CPU\n");
    writeFile(root / "etc/os-release", "PRETTY_NAME=\"Test OS 1\"\n");
    ScopedVariable budget(SystemProbe::gpuBudgetVariable, "7000000000");
    auto profile =
        MacProfile::current(root / "core/", SystemProbe(root.path()), OnDeviceModelProbe::system());
    EXPECT_EQ(profile.chip, "Test CPU");
    EXPECT_FALSE(profile.gpuCores);
    // Memory is not read from the probe's root, so the expected value is worked out from the
    // running system. Both factors are widened before the multiplication to keep it in 64 bits.
    EXPECT_EQ(profile.memoryBytes,
              static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<int64_t>(sysconf(_SC_PAGE_SIZE)));
    EXPECT_EQ(profile.gpuBudgetBytes, 7'000'000'000);
    EXPECT_GT(profile.freeDiskBytes, 0);
    EXPECT_EQ(profile.operatingSystem, "Test OS 1");
    EXPECT_EQ(profile.appleIntelligence,
              MacProfile::AppleIntelligence::unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음"));
    // A measured profile has "PC" as its model, where make uses "Mac".
    EXPECT_EQ(profile.model, "PC");
    EXPECT_FALSE(profile.productName);
    EXPECT_FALSE(std::filesystem::exists(root / "core"));

    // A CPU that names no model (arm64) is named by the machine's architecture, never as another's chip.
    auto bare =
        MacProfile::current(root / "core/", SystemProbe(root / "empty"), OnDeviceModelProbe::system());
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(bare.chip, names.machine);
    EXPECT_EQ(bare.chipName().find("silicon"), std::string::npos) << bare.chipName();
    // With no product name and just "PC" as the model, the label falls back to the general one.
    EXPECT_EQ(bare.productLabel(), "이 컴퓨터");
}
