/*
 * Runs one child program that is spoken to in lines, by fixing the options of a
 * quarn::ChildProcess at construction and forwarding every later call to it. Requests can be
 * written only between start and the child's exit.
 */
#include "VelCore/Voice/VoiceProcess.h"

#include <utility>

namespace vel {

namespace {

quarn::ChildProcess::Options voiceProcessOptions(std::optional<quarn::Environment> environment,
                                                 std::optional<std::filesystem::path> log,
                                                 VoiceProcess::LogOptions logOptions) {
    quarn::ChildProcess::Options options;
    options.environment = std::move(environment);
    options.logFile = std::move(log);
    options.logLine = std::move(logOptions.line);
    options.logLimit = logOptions.limit;
    // writeLine needs this pipe to reach the child's standard input.
    options.pipeInput = true;
    options.collectOutput = false;
    return options;
}

} // namespace

// The name is copied into name_ before the parameter is moved into child_. Members are initialized
// in the order they are declared, so name_ must stay declared ahead of child_, or it would copy a
// moved-from string.
VoiceProcess::VoiceProcess(std::string name, std::filesystem::path executable,
                           std::vector<std::string> arguments, std::optional<quarn::Environment> environment,
                           std::optional<std::filesystem::path> log, LogOptions logOptions)
    : name_(name),
      child_(std::move(name), std::move(executable), std::move(arguments),
             voiceProcessOptions(std::move(environment), std::move(log), std::move(logOptions))) {}

void VoiceProcess::start(LineHandler lineHandler) {
    child_.start(std::move(lineHandler));
}

void VoiceProcess::writeLine(std::string_view line) {
    child_.writeInput(line);
}

int VoiceProcess::waitForExit(const quarn::CancelToken& token) {
    return child_.waitForExit(token);
}

void VoiceProcess::whenExited(std::function<void(int status)> hook) {
    child_.whenExited(std::move(hook));
}

void VoiceProcess::terminate() {
    child_.terminate();
}

} // namespace vel
