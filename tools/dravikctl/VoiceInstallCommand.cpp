/*
 * Turns a command line into one voice model install and prints its progress. The arguments are
 * checked first and each mistake ends in a usage error, so nothing is installed until both the
 * model name and the hub address have passed. Both outcomes meet in installModel, once with the
 * hub address overridden and once without.
 */
#include "VoiceInstallCommand.h"

#include <charconv>
#include <iostream>
#include <string>

#include "QuarnAI/Models/HuggingFace.h"
#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace dravikctl {

namespace {

constexpr const char* voiceInstallUsage =
    "usage: voice install MODEL [--hub URL] (MODEL: tts, asr, qtts or qttsSmall)";

// The shortest text that reads back as the same value, whatever the locale.
std::string installFraction(double fraction) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, fraction);
    return error == std::errc() ? std::string(text, end) : std::to_string(fraction);
}

int installModel(vel::VoiceModel model) {
    vel::VoiceRuntime::install(model, [](double fraction, const std::string& message) {
        // std::endl flushes after every report, so a program reading through a pipe sees each step
        // as it happens.
        std::cout << installFraction(fraction) << "\t" << message << std::endl;
    });
    return 0;
}

} // namespace

int voiceInstall(Args args) {
    auto hub = takeOption(args, "--hub");
    if (args.size() != 1) return usageError(voiceInstallUsage);
    auto model = vel::VoiceModel::fromRawValue(args[0]);
    if (!model) return usageError("MODEL: \"" + args[0] + "\" is not one of tts, asr, qtts, qttsSmall");
    if (!hub) return installModel(*model);
    if (!(hub->starts_with("http://") || hub->starts_with("https://")))
        return usageError("--hub: an http:// or https:// address, not '" + *hub + "'");
    // The bound override is held in a local, so it stays until installModel has returned.
    auto scope = quarn::HuggingFace::baseOverride.bind(*hub);
    return installModel(*model);
}

} // namespace dravikctl
