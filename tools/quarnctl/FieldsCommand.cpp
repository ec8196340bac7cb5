#include <iostream>

#include "Command.h"
#include "QuarnAI/Engines/FieldSpec.h"

namespace quarnctl {
namespace {

// Prints the prompt lines and the JSON-schema text of a form-field list (a JSON array of fields).
int fields(const Args& arguments) {
    Args args = arguments;
    std::string name = takeOption(args, "--name").value_or("Result");
    if (args.size() != 1) return usageError("usage: fields [--name OBJECT] FILE.json");
    auto list = quarn::FieldSpec::load(args[0]);
    std::cout << quarn::FieldSpec::promptLines(list) << "\n\n"
              << quarn::FieldSpec::outputSchema(list, name).jsonSchemaText() << "\n";
    return 0;
}

Registration fieldsRegistration({"fields", "fields [--name OBJECT] FILE.json",
                           "prompt lines and JSON-schema text of a list of form fields", fields});

} // namespace
} // namespace quarnctl
