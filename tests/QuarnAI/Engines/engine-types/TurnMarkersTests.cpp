// Where a model's turn ends: the special tokens of its chat template as the model server reports it, and
// those of the model families the catalog ships.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnAI/Engines/TurnMarkers.h"

using namespace quarn;

namespace {

// One template and the markers expected from it, in order.
struct TemplateCase {
    const char* name;
    std::string chatTemplate;
    std::vector<std::string> markers;
};

TEST(TurnMarkers, AreTheTemplatesOwnTokens) {
    // Markers come in order of first appearance without repeats: Llama 3 uses its header tokens
    // twice but they are listed once. The ChatML case keeps the tools tags yet leaves out the
    // think tags and the hyphenated placeholders. Text inside {{ }} is skipped, and an action that
    // is never closed swallows the rest, so only what precedes it counts.
    const TemplateCase cases[] = {
        {"ChatML with tools and reasoning",
         "{{- if .System }}<|im_start|>system\n{{ .System }}<|im_end|>\n{{ end }}"
         "{{- range .Messages }}<|im_start|>{{ .Role }}\n{{ .Content }}<|im_end|>\n{{ end }}"
         "You are provided with function signatures within <tools></tools> XML tags.\n"
         "{\"name\": <function-name>, \"arguments\": <args-json-object>}\n"
         "<|im_start|>assistant\n<think>\n\n</think>\n\n",
         {"<|im_start|>", "<|im_end|>", "<tools>", "</tools>"}},
        {"Llama 3",
         "<|start_header_id|>system<|end_header_id|>\n\n{{ .System }}<|eot_id|>"
         "<|start_header_id|>user<|end_header_id|>\n\n{{ .Prompt }}<|eot_id|>",
         {"<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>"}},
        {"Mistral",
         "{{ range .Messages }}[INST] {{ .Content }}[/INST]{{ .Response }}</s>{{ end }}",
         {"[INST]", "[/INST]", "</s>"}},
        {"Gemma",
         "<start_of_turn>user\n{{ .Prompt }}<end_of_turn>\n<start_of_turn>model\n",
         {"<start_of_turn>", "<end_of_turn>"}},
        {"EXAONE",
         "[|system|]{{ .System }}[|endofturn|]\n[|user|]{{ .Prompt }}\n[|assistant|]",
         {"[|system|]", "[|endofturn|]", "[|user|]", "[|assistant|]"}},
        {"a model without a template of its own", "{{ .Prompt }}", {}},
        {"tokens inside actions are none", "{{ if eq .Role \"<|user|>\" }}{{ .Content }}{{ end }}", {}},
        {"numbers and spaces are no name", "[1] [a b] < x > <>", {}},
        {"an action never closed", "<|end|>{{ .Content", {"<|end|>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TurnMarkers::ofTemplate(c.chatTemplate), c.markers) << c.name;
}

// The 100 tokens are all distinct, so the result of 64 comes from a cap on the list and not from
// dropping repeats. Sixty letters plus four delimiter characters make a 64-character token, which
// is left out whole, not shortened.
TEST(TurnMarkers, AreFewAndShort) {
    std::string many;
    for (int index = 0; index < 100; ++index)
        many += "<|t" + std::to_string(index) + "|>";
    EXPECT_EQ(TurnMarkers::ofTemplate(many).size(), 64u);
    EXPECT_TRUE(TurnMarkers::ofTemplate("<|" + std::string(60, 'a') + "|>").empty());
}

TEST(TurnMarkers, OfTheShippedFamiliesJoinATemplatesOwn) {
    const auto& shipped = TurnMarkers::ofShippedFamilies();
    EXPECT_EQ(shipped, (std::vector<std::string>{"<|im_start|>", "<|im_end|>", "<|endoftext|>",
                                                 "<start_of_turn>", "<end_of_turn>"}));
    // joined keeps the first list in its order, then appends the entries of the second that are
    // not there yet. The im_end token is in both lists, so it stays second and is not added again.
    EXPECT_EQ(TurnMarkers::joined({"</s>", "<|im_end|>"}, shipped),
              (std::vector<std::string>{"</s>", "<|im_end|>", "<|im_start|>", "<|endoftext|>",
                                        "<start_of_turn>", "<end_of_turn>"}));
}

} // namespace
