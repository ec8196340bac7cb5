#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarn {

// Reads what the machine profile needs from the running system. The file sources sit under `root`
// ("/" normally) so that tests can lay out their own /proc, /etc and /sys.
class SystemProbe {
  public:
    // Bytes of GPU memory budget, overriding the share of physical memory.
    static constexpr const char* gpuBudgetVariable = "QUARN_GPU_BUDGET_BYTES";

    explicit SystemProbe(std::filesystem::path root = "/");

    // The first "model name" of <root>/proc/cpuinfo (possibly empty); nullopt when there is none.
    std::optional<std::string> cpuBrand() const;
    // PRETTY_NAME of <root>/etc/os-release (else <root>/usr/lib/os-release); else the kernel's name and
    // release.
    std::string osVersion() const;
    // <root>/sys/class/dmi/id/product_name up to its line end; nullopt when missing or empty.
    std::optional<std::string> productName() const;

    // Installed physical memory from sysconf.
    static int64_t physicalMemoryBytes();
    // $QUARN_GPU_BUDGET_BYTES when it is set and not empty, else three quarters of `memoryBytes`: the
    // local model server runs on the CPU and shares system memory. A value that is not a positive decimal
    // byte count fitting 64 bits is thrown as a QuarnError naming the variable.
    static int64_t gpuBudgetBytes(int64_t memoryBytes);
    // Bytes available to this user on the volume of `path`, or of its nearest existing ancestor.
    static std::optional<int64_t> availableSpace(const std::filesystem::path& path);

  private:
    std::filesystem::path root_;
};

} // namespace quarn
