/*
 * Answers accounting questions over one ledger file, straight from the command line. The static
 * registration puts the handler in the shared command list during static initialization; the
 * handler then checks its arguments, decodes the file and prints either tab-separated pairs or one
 * line of compact JSON. Argument mistakes return usageError's 2, while a file that cannot be
 * decoded leaves as a thrown QuarnError.
 */
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Flows/AgentLedgerTools.h"
#include "VelCore/Run/SampleLoader.h"

namespace dravikctl {
namespace {

constexpr const char* ledgerUsage = "ledger FILE TOOL [ARGUMENTS-JSON] | ledger FILE overview DAY";

// The ledger file with the sample loader's limits; a failure names the file and the field.
vel::LedgerData decodeLedgerFile(const std::filesystem::path& file) {
    namespace fields = quarn::JSONFields;
    // Read outside the try, so a failure to read keeps its own message instead of passing through
    // the handlers below.
    const std::string text = quarn::readRegularFile(file, vel::SampleFiles::maxBytes);
    try {
        return fields::parseDocument(text, vel::SampleFiles::maxDepth).get<vel::LedgerData>();
    } catch (const fields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        // The library's exception becomes a field error with an empty field, so both kinds of
        // failure reach the caller in the same form.
        throw quarn::QuarnError(fields::FieldError("", fields::describe(error)).inFile(file));
    }
}

int ledger(const Args& args) {
    if (args.size() < 2 || args.size() > 3) return usageError("usage: dravikctl " + std::string(ledgerUsage));
    const std::string& tool = args[1];
    // Matched before the name reaches LedgerTools::call, and the day is passed on as typed.
    if (tool == "overview") {
        if (args.size() != 3) return usageError("ledger overview: the day is missing (yyyy-MM-dd)");
        const vel::LedgerTools tools(decodeLedgerFile(args[0]));
        for (const auto& [label, value] : tools.dayOverview(args[2]))
            std::cout << label << "\t" << value << "\n";
        return 0;
    }
    quarn::JSONValue arguments = quarn::JSONValue::Object{};
    if (args.size() == 3) {
        // Parsed before the file is opened, so bad JSON returns 2 even when FILE does not exist.
        auto parsed = quarn::JSONValue::parse(args[2]);
        if (!parsed)
            return usageError("ledger: the arguments are not JSON: '" + withoutControlCharacters(args[2]) +
                              "'");
        arguments = std::move(*parsed);
    }
    const vel::LedgerTools tools(decodeLedgerFile(args[0]));
    std::cout << tools.call(tool, arguments).compactText() << "\n";
    return 0;
}

Registration ledgerRegistration(
    {"ledger", ledgerUsage,
     "the accounting assistant's tool TOOL (summary, compare_card_sales, find_problems, card_fees, "
     "expense_trend, breakeven, insurance_rejections, list_transactions) over a ledger file, as one line of "
     "JSON; overview: the day overview's four pairs",
     ledger});

} // namespace
} // namespace dravikctl
