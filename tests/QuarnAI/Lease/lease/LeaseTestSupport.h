#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "QuarnSupport/MainQueue.h"

namespace leasetest {

// Runs the queue's jobs until `done` holds; false when it still does not after `limit` (a hang, never a
// timing expectation).
bool pumpUntil(quarn::ManualMainQueue& queue, const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60));

// A process id that belongs to no process any more: a child that ran and was reaped.
pid_t endedProcessID();

// This process's environment with `extra` set on top.
std::map<std::string, std::string> environmentWith(const std::map<std::string, std::string>& extra);

std::string fileText(const std::filesystem::path& file);

} // namespace leasetest
