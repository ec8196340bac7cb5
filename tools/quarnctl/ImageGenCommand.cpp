/*
 * Runs the image-gen subcommand on top of ImageRuntime. imageGen takes off --hub and, when it is
 * given, keeps the HuggingFace base address overridden while the action runs. runImageGen then
 * chooses between showing the state, installing and generating. Progress arrives through callbacks
 * that print a flushed line, so it shows at once even through a pipe.
 */
#include <charconv>
#include <cmath>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnAI/Python/PythonRuntime.h"

namespace quarnctl {
namespace {

using quarn::ImageRuntime;

const char* kImageGenUsage = "usage: image-gen [--hub URL] install | status | generate --prompt P [--seed N] "
                             "[--steps N] [-W N] [-H N] "
                             "-o OUT.png";

// Zero is accepted; a sign in front, a fraction or trailing text gives nullopt.
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

int imageStatus() {
    // The platform is asked first, so readiness is checked only where the engine can run.
    const std::string state = !quarn::PlatformEngines::mlxRuns() ? "불가 — " + ImageRuntime::unavailableText()
                              : ImageRuntime::isReady()           ? "ready"
                                                                  : "not installed";
    std::cout << state << "\n"
              << "generator\t" << ImageRuntime::executableURL().string() << "\n"
              << "model\t" << ImageRuntime::modelFolder().string() << "\n"
              << "environment\t"
              << (quarn::PythonRuntime::isReady(quarn::PythonEnvironment::mflux) ? "ready" : "absent")
              << "\n";
    return 0;
}

int imageInstall() {
    std::string lastLine;
    ImageRuntime::install([&](double fraction, const std::string& text) {
        // The percentage is rounded down: a fraction of 0.4217 gives "42% " and the text.
        std::string line = std::to_string(static_cast<int>(std::floor(fraction * 100))) + "% " + text;
        // Callbacks that round to the same percent with the same text print once; a new text
        // prints even at an unchanged percent.
        if (line == lastLine) return;
        lastLine = line;
        std::cout << line << std::endl;
    });
    return 0;
}

// Takes args by value because takeOption removes what it finds, and the leftovers are checked at
// the end.
int imageGenerate(Args args) {
    quarn::ImageRequest request;
    auto prompt = takeOption(args, "--prompt");
    auto output = takeOption(args, "-o");
    if (!output) output = takeOption(args, "--output");
    if (!prompt || !output) return usageError(kImageGenUsage);
    request.prompt = *prompt;
    request.output = *output;
    // `field` points into the request, so a parsed number lands there directly and an absent
    // option leaves the request's own default. `alias` may be null.
    struct NumberOption {
        const char* name;
        const char* alias;
        int* field;
    };
    for (auto [name, alias, field] :
         {NumberOption{"--seed", nullptr, &request.seed}, NumberOption{"--steps", nullptr, &request.steps},
          NumberOption{"-W", "--width", &request.width}, NumberOption{"-H", "--height", &request.height}}) {
        auto text = takeOption(args, name);
        // The alias is tried only when the main name is absent. With both -W and --width given,
        // --width stays in args and is refused below as unexpected.
        if (!text && alias) text = takeOption(args, alias);
        if (!text) continue;
        auto value = wholeNumber(*text);
        if (!value) return usageError(std::string(name) + " needs a whole number, not '" + *text + "'");
        *field = *value;
    }
    if (!args.empty()) return usageError("unexpected '" + args.front() + "' (" + kImageGenUsage + ")");
    auto image = ImageRuntime::generate(
        request, [](int step, int steps) { std::cout << "step " << step << "/" << steps << std::endl; });
    std::cout << request.output.string() << " " << image.width << "x" << image.height << "\n";
    return 0;
}

// status and install must stand alone, so `status x` falls through to the usage error; generate
// gets everything after its own name.
int runImageGen(const Args& args) {
    if (args.size() == 1 && args[0] == "status") return imageStatus();
    if (args.size() == 1 && args[0] == "install") return imageInstall();
    if (!args.empty() && args[0] == "generate") return imageGenerate(Args(args.begin() + 1, args.end()));
    return usageError(kImageGenUsage);
}

// The local image tool (FLUX.2 Klein through mflux) in the core folder: `install` builds the mflux
// environment and downloads the model, `generate` draws one picture into OUT.
int imageGen(const Args& arguments) {
    Args args = arguments;
    // Removed before the action is looked at, so `--hub URL status` leaves just "status" for
    // runImageGen.
    auto hub = takeOption(args, "--hub");
    if (!hub) return runImageGen(args);
    if (!(hub->starts_with("http://") || hub->starts_with("https://")))
        return usageError("--hub needs an http:// or https:// address");
    // The binding has to stay in a named variable until runImageGen returns; a discarded result
    // would be destroyed at the end of this statement.
    auto scope = quarn::HuggingFace::baseOverride.bind(*hub);
    return runImageGen(args);
}

constexpr const char* kImageGenSummary =
    "the local image tool (FLUX.2 Klein through mflux): install it, show its state, draw a picture";

// A function and not a constant, because the text depends on what the platform reports when it is
// called. The registration gets both this and the fixed summary.
std::string imageGenSummaryHere() {
    if (quarn::PlatformEngines::mlxRuns()) return kImageGenSummary;
    return "the local image tool (FLUX.2 Klein through mflux): show its state; it is unavailable on this "
           "platform, so install and generate refuse (status says why)";
}

Registration imageGenRegistration(
    {"image-gen",
     "image-gen [--hub URL] install | status | generate --prompt P [--seed N] [--steps N] [-W N] [-H N] -o "
     "OUT.png",
     kImageGenSummary, imageGen, imageGenSummaryHere});

} // namespace
} // namespace quarnctl
