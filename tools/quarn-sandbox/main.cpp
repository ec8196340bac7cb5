// quarn-sandbox -f PROFILE PROGRAM [ARGUMENTS...]
// Replaces itself with /usr/bin/bwrap, giving it the profile's arguments, "--", the program and its
// arguments. The environment passes through unchanged.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "QuarnSupport/SandboxProfile.h"

namespace {

constexpr const char* kBubblewrap = "/usr/bin/bwrap";

int fail(const std::string& message, int status) {
    std::cerr << "quarn-sandbox: " << message << "\n";
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "-f")
        return fail("usage: quarn-sandbox -f PROFILE PROGRAM [ARGUMENTS...]", 2);

    auto profile = quarn::SandboxProfile::read(args[1]);
    if (!profile) return fail("cannot read the profile " + args[1], 126);

    std::vector<std::string> line{kBubblewrap};
    auto rest = quarn::SandboxProfile::commandLine(*profile, args[2], {args.begin() + 3, args.end()});
    line.insert(line.end(), rest.begin(), rest.end());
    std::vector<char*> pointers;
    for (auto& argument : line)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    ::execv(kBubblewrap, pointers.data());
    return fail(std::string("cannot run ") + kBubblewrap + ": " + std::strerror(errno), 127);
}
