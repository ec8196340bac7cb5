#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "QuarnAI/Python/PythonPin.h"

namespace quarn {

// The pinned image tool: FLUX.2 Klein 4B in its 4-bit MLX form, drawn by mflux. Other parts plan their
// downloads and memory with these figures.
struct ImagePin {
    // The same pins the mflux environment is built with.
    static constexpr std::string_view uvVersion = PythonPin::uvVersion;
    static constexpr std::string_view pythonVersion = PythonPin::pythonVersion;
    static constexpr std::array<std::string_view, 2> requirements{"mflux==0.23.0", "pillow==12.3.0"};

    static constexpr std::string_view modelRepo = "mlx-community/FLUX.2-Klein-4B-4bit";
    // The mflux base-model name passed with the model folder.
    static constexpr std::string_view baseModel = "flux2-klein-4b";
    static constexpr int64_t modelBytes = 4'619'708'418;
    // Memory one drawing needs.
    static constexpr int64_t memoryBytes = 7'670'000'000;
    // The built mflux environment.
    static constexpr int64_t toolBytes = 1'100'000'000;
};

} // namespace quarn
