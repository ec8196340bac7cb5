#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Engines/FieldSpec.h"

namespace quarnctl {
namespace {

// Prints the prompt lines and the JSON-schema text of a form-field list (a JSON array of fields).
int fields(const Args& arguments) {
    Args args = arguments;
    std::string name = takeOption(args, "--name").value_or("Result");
    if (args.size() != 1) return usageError("usage: fields [--name OBJECT] FILE.json");
    std::ifstream in(args[0], std::ios::binary);
    if (!in) return usageError("cannot open " + args[0]);
    std::stringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return usageError(args[0] + " is not a JSON array of fields");
    auto list = json.get<std::vector<quarn::FieldSpec>>();
    std::cout << quarn::FieldSpec::promptLines(list) << "\n\n"
              << quarn::FieldSpec::outputSchema(list, name).jsonSchemaText() << "\n";
    return 0;
}

Registration registration({"fields", "fields [--name OBJECT] FILE.json",
                           "prompt lines and JSON-schema text of a list of form fields", fields});

} // namespace
} // namespace quarnctl
