/*
 * Reads all of standard input into memory, then either parses it as a whole and prints the
 * requested form, or searches it for an object and prints that compactly. The form name is checked
 * before any reading, so a mistyped one fails at once instead of waiting for input. Results go to
 * standard output and messages to standard error; input that cannot be read or parsed gives exit
 * status 1.
 */
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/JSONValue.h"

namespace quarnctl {
namespace {

// Standard input may be anything, /dev/zero included; JSON worth printing is far smaller.
constexpr size_t maxInputBytes = 64 * 1024 * 1024;

std::optional<std::string> readStandardInput() {
    std::string input;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        // Checked before the append, so the string stays within the limit: exactly 64 MiB
        // (67108864 bytes) passes, one byte more is refused.
        if (input.size() + count > maxInputBytes) {
            std::cerr << "quarnctl: standard input is larger than " << maxInputBytes / (1024 * 1024)
                      << " MiB\n";
            return std::nullopt;
        }
        input.append(buffer, count);
    }
    // fread returns 0 both at the end of input and on an error. Without this check, input cut
    // short by an error would be handled as if it were complete.
    if (std::ferror(stdin)) {
        std::cerr << "quarnctl: cannot read standard input\n";
        return std::nullopt;
    }
    return input;
}

// Reads JSON (or, for "extract", a model's reply) from standard input and prints one of its forms.
int json(const Args& args) {
    if (args.size() != 1) return usageError("usage: json text|compact|pretty|extract");
    const std::string& form = args[0];
    if (form != "text" && form != "compact" && form != "pretty" && form != "extract")
        return usageError("unknown form '" + form + "' (text, compact, pretty or extract)");
    auto input = readStandardInput();
    if (!input) return 1;
    if (form == "extract") {
        auto value = quarn::JSONValue::extractObject(*input);
        if (!value) {
            std::cerr << "quarnctl: no JSON value found in standard input\n";
            return 1;
        }
        std::cout << value->compactText() << "\n";
        return 0;
    }
    auto value = quarn::JSONValue::parse(*input);
    if (!value) {
        std::cerr << "quarnctl: standard input is not JSON (or is invalid UTF-8, nested deeper than "
                  << quarn::JSONValue::maxParseDepth << " levels, or holds a number out of range)\n";
        return 1;
    }
    if (form == "text") std::cout << value->text() << "\n";
    if (form == "compact") std::cout << value->compactText() << "\n";
    if (form == "pretty") std::cout << value->prettyText() << "\n";
    return 0;
}

Registration
    jsonRegistration({"json", "json text|compact|pretty|extract",
                  "reads JSON from standard input and prints its plain text, compact or pretty form; "
                  "extract finds the object in a model's reply",
                  json});

} // namespace
} // namespace quarnctl
