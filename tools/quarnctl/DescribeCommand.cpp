/*
 * Looks up a failure code by name, builds a NetworkError from it and the optional URL, and prints
 * the text QuarnError::describe gives for it.
 */
#include <iostream>

#include "Command.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

namespace quarnctl {
namespace {

// Shows the user-facing text of a networking failure, e.g. `describe network cannotConnect http://127.0.0.1:11534/`.
int describe(const Args& args) {
    using Code = quarn::NetworkError::Code;
    if (args.size() < 2 || args[0] != "network") return usageError("usage: describe network CODE [URL]");
    // Only names in this table are accepted, so a new code needs a row here to be reachable.
    static const std::pair<const char*, Code> codes[] = {
        {"cannotConnect", Code::cannotConnectToHost}, {"connectionLost", Code::networkConnectionLost},
        {"timedOut", Code::timedOut},                 {"cancelled", Code::cancelled},
        {"cannotFindHost", Code::cannotFindHost},     {"other", Code::other},
    };
    for (auto& [name, code] : codes) {
        // `name` is a C string but args[1] is a std::string, so this compares contents, case
        // included: "timedout" is unknown.
        if (args[1] != name) continue;
        std::optional<std::string> url;
        if (args.size() > 2) url = args[2];
        std::cout << quarn::QuarnError::describe(quarn::NetworkError(code, url)) << "\n";
        return 0;
    }
    return usageError("unknown code '" + args[1] + "'");
}

Registration describeRegistration({"describe", "describe network CODE [URL]",
                           "the text shown for a networking failure (cannotConnect, connectionLost, timedOut, ...)",
                           describe});

} // namespace
} // namespace quarnctl
