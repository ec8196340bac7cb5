/*
 * Reports the state of the media tools as JSON or installs one of them and waits for the result.
 * MediaTools is created, used and destroyed on a ThreadMainQueue thread, while the calling thread
 * blocks on a future that the installation's log callback fulfils. An optional hub address is
 * bound around the whole run and carried over to the queue's thread with the task context. The
 * command's summary is put together separately, because it depends on which tools the platform
 * supports.
 */
#include <future>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Media/MediaTools.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Python/PythonEnvironment.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskContext.h"

namespace quarnctl {
namespace {

using quarn::MediaTools;
using quarn::MediaToolStatus;

const char* kMediaUsage =
    "usage: media [--hub URL] status | install ID   (ID: voice, voice-clone, image, music, photos)";

int mediaStatus(quarn::ThreadMainQueue& queue) {
    nlohmann::json statuses;
    // The temporary MediaTools lives and dies on the queue's thread; only the finished JSON leaves
    // it, to be printed on the calling thread.
    queue.sync([&] { statuses = MediaTools(quarn::MediaLayout(), queue).statuses(); });
    std::cout << statuses.dump(2) << "\n";
    return 0;
}

// Installs on the queue's thread and waits for the outcome, printing each new step.
int mediaInstall(quarn::ThreadMainQueue& queue, quarn::MediaToolID id) {
    std::unique_ptr<MediaTools> tools;
    auto finished = std::make_shared<std::promise<std::string>>();
    auto outcome = finished->get_future();
    // The installation runs with this thread's bindings (a --hub address among them).
    auto context = quarn::TaskContext::current();
    queue.sync([&] {
        quarn::TaskContextScope scope(context);
        tools = std::make_unique<MediaTools>(quarn::MediaLayout(), queue);
        auto lastStep = std::make_shared<std::string>();
        tools->setOnChange([id, lastStep](const std::vector<MediaToolStatus>& statuses) {
            // The tool's id serves as an index, so the status list has to keep the order of the id
            // values.
            const auto& status = statuses[static_cast<size_t>(id)];
            // The callback gets the full list on a change, so the same step can come up
            // repeatedly. Printing only when the text differs from the last step gives one line
            // per step.
            if (status.state != MediaToolStatus::State::installing || !status.step ||
                *status.step == *lastStep)
                return;
            *lastStep = *status.step;
            std::cout << *status.step << std::endl;
        });
        tools->setLog([finished](const std::string& line) { finished->set_value(line); });
        // No installation is started for a tool that is already there, so the promise is fulfilled
        // directly. Without that, nothing would end the wait below.
        if (tools->isInstalled(id)) {
            finished->set_value("이미 설치됨: " + std::string(quarn::rawValue(id)));
            return;
        }
        tools->install(id);
    });
    // Waits outside sync, which leaves the queue's thread free to run the installation.
    std::cout << outcome.get() << "\n";
    bool installed = false;
    queue.sync([&] {
        // The outcome line is only text for the user, so the exit status comes from asking again
        // whether the tool is installed. The object is then destroyed on the queue's thread while
        // the queue still exists.
        installed = tools->isInstalled(id);
        tools.reset();
    });
    if (!installed) return 1;
    std::cout << quarn::MediaLayout().script(id).string() << "\n";
    return 0;
}

int runMedia(const Args& args) {
    quarn::ThreadMainQueue queue;
    if (args.size() == 1 && args[0] == "status") return mediaStatus(queue);
    if (args.size() == 2 && args[0] == "install") {
        auto id = quarn::mediaToolID(args[1]);
        if (!id) return usageError("unknown media tool '" + args[1] + "' (" + kMediaUsage + ")");
        return mediaInstall(queue, *id);
    }
    return usageError(kMediaUsage);
}

// The media tools in the core folder: `media status` prints every tool's status as JSON, `media install
// ID` installs one (environment, model, bridge, wrapper, marker) and waits for it.
int media(const Args& arguments) {
    Args args = arguments;
    auto hub = takeOption(args, "--hub");
    if (!hub) return runMedia(args);
    if (!(hub->starts_with("http://") || hub->starts_with("https://")))
        return usageError("--hub needs an http:// or https:// address");
    // Held in a named variable so that the binding lasts until runMedia returns; a discarded
    // temporary would end it at once.
    auto scope = quarn::HuggingFace::baseOverride.bind(*hub);
    return runMedia(args);
}

constexpr const char* kMediaSummary =
    "the media tools (voice, voice-clone, image, music, photos): show their state as JSON, install one";

// Builds one of three summaries: the plain one when every tool is supported, a fixed text when
// none is, and otherwise the plain one followed by the names of the unsupported tools. The running
// count also decides the separator, so the first name gets no comma before it.
std::string mediaSummaryHere() {
    std::string unavailable;
    size_t count = 0;
    for (auto id : quarn::allMediaToolIDs()) {
        if (!quarn::platformUnavailable(MediaTools::spec(id).environment)) continue;
        unavailable += (count++ ? ", " : "") + std::string(quarn::rawValue(id));
    }
    if (count == 0) return kMediaSummary;
    if (count == quarn::allMediaToolIDs().size())
        return "the media tools (voice, voice-clone, image, music, photos): show their state as JSON; all "
               "are "
               "unavailable on this platform, so install refuses them (the state says why)";
    return std::string(kMediaSummary) +
           "; unavailable on this platform, so install refuses them (the state "
           "says why): " +
           unavailable;
}

Registration mediaRegistration({"media", "media [--hub URL] status | install ID", kMediaSummary, media,
                                mediaSummaryHere});

} // namespace
} // namespace quarnctl
