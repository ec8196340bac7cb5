/*
 * Hands out a table of two functions through an exported C symbol that can be looked up by its
 * plain name; the table is static, so its address stays valid after the call.
 */
#include <string>

#include "QuarnSupport/QuarnError.h"
#include "common/modules/TestModuleFunctions.h"

namespace {

void fail(const std::string& message) {
    throw quarn::QuarnError(message);
}

std::string reversed(const std::string& text) {
    return std::string(text.rbegin(), text.rend());
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* quarn_test_module_functions() {
    static const TestModuleFunctions functions{fail, reversed};
    return &functions;
}
