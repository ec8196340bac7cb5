#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "QuarnSupport/TaskContext.h"

// The free space the model store and the Python builds check before they fetch anything.
namespace quarn::FreeSpace {

using Probe = std::function<std::optional<int64_t>(const std::filesystem::path& folder)>;

// Bound for the duration of a task (and its child tasks) to answer in place of the volume: tests, and
// callers that reserve room for something else.
extern const TaskLocal<Probe> probeOverride;

// The bound probe's answer, else Downloader::availableSpace: absent when it cannot be told.
std::optional<int64_t> at(const std::filesystem::path& folder);

} // namespace quarn::FreeSpace
