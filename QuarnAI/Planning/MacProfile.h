#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

class OnDeviceModelProbe;
class SystemProbe;

// A snapshot of the machine: chip, memory, GPU budget, free disk, system and on-device model state.
struct MacProfile {
    // The chip class.
    enum class Tier { base, pro, max, ultra };

    struct ChipInfo {
        std::optional<int64_t> generation;
        Tier tier = Tier::base;
        bool operator==(const ChipInfo&) const = default;
    };

    // The on-device language model's state for Korean.
    struct AppleIntelligence {
        enum class Case { available, off, notReady, unsupported };

        Case state = Case::unsupported;
        // The reason shown for `off` and `unsupported`; empty otherwise.
        std::string payload;

        bool operator==(const AppleIntelligence&) const = default;

        static AppleIntelligence available() { return {Case::available, {}}; }
        static AppleIntelligence off(std::string text) { return {Case::off, std::move(text)}; }
        static AppleIntelligence notReady() { return {Case::notReady, {}}; }
        static AppleIntelligence unsupported(std::string text) {
            return {Case::unsupported, std::move(text)};
        }

        // The state for `locale` ("ko_KR"), as this platform's probe reports it.
        static AppleIntelligence current(std::string_view locale);
        static AppleIntelligence current(std::string_view locale, const OnDeviceModelProbe& probe);

        bool isAvailable() const { return state == Case::available; }
        std::string text() const;
    };

    std::string chip;
    std::optional<int64_t> gpuCores;
    int64_t memoryBytes = 0;
    int64_t gpuBudgetBytes = 0;
    // Free bytes on the volume of the folder given to `current`; 0 when unreadable.
    int64_t freeDiskBytes = 0;
    // The operating system's name and version as the system reports it.
    std::string operatingSystem;
    AppleIntelligence appleIntelligence = AppleIntelligence::unsupported("");
    std::string model = "Mac";
    std::optional<std::string> productName;

    // The model `current` sets: this platform's machines have no model identifier.
    static constexpr std::string_view thisComputerModel = "PC";
    // The machine's architecture as the kernel names it ("aarch64"), for a CPU that names no model.
    static std::string machineArchitecture();

    bool operator==(const MacProfile&) const = default;

    // Measures this machine; free space is read at `folder` (callers give the core folder). Sources that
    // cannot be read fall back; only a malformed QUARN_GPU_BUDGET_BYTES is thrown (SystemProbe).
    static MacProfile current(const std::filesystem::path& folder);
    static MacProfile current(const std::filesystem::path& folder, const SystemProbe& system,
                              const OnDeviceModelProbe& onDevice);
    // A profile of the four given fields and the defaults of the others.
    static MacProfile make(std::string chip, std::optional<int64_t> gpuCores, int64_t memoryBytes,
                           int64_t gpuBudgetBytes);

    // Bytes in whole GiB, halves away from zero.
    static int64_t roundedGB(int64_t bytes);
    // The chip's generation and class: "Apple M4 Max" is 4 and `max`.
    static ChipInfo parseChip(std::string_view chip);
    static std::string_view rawValue(Tier tier);

    int64_t memoryGB() const { return roundedGB(memoryBytes); }
    // "M4 Max · 128GB".
    std::string chipName() const;
    // The machine's name for the screens.
    std::string productLabel() const;
    ChipInfo chipInfo() const { return parseChip(chip); }
    Tier tier() const { return chipInfo().tier; }
};

void to_json(nlohmann::json& json, const MacProfile::Tier& tier);
void from_json(const nlohmann::json& json, MacProfile::Tier& tier);
// A keyed object with the case name as its one key; the payload of `off` and `unsupported` under "_0".
void to_json(nlohmann::json& json, const MacProfile::AppleIntelligence& state);
void from_json(const nlohmann::json& json, MacProfile::AppleIntelligence& state);
void to_json(nlohmann::json& json, const MacProfile& profile);
void from_json(const nlohmann::json& json, MacProfile& profile);

} // namespace quarn
