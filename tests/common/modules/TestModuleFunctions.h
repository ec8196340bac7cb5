#pragma once

#include <string>

// A module of the tests' own (quarn-test-module.so in the build's tests/test-modules folder), which the
// loader's tests open.
struct TestModuleFunctions {
    static constexpr const char* engine = "Test";
    static constexpr const char* module = "quarn-test-module";
    static constexpr const char* entry = "quarn_test_module_functions";

    // Throws QuarnError with `message`.
    void (*fail)(const std::string& message);
    // The text with its characters in reverse order.
    std::string (*reversed)(const std::string& text);
};
