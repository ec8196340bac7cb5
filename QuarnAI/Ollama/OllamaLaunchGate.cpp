/*
 * One mutex guards the flag; a launch keeps the returned lock, so close waits for it and later
 * launches see the flag.
 */
#include "QuarnAI/Ollama/OllamaLaunchGate.h"

#include "QuarnSupport/QuarnError.h"

namespace quarn::OllamaLaunchGate {

namespace {
std::mutex gateMutex;
bool closed = false;
} // namespace

std::unique_lock<std::mutex> enter() {
    std::unique_lock lock(gateMutex);
    if (closed) throw QuarnError("프로그램이 끝나는 중이라 Ollama를 시작하지 않는다");
    return lock;
}

void close() {
    std::lock_guard lock(gateMutex);
    closed = true;
}

} // namespace quarn::OllamaLaunchGate
