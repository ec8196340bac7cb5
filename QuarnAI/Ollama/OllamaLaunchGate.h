#pragma once

#include <mutex>

// Lets a program that is ending by a signal stop launching model servers: once the gate is closed no launch
// begins, and closing waits for a launch under way to have recorded its server, so the records then name
// every server this program started.
namespace quarn::OllamaLaunchGate {

// Held by a launch from before its process starts until its record is written; throws QuarnError once the
// gate is closed.
std::unique_lock<std::mutex> enter();
// Closes the gate for good; returns when no launch is under way. Any thread.
void close();

} // namespace quarn::OllamaLaunchGate
