/*
 * Runs the text checks on generated answers from the command line and prints what they find. Facts
 * and JSON values are read from files, the text to check from standard input up to a fixed size;
 * one function per check then calls the library and writes its findings as lines. Findings don't
 * alter the exit code, which stays 0, so a caller has to read the output. Unreadable or oversized
 * input is thrown as an error, and wrong arguments end in the shared usage message.
 */
#include <cmath>
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Checks/CheckText.h"
#include "VelCore/Checks/HanjaCheck.h"
#include "VelCore/Checks/MoneyCheck.h"
#include "VelCore/Checks/NameCheck.h"
#include "VelCore/Checks/NumberCheck.h"

namespace dravikctl {
namespace {

constexpr const char* checkUsage =
    "check numbers --facts FILE < ANSWER | check prune --facts FILE VALUE.json | check money < TEXT | "
    "check hanja [--name NAME] < TEXT | check name NAME < TEXT";

// A model answer worth checking is far smaller; standard input may be anything, /dev/zero included.
constexpr size_t maxCheckedBytes = 64 * 1024 * 1024;

int checkUsageError() {
    return usageError("usage: dravikctl " + std::string(checkUsage));
}

std::string readCheckedInput() {
    std::string input;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        // Tested before appending, so the text held never grows past the limit, even when the
        // input has no end.
        if (input.size() + count > maxCheckedBytes)
            throw quarn::QuarnError("표준 입력이 너무 크다 (최대 64 MiB)");
        input.append(buffer, count);
    }
    // fread returns 0 at the end of the input and on an error alike; without this test a broken
    // read would pass for a complete, shorter text.
    if (std::ferror(stdin)) throw quarn::QuarnError("표준 입력을 읽을 수 없다");
    return input;
}

// The fact texts: one a line, empty lines left out.
std::vector<std::string> readFactLines(const std::string& file) {
    const std::string contents = quarn::readRegularFile(file, quarn::FileLimit::catalog);
    std::vector<std::string> facts;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        // A last line without a line break ends at the end of the text, and start then moves past
        // it, which ends the loop. "a\r\n\nb" gives "a" and "b": the carriage return is dropped
        // and the empty line skipped.
        if (end == std::string::npos) end = contents.size();
        std::string line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) facts.push_back(std::move(line));
        start = end + 1;
    }
    return facts;
}

// A token keeps the line break after its number; on its own output line it is shown without.
std::string tokenLine(std::string_view token) {
    std::string line(token);
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return vel::CheckText::trimmed(line);
}

std::string suspectText(double value) {
    // Whole amounts are written out in full, as %g would turn 1500000 into "1.5e+06"; 2.5 takes
    // the other way and stays "2.5". Testing for a finite value below 1e15 first keeps the cast
    // within the range of long long.
    if (std::isfinite(value) && std::abs(value) < 1e15 && std::floor(value) == value)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

int checkNumbers(Args args) {
    const auto facts = takeOption(args, "--facts");
    if (!facts || !args.empty()) return checkUsageError();
    // The facts are read first, so a bad file is reported without waiting for standard input.
    const auto inputs = readFactLines(*facts);
    for (const auto& token : vel::NumberCheck::unknownNumbers(readCheckedInput(), inputs))
        std::cout << withoutControlCharacters(tokenLine(token)) << "\n";
    return 0;
}

int checkPrune(Args args) {
    const auto facts = takeOption(args, "--facts");
    // Once --facts is taken out, the one argument left is the JSON file; this check doesn't read
    // standard input.
    if (!facts || args.size() != 1) return checkUsageError();
    const auto inputs = readFactLines(*facts);
    const auto value = quarn::JSONValue::parse(quarn::readRegularFile(args[0], quarn::FileLimit::catalog));
    if (!value) throw quarn::QuarnError("검사할 값이 JSON이 아니다: " + args[0]);
    const auto checked = vel::NumberCheck::checkSentences(inputs, *value);
    // The pruned value takes the first line by itself; the removed entries and the count follow,
    // so a script can split them by position and prefix.
    std::cout << checked.value.compactText() << "\n";
    for (const auto& entry : checked.removed)
        std::cout << "removed " << withoutControlCharacters(entry) << "\n";
    std::cout << "checked " << checked.checked << "\n";
    return 0;
}

int checkMoney(const Args& args) {
    if (!args.empty()) return checkUsageError();
    const std::string text = readCheckedInput();
    const auto suspects = vel::MoneyCheck::sumSentences(text);
    for (double value : suspects)
        std::cout << "suspect " << suspectText(value) << "\n";
    // Written as returned, after the suspect lines and with no line break added.
    std::cout << vel::MoneyCheck::markUnknown(text, suspects);
    return 0;
}

int checkHanja(Args args) {
    const auto name = takeOption(args, "--name");
    if (!args.empty()) return checkUsageError();
    const std::string text = readCheckedInput();
    // With a name the result is at most one warning, and no output means there is none; without a
    // name each finding gets a line.
    if (name) {
        if (auto warning = vel::HanjaCheck::opinionWarning(text, *name))
            std::cout << withoutControlCharacters(*warning) << "\n";
        return 0;
    }
    for (const auto& finding : vel::HanjaCheck::findings(text))
        std::cout << withoutControlCharacters(finding) << "\n";
    return 0;
}

int checkName(const Args& args) {
    if (args.size() != 1) return checkUsageError();
    const auto fixed = vel::NameCheck::fix(readCheckedInput(), args[0]);
    std::cout << fixed.text;
    // A line break is added only where the text lacks one, so the "fix" and "exact" lines start on
    // lines of their own. Empty text gets none.
    if (!fixed.text.empty() && fixed.text.back() != '\n') std::cout << "\n";
    for (const auto& spelling : fixed.fixes)
        std::cout << "fix " << withoutControlCharacters(spelling) << "\n";
    std::cout << "exact " << fixed.exact << "\n";
    return 0;
}

int runCheck(const Args& arguments) {
    if (arguments.empty()) return checkUsageError();
    const std::string& what = arguments[0];
    // The check's own name is cut off here, so each function sees only its options and arguments
    // and can treat leftovers as a usage error.
    const Args rest(arguments.begin() + 1, arguments.end());
    if (what == "numbers") return checkNumbers(rest);
    if (what == "prune") return checkPrune(rest);
    if (what == "money") return checkMoney(rest);
    if (what == "hanja") return checkHanja(rest);
    if (what == "name") return checkName(rest);
    return checkUsageError();
}

// Constructed before main runs, which registers the command; checkUsage is a constant and is ready
// by then.
static Registration checkRegistration{{
    "check",
    checkUsage,
    "checks generated Korean text: numbers the facts do not back (one a line), a JSON value pruned of "
    "them, small parts of a money total, Hanja and Latin letters, near-miss spellings of a name",
    runCheck,
}};

} // namespace
} // namespace dravikctl
