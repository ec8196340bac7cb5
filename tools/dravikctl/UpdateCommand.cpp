/*
 * Implements the "update" command: the registration at the end hands it to update(), which drops
 * the subcommand's name and passes the rest to one handler. The handlers drive the ota updater
 * classes directly and turn results into tab-separated lines and exit codes. Those that need an
 * update configuration first make one the process's current one: verify, install and check from a
 * file, download from the built-in row. Progress reports and checker states arrive through a
 * ThreadMainQueue, so a handler must drain it or wait on it before its last line or its return.
 */
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "Command.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/BundleInfo.h"
#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/TrackStore.h"
#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateFeed.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "OTAUpdate/UpdateVerifier.h"
#include "QuarnSupport/BundleSignature.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace dravikctl {
namespace {

// Printed for a missing or unknown subcommand and by feed, and handed to the registration. The
// other handlers carry their own usage line, so a changed option has to be changed in both places.
constexpr const char* updateUsage =
    "update feed FILE --base URL [--manifest NAME] [--installed BUILD] [--running-os VERSION]\n"
    "  dravikctl update download URL DEST [--user-agent TEXT]\n"
    "  dravikctl update script PID APP\n"
    "  dravikctl update sign APP --key MAKER.pem [--notary NOTARY.pem] --team TEAM --id BUNDLEID\n"
    "  dravikctl update verify --config FILE [--build BUILD] APP\n"
    "  dravikctl update install --config FILE --feed URL --app APP\n"
    "  dravikctl update check --config FILE [--app APP] [--busy 0|1] [--install]";

std::string orNone(const std::optional<std::string>& value) {
    return value ? *value : "none";
}

// UTC whatever the machine's time zone. The text starts as "none" and stays so when gmtime_r
// cannot represent the date. Second 0 gives 1970-01-01T00:00:00Z: 20 characters and a terminator,
// well inside the 32.
std::string isoDate(std::chrono::sys_seconds date) {
    std::time_t seconds = date.time_since_epoch().count();
    std::tm parts{};
    char text[32] = "none";
    if (::gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A feed as the updater would take it: its fields, the verdict against the installed build and the
// system it asks for; a refused feed prints the decoder's reason and exits 1.
int feed(Args args) {
    // Options are taken out of the handler's own copy of the arguments first, so the size check
    // below counts only what is left: exactly the feed file.
    auto base = takeOption(args, "--base");
    auto manifest = takeOption(args, "--manifest");
    auto installed = takeOption(args, "--installed");
    auto runningText = takeOption(args, "--running-os");
    if (args.size() != 1 || !base) return usageError("usage: " + std::string(updateUsage));
    ota::OSVersion running = ota::OSVersion::running();
    // Lets a feed be judged for a system other than this one. A text that does not parse ends the
    // command instead of falling back to the running version.
    if (runningText) {
        auto parsed = ota::OSVersion::parse(*runningText);
        if (!parsed) return usageError("--running-os: not a version: " + *runningText);
        running = *parsed;
    }
    std::string data;
    // Exit 2 is kept for a feed file that cannot be read, so a script can tell it from exit 1, a
    // feed that was read and refused.
    try {
        data = quarn::readRegularFile(args[0], quarn::FileLimit::small);
    } catch (...) {
        std::cerr << "dravikctl: " << failureText(std::current_exception()) << "\n";
        return 2;
    }
    try {
        // Decoding finishes before the first field is printed, so a feed refused here leaves only
        // its reason on standard output and no partial listing.
        auto feed = ota::UpdateFeed::decode(data, base, manifest);
        std::cout << "version\t" << feed.version << "\n"
                  << "build\t" << feed.build << "\n"
                  << "date\t" << (feed.date ? isoDate(*feed.date) : std::string("none")) << "\n"
                  << "bytes\t" << (feed.bytes ? std::to_string(*feed.bytes) : std::string("none")) << "\n"
                  << "url\t" << orNone(feed.url) << "\n"
                  << "install\t" << orNone(feed.install) << "\n"
                  << "page\t" << orNone(feed.page) << "\n"
                  << "minimumSystemVersion\t" << orNone(feed.minimumSystemVersion) << "\n"
                  << "verdict\t"
                  << ota::verdictName(
                         ota::updateVerdict(installed ? *installed : ota::AppInfo::build(), feed.build))
                  << "\n"
                  << "requiredSystem\t" << orNone(feed.requiredSystemVersion(running)) << "\n";
        return 0;
    } catch (const ota::UpdateFeed::DecodeError& error) {
        std::cout << error.description() << "\n";
        return 1;
    }
}

// Fetches a release archive as the updater does, printing each progress report ("progress", received,
// total) and at the end the saved file; failures are worded as the application words them.
int download(Args args) {
    auto userAgent = takeOption(args, "--user-agent");
    if (args.size() != 2) return usageError("usage: dravikctl update download URL DEST [--user-agent TEXT]");
    const std::string& url = args[0];
    const std::string& destination = args[1];
    // The download call below takes no configuration argument, unlike stageNow in install, so the
    // current one is set before it runs.
    ota::UpdateConfiguration::setCurrent(ota::UpdateConfiguration::dravik());
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    // Captures nothing, so a report still queued when download returns can run later without
    // touching a dead local.
    auto report = [](int64_t received, int64_t total) {
        std::cout << "progress\t" << received << "\t" << total << "\n";
    };
    // Only these two error types are worded here; any other exception passes through to the
    // caller.
    try {
        ota::UpdateInstaller::download(url, destination, std::nullopt, userAgent, report, *queue);
    } catch (const ota::UpdateInstallError& error) {
        std::cerr << "dravikctl: " << url << ": " << *error.errorDescription() << "\n";
        return 1;
    } catch (const quarn::NetworkError& error) {
        std::cerr << "dravikctl: " << url << ": " << error.description << " (" << error.detail << ")\n";
        return 1;
    }
    // Reports run in the order posted, so all of them have been printed once this one has run.
    queue->sync([] {});
    std::cout << "saved\t" << destination << "\n";
    return 0;
}

// The shell script that restarts a bundle once a process has ended.
int script(const Args& args) {
    if (args.size() != 2) return usageError("usage: dravikctl update script PID APP");
    const std::string& text = args[0];
    int pid = 0;
    // The whole text must be the number: "12a" stops at the "a" and is refused, as are an empty
    // text and a value too large for int. "0" and "-5" do parse, and the last test turns them
    // away, because a process to wait for has a positive id.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return usageError("PID: not a process id: " + text);
    std::cout << ota::UpdateInstaller::relaunchScript(pid, args[1]) << "\n";
    return 0;
}

// An update configuration from a JSON file: Dravik's row with the fields the file names replaced. Keys
// are PEM text, or files named relative to the configuration ("makerPublicKeyFile").
ota::UpdateConfiguration readConfiguration(const std::filesystem::path& file) {
    auto text = quarn::readRegularFile(file, quarn::FileLimit::small);
    auto json = quarn::parseJSONDocument(text, 8);
    if (!json || !json->is_object()) throw quarn::QuarnError(file.string() + ": JSON 객체가 아니에요");
    // Starts from the built-in row, so a file needs to name only the fields that differ. The
    // result is a local copy, and a throw halfway through the keys leaves the current
    // configuration as it was.
    ota::UpdateConfiguration configuration = ota::UpdateConfiguration::dravik();
    // Maps each JSON key to the member it replaces, so a further plain text field needs one more
    // row here and no change to the loop.
    const std::map<std::string, std::string ota::UpdateConfiguration::*> texts{
        {"appName", &ota::UpdateConfiguration::appName},
        {"bundleID", &ota::UpdateConfiguration::bundleID},
        {"teamID", &ota::UpdateConfiguration::teamID},
        {"distributionKey", &ota::UpdateConfiguration::distributionKey},
        {"macBase", &ota::UpdateConfiguration::macBase},
        {"publicBase", &ota::UpdateConfiguration::publicBase},
        {"makerPublicKey", &ota::UpdateConfiguration::makerPublicKey},
        {"notaryPublicKey", &ota::UpdateConfiguration::notaryPublicKey},
    };
    // Strict on purpose of the checks below: a value that is not a string and a key that is not
    // known both throw, so a misspelled key cannot pass unnoticed and leave the built-in value in
    // force. When a key is given both as text and as a file, the one visited later wins.
    for (const auto& [key, value] : json->items()) {
        if (!value.is_string()) throw quarn::QuarnError(file.string() + ": " + key + ": 문자열이 아니에요");
        std::string written = value.get<std::string>();
        if (auto field = texts.find(key); field != texts.end()) {
            configuration.*(field->second) = written;
        } else if (key == "makerPublicKeyFile" || key == "notaryPublicKeyFile") {
            // A relative name is resolved against the configuration's folder, not the working
            // directory: "maker.pem" named in conf/update.json is read from conf/maker.pem.
            auto keyFile = std::filesystem::path(written).is_absolute() ? std::filesystem::path(written)
                                                                        : file.parent_path() / written;
            auto pem = quarn::readRegularFile(keyFile, quarn::FileLimit::tiny);
            (key == "makerPublicKeyFile" ? configuration.makerPublicKey : configuration.notaryPublicKey) =
                pem;
        } else {
            throw quarn::QuarnError(file.string() + ": " + key + ": 알 수 없는 키예요");
        }
    }
    return configuration;
}

// The configuration in `file` made the process's current one; absent, with the failure printed, when it
// cannot be read.
std::optional<ota::UpdateConfiguration> adoptConfiguration(const std::filesystem::path& file) {
    try {
        // Reading comes before setCurrent, so a file that fails to read or parse never becomes the
        // current configuration. Callers get a copy as well, to pass on explicitly.
        auto configuration = readConfiguration(file);
        ota::UpdateConfiguration::setCurrent(configuration);
        return configuration;
    } catch (...) {
        std::cerr << "dravikctl: " << failureText(std::current_exception()) << "\n";
        return std::nullopt;
    }
}

// Lists and signs a bundle for release: the maker's signature, and the notary's ticket when a notary key
// is given.
int sign(Args args) {
    auto key = takeOption(args, "--key");
    auto notary = takeOption(args, "--notary");
    auto team = takeOption(args, "--team");
    auto identifier = takeOption(args, "--id");
    if (args.size() != 1 || !key || !team || !identifier)
        return usageError(
            "usage: dravikctl update sign APP --key MAKER.pem [--notary NOTARY.pem] --team TEAM "
            "--id BUNDLEID");
    try {
        // Both keys are read before signBundle is called, so a key file that cannot be read ends
        // the command before the bundle is touched.
        auto makerKey = quarn::readRegularFile(*key, quarn::FileLimit::tiny);
        std::optional<std::string> notaryKey;
        if (notary) notaryKey = quarn::readRegularFile(*notary, quarn::FileLimit::tiny);
        quarn::CodeSignature::signBundle(args[0], *identifier, *team, makerKey, notaryKey);
    } catch (const std::invalid_argument& error) {
        // An invalid argument exits 2 and every other failure 1. This handler must stay ahead of
        // the catch-all, which would otherwise take both.
        std::cerr << "dravikctl: " << args[0] << ": " << error.what() << "\n";
        return 2;
    } catch (...) {
        std::cerr << "dravikctl: " << args[0] << ": " << failureText(std::current_exception()) << "\n";
        return 1;
    }
    std::cout << "signed\t" << quarn::CodeSignature::manifestURL(args[0]).string() << "\n";
    return 0;
}

// The updater's checks of a staged build: signature and notarization, and the Info.json checks when a
// build is expected. Exit 1 with the failure as the application words it.
int verify(Args args) {
    auto configFile = takeOption(args, "--config");
    auto build = takeOption(args, "--build");
    if (args.size() != 1 || !configFile)
        return usageError("usage: dravikctl update verify --config FILE [--build BUILD] APP");
    auto adopted = adoptConfiguration(*configFile);
    if (!adopted) return 2;
    // Refers into `adopted`, which therefore has to live until the function returns.
    const ota::UpdateConfiguration& configuration = *adopted;
    try {
        // The first check to throw decides the message, and the later ones do not run. Info.json
        // is compared only with --build, since without it there is no expected build to compare
        // with.
        ota::UpdateVerifier::checkSignature(args[0], configuration);
        ota::UpdateVerifier::checkNotarization(args[0], configuration);
        if (build) ota::UpdateVerifier::checkInfo(args[0], *build, configuration);
    } catch (const ota::UpdateInstallError& error) {
        // The failed check is this command's result, so it goes to standard output like
        // "verified", not to standard error.
        std::cout << args[0] << ": " << error.description(configuration.texts) << "\n";
        return 1;
    }
    std::cout << args[0] << ": verified\n";
    return 0;
}

// Fetches the feed, stages its build beside APP with every check, and swaps it in; nothing is relaunched.
int install(Args args) {
    auto configFile = takeOption(args, "--config");
    auto feedURL = takeOption(args, "--feed");
    auto app = takeOption(args, "--app");
    if (!args.empty() || !configFile || !feedURL || !app)
        return usageError("usage: dravikctl update install --config FILE --feed URL --app APP");
    auto adopted = adoptConfiguration(*configFile);
    if (!adopted) return 2;
    const ota::UpdateConfiguration& configuration = *adopted;
    std::filesystem::path appURL = *app;
    // The installed build is read from the target bundle's own Info file, not from this tool's,
    // because the verdict below is about APP. It is read outside the try, so a failure here is
    // left to the caller.
    const std::string installed =
        ota::AppInfo::build(ota::BundleInfo::readInfo(ota::BundleInfo::infoFile(appURL)));
    // Everything up to and including the last slash: "x/y/feed.json" gives "x/y/". Without a slash
    // rfind returns npos, npos + 1 wraps to 0, and the base is empty.
    const std::string base = feedURL->substr(0, feedURL->rfind('/') + 1);
    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    try {
        auto reply = quarn::HttpClient::shared().send(
            quarn::HttpRequest{.url = *feedURL, .connectTimeout = 10, .idleTimeout = 10, .httpsOnly = true});
        // An answer outside 200 to 299 is reported by its status and its body is never decoded, so
        // an error page is not mistaken for a malformed feed.
        if (reply.status < 200 || reply.status > 299) {
            std::cerr << "dravikctl: " << *feedURL << ": HTTP " << reply.status << "\n";
            return 1;
        }
        auto feed = ota::UpdateFeed::decode(reply.body, base, std::nullopt);
        // Only a newer build is installed; anything else is reported as the feed's verdict ("current",
        // "regressed" or "unknown"), never as current when it is not.
        if (const auto verdict = ota::updateVerdict(installed, feed.build);
            verdict != ota::UpdateVerdict::newer) {
            // Declining to install is not a failure: the line names the verdict, the installed
            // build and the feed's build, and the exit code is 0.
            std::cout << ota::verdictName(verdict) << "\t" << installed << "\t" << feed.build << "\n";
            return 0;
        }
        auto report = [](int64_t received, int64_t total) {
            std::cout << "progress\t" << received << "\t" << total << "\n";
        };
        // Staging comes first and throws on failure, so installStaged is reached only with a
        // staged build and a failed stage leaves the swap undone.
        auto staged = ota::UpdateInstaller::stageNow(feed, appURL, installed, std::nullopt, configuration,
                                                     ota::OSVersion::running(), report, nullptr, *queue);
        ota::UpdateInstaller::installStaged(staged, true, configuration);
        // Drains the progress reports posted so far, so that "installed" is the last line printed.
        queue->sync([] {});
        std::cout << "installed\t" << feed.build << "\t" << staged.plan.appURL.string() << "\n";
        return 0;
    } catch (const ota::UpdateInstallError& error) {
        // Progress lines already posted are let out before the failure is worded.
        queue->sync([] {});
        std::cerr << "dravikctl: " << appURL.string() << ": " << error.description(configuration.texts)
                  << "\n";
        return 1;
    } catch (const ota::UpdateFeed::DecodeError& error) {
        std::cerr << "dravikctl: " << *feedURL << ": " << error.description() << "\n";
        return 1;
    } catch (const quarn::NetworkError& error) {
        std::cerr << "dravikctl: " << *feedURL << ": " << error.description << " (" << error.detail << ")\n";
        return 1;
    } catch (...) {
        std::cerr << "dravikctl: " << appURL.string() << ": " << failureText(std::current_exception())
                  << "\n";
        return 1;
    }
}

// Whether the check has come to rest in `state`, and with which exit code.
std::optional<int> settledExit(const ota::UpdateState& state, bool installing) {
    using Kind = ota::UpdateState::Kind;
    // Kinds not listed count as still moving. A new final kind has to be added here, or check
    // would go on waiting for an exit code that never comes. A newer build is final only without
    // --install; with it, the pipeline goes on from there.
    switch (state.kind) {
    case Kind::unavailable:
    case Kind::failed:
    case Kind::needsNewerOS:
        return 1;
    case Kind::current:
    case Kind::regressed:
    case Kind::awaitingTrack:
    case Kind::betaOrigin:
        return 0;
    case Kind::newer:
        if (!installing) return 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// One check of APP's track by the updater's checker on a real event loop, printing each state's English
// line as it changes. With --install a newer build goes through the pipeline and, once ready, the restart
// is asked for and the build swapped in over APP; the relaunch is printed, not run. The track choice is
// kept in memory only. Exit 1 when the check ends unavailable, failed or needing a newer system.
int check(Args args) {
    auto configFile = takeOption(args, "--config");
    auto app = takeOption(args, "--app");
    auto busy = takeOption(args, "--busy");
    bool installing = takeFlag(args, "--install");
    // --busy must be exactly 0 or 1 when given; left out, it means the same as 0.
    if (!args.empty() || !configFile || (busy && *busy != "0" && *busy != "1"))
        return usageError("usage: dravikctl update check --config FILE [--app APP] [--busy 0|1] [--install]");
    auto adopted = adoptConfiguration(*configFile);
    if (!adopted) return 2;
    const ota::UpdateConfiguration& configuration = *adopted;
    std::filesystem::path appURL;
    // Without --app the bundle this tool lies in is checked. When there is none, the command asks
    // for a name and does not guess one.
    if (app) {
        appURL = *app;
    } else if (auto bundle = ota::BundleInfo::mainBundle()) {
        appURL = *bundle;
    } else {
        return usageError("--app: this dravikctl lies in no bundle; name one");
    }
    auto info = ota::BundleInfo::readInfo(ota::BundleInfo::infoFile(appURL));
    auto channel = ota::AppDistribution::resolve(info, false, configuration);
    // Decided from the bundle's Info before a checker exists, so a build of another channel exits
    // 1 without asking for any feed.
    if (!channel.isSelfUpdating()) {
        std::cerr << "dravikctl: " << ota::BundleInfo::infoFile(appURL).string() << ": "
                  << configuration.distributionKey << ": a " << channel.rawValue()
                  << " build does not update itself\n";
        return 1;
    }
    // Stays absent when the key is missing or is not a string; the track store then picks the
    // initial track without a slug.
    std::optional<std::string> slug;
    if (auto entry = info.find(configuration.branchSlugKey); entry != info.end() && entry->is_string())
        slug = entry->get<std::string>();
    ota::TrackStore store{quarn::KeyValueStore::inMemory()};
    ota::UpdateChecker::Setup setup{.configuration = configuration,
                                    .channel = channel,
                                    .track = store.initialTrack(slug),
                                    .branchSlug = slug,
                                    .installedBuild = ota::AppInfo::build(info),
                                    .appURL = appURL,
                                    .store = store};

    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    // Carries the exit code from the queue to this thread, which waits on its future below.
    std::promise<int> finished;
    bool ended = false;
    // A promise accepts one value and throws on a second, yet several states may settle the check
    // and the terminate hook may follow, so the first code wins and later ones are dropped.
    // `ended` is a plain bool, so calls have to come from the one queue.
    auto finish = [&finished, &ended](int code) {
        if (ended) return;
        ended = true;
        finished.set_value(code);
    };
    std::shared_ptr<ota::UpdateChecker> checker;
    quarn::Subscription subscription;
    std::optional<std::string> lastLine;
    // Creation, hooks, subscription and the first check form one task on the queue, so nothing
    // else posted there can meet a half-configured checker.
    queue->sync([&] {
        checker = ota::UpdateChecker::create(setup, *queue);
        const bool alwaysBusy = busy && *busy == "1";
        checker->setBusyProbe([alwaysBusy] { return alwaysBusy; });
        // Without --install the checker gets no installer; settledExit then treats a newer build
        // as the end of the check.
        if (!installing) checker->setInstaller(nullptr);
        checker->setRelaunch(
            [](const std::filesystem::path& app) { std::cout << "relaunch\t" << app.string() << std::endl; });
        // Where the application would quit for the restart, the command finishes with 0. This is
        // how a successful --install run ends, since settledExit gives no code for the deferred
        // state.
        checker->setTerminate([&finish] { finish(0); });
        checker->setLog([](const std::string& line) { std::cout << "log\t" << line << std::endl; });
        subscription = checker->state().subscribe([&](const ota::UpdateState& state) {
            auto line =
                ota::UpdateChecker::statusText(state, checker->track().get(), checker->lastChecked().get());
            // Repeated states with the same line print once. `lastLine` is also cleared by a state
            // without a line, so "A", "A", none, "A" prints "A" twice.
            if (line && line != lastLine) std::cout << state.name() << "\t" << *line << std::endl;
            lastLine = line;
            if (installing && state.is(ota::UpdateState::Kind::deferred)) checker->requestRestart();
            if (auto code = settledExit(state, installing)) finish(*code);
        });
        std::cout << "feed\t" << checker->feedURL() << std::endl;
        // Comes after the subscription and the hooks, so the states this check goes through are
        // all printed and can settle it.
        checker->checkNow();
    });
    // Waits off the queue; waiting inside a queue task would block the very states that fulfil the
    // promise.
    int code = finished.get_future().get();
    // The callback uses `checker` and this function's locals by reference. It is cancelled first,
    // then the checker is dropped, both on the queue, so no callback can run against them once the
    // function returns.
    queue->sync([&] {
        subscription.cancel();
        checker.reset();
    });
    return code;
}

// Each handler receives the arguments without the subcommand's name. A name that matches nothing
// ends in the usage text.
int update(const Args& args) {
    if (args.empty()) return usageError("usage: " + std::string(updateUsage));
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "feed") return feed(rest);
    if (args[0] == "download") return download(rest);
    if (args[0] == "script") return script(rest);
    if (args[0] == "sign") return sign(rest);
    if (args[0] == "verify") return verify(rest);
    if (args[0] == "install") return install(rest);
    if (args[0] == "check") return check(rest);
    return usageError("usage: " + std::string(updateUsage));
}

// Constructed during static initialization; it ties the command's name, usage and summary to
// update(), which nothing else here calls.
Registration
    updateRegistration({"update", updateUsage,
                        "the updater's steps: decodes a feed (its fields, the verdict against the "
                        "installed build and the system it asks for; exit 1 when refused), downloads a "
                        "release archive with progress, prints the relaunch script for a process and a "
                        "bundle, signs a bundle for release (maker signature and notary ticket), verifies "
                        "a bundle as the updater does (exit 1 naming the failure), installs a feed's build "
                        "over a bundle, checks a bundle's track with the updater's checker and prints each "
                        "state (with --install: swaps the ready build in)",
                        update});

} // namespace
} // namespace dravikctl
