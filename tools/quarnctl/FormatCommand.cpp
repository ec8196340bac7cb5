/*
 * Parses a value from the command line and prints it through the matching Format function. The
 * kind decides how the value is read: percent takes a fraction and a digit count, duration and
 * clock take a double, and the others take a 64-bit integer.
 */
#include <charconv>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/Format.h"

namespace quarnctl {
namespace {

// The type decides what is valid: "1.5" is a double, but as an integer parsing stops at the point
// and the leftover text gives nullopt. A value out of the type's range gives nullopt too.
template <typename Number>
std::optional<Number> number(const std::string& text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Prints a display text, e.g. `format size 1300000000` gives "1.3 GB".
int format(const Args& args) {
    static const char* usage =
        "usage: format size|gib|won|manwon|grouped INTEGER, format duration|clock SECONDS, "
        "format percent FRACTION DIGITS";
    if (args.size() < 2) return usageError(usage);
    const std::string& kind = args[0];
    std::string result;
    if (kind == "percent") {
        auto fraction = number<double>(args[1]);
        // A missing digit count becomes nullopt and meets the same usage error as a malformed one.
        auto digits = args.size() == 3 ? number<int>(args[2]) : std::nullopt;
        if (!fraction || !digits) return usageError(usage);
        result = quarn::Format::percent(*fraction, *digits);
    } else if (args.size() != 2) {
        return usageError(usage);
    } else if (kind == "duration" || kind == "clock") {
        auto seconds = number<double>(args[1]);
        if (!seconds) return usageError("'" + args[1] + "' is not a number");
        result = kind == "duration" ? quarn::Format::duration(*seconds) : quarn::Format::clock(*seconds);
    } else {
        // The value is parsed before the kind is matched, so `format foo x` complains about the
        // number and `format foo 12` about the kind.
        auto value = number<int64_t>(args[1]);
        if (!value) return usageError("'" + args[1] + "' is not a 64-bit integer");
        if (kind == "size")
            result = quarn::Format::size(*value);
        else if (kind == "gib")
            result = quarn::Format::gib(*value);
        else if (kind == "won")
            result = quarn::Format::won(*value);
        else if (kind == "manwon")
            result = quarn::Format::manwon(*value);
        else if (kind == "grouped")
            result = quarn::Format::grouped(*value);
        else
            return usageError("unknown format '" + kind + "'");
    }
    std::cout << result << "\n";
    return 0;
}

Registration
    formatRegistration({"format", "format size|gib|won|manwon|grouped|duration|clock|percent VALUE [DIGITS]",
                  "prints a size, money, duration, clock or percent text as the screens show it", format});

} // namespace
} // namespace quarnctl
