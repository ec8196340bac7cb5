/*
 * Runs quarnctl's json command on given standard input and checks its exit code, output and error
 * text. A form that finds its value exits 0, bad input exits 1 with a message, and an unknown form
 * exits 2.
 */
#include <gtest/gtest.h>

#include "common/RunProgram.h"

using quarntest::runQuarnctl;

namespace {

TEST(QuarnctlJson, PrintsEachForm) {
    struct Case {
        const char* form;
        std::string input;
        std::string out;
    };
    // Object keys come out sorted whatever their order in the input: b before a becomes a before
    // b. The last case checks that extract passes over a value inside a think block.
    const Case cases[] = {
        {"text", "{\"b\":1,\"a\":[2,3.5]}\n", "a: 2, 3.5, b: 1\n"},
        {"compact", " {\"b\": 1, \"a\": \"api/tags\", \"c\": 2.5} ",
         "{\"a\":\"api/tags\",\"b\":1,\"c\":2.5}\n"},
        {"pretty", "{\"k\":[true]}", "{\n  \"k\" : [\n    true\n  ]\n}\n"},
        {"extract", "Here you go:\n```json\n{\"a\": 1}\n```\n", "{\"a\":1}\n"},
        {"extract", "<think>{\"draft\":1}\n</think> {\"final\":2}", "{\"final\":2}\n"},
    };
    for (const auto& c : cases) {
        auto result = runQuarnctl({"json", c.form}, c.input);
        EXPECT_EQ(result.exitCode, 0) << c.form << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput, c.out) << c.form;
    }
}

TEST(QuarnctlJson, BadInputFailsWithAMessage) {
    // In order: a byte that is not UTF-8, a lone surrogate, nesting 100,000 deep, a number beyond
    // double's range, a value cut short, and no input.
    const std::string inputs[] = {
        "\"\xff\"", "\"\\ud800\"", std::string(100'000, '[') + std::string(100'000, ']'),
        "1e400",    "{\"a\":",     "",
    };
    for (const auto& input : inputs) {
        auto result = runQuarnctl({"json", "text"}, input);
        EXPECT_EQ(result.exitCode, 1) << input.substr(0, 20);
        EXPECT_TRUE(result.standardOutput.empty());
        EXPECT_NE(result.standardError.find("standard input is not JSON"), std::string::npos) << result.standardError;
    }
    // Candidates alone are not enough for extract: the first has a trailing comma and the second
    // lacks a value.
    auto extract = runQuarnctl({"json", "extract"}, "{\"a\":1,} {\"b\":}");
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_NE(extract.standardError.find("no JSON value found"), std::string::npos);
    EXPECT_EQ(runQuarnctl({"json", "yaml"}).exitCode, 2);
}

} // namespace
