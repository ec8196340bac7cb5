#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quarntest {

// For its lifetime the process runs as a release program does, where the engines built on MLX cannot run
// (the stand-ins' declaration is cleared), on a machine of `memoryGB` GiB; both settings come back after.
class WithoutMLX {
  public:
    explicit WithoutMLX(const std::string& memoryGB)
        : declared_(read("QUARN_STAND_IN_MLX")), memory_(read("VEL_MEMORY_GB")) {
        ::unsetenv("QUARN_STAND_IN_MLX");
        ::setenv("VEL_MEMORY_GB", memoryGB.c_str(), 1);
    }
    ~WithoutMLX() {
        restore("QUARN_STAND_IN_MLX", declared_);
        restore("VEL_MEMORY_GB", memory_);
    }
    WithoutMLX(const WithoutMLX&) = delete;
    WithoutMLX& operator=(const WithoutMLX&) = delete;

  private:
    static std::optional<std::string> read(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> declared_;
    std::optional<std::string> memory_;
};

} // namespace quarntest
