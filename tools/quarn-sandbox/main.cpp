// quarn-sandbox -f PROFILE PROGRAM [ARGUMENTS...]
// Replaces itself with /usr/bin/bwrap, giving it the profile's arguments, "--", the program and its
// arguments. The environment passes through unchanged.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SandboxProfile.h"

namespace {

constexpr const char* kBubblewrap = "/usr/bin/bwrap";

int fail(const std::string& message, int status) {
    std::cerr << "quarn-sandbox: " << message << "\n";
    return status;
}

} // namespace

// Exits with 2 for bad usage, 126 when the profile can't be read or is refused, and 127 when execv
// fails; after a successful execv the status is that of bwrap.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "-f")
        return fail("usage: quarn-sandbox -f PROFILE PROGRAM [ARGUMENTS...]", 2);

    std::string text;
    try {
        // This one copy of the text is both checked and parsed, so a later change to the file
        // can't slip past the refusal.
        text = quarn::readRegularFile(args[1], quarn::SandboxProfile::maxBytes);
    } catch (const quarn::QuarnError& error) {
        return fail("cannot read the profile " + args[1] + " (" + error.message + ")", 126);
    }
    if (auto refusal = quarn::SandboxProfile::refusal(text))
        return fail("refusing the profile " + args[1] + ", " + *refusal, 126);

    std::vector<std::string> line{kBubblewrap};
    // For `-f p ls -l`, args[2] is "ls" and the rest is {"-l"}; the size check above keeps begin()
    // + 3 in range.
    auto rest = quarn::SandboxProfile::commandLine(quarn::SandboxProfile::parse(text), args[2],
                                                   {args.begin() + 3, args.end()});
    line.insert(line.end(), rest.begin(), rest.end());
    // These pointers borrow the strings in `line`, which must stay unchanged until execv.
    std::vector<char*> pointers;
    for (auto& argument : line)
        pointers.push_back(argument.data());
    // execv finds the end of the list by this null.
    pointers.push_back(nullptr);

    ::execv(kBubblewrap, pointers.data());
    return fail(std::string("cannot run ") + kBubblewrap + ": " + std::strerror(errno), 127);
}
