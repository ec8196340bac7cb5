#pragma once

#include <string>
#include <string_view>
#include <vector>

// The texts at which a model's turn ends: what its chat template writes between turns ("<|im_end|>",
// "<end_of_turn>", "[INST]"). A model whose template or stop words went wrong writes them into its answer,
// and whatever follows is no part of it (AnswerText::Cleaner).
namespace quarn::TurnMarkers {

// The special tokens of a chat template as the model server reports it (a Go template): every tag-like
// token of its literal text, "<|…|>", "<…>", "</…>", "[…]", "[/…]" or "[|…|]" around a name of ASCII
// letters, digits, "_" and "|" (not digits alone), but the reasoning tags "<think>" and "</think>". At most
// 64 of them, none longer than 48 bytes.
std::vector<std::string> ofTemplate(std::string_view chatTemplate);

// The markers of the chat templates of the model families the catalog ships: Qwen's ChatML
// ("<|im_start|>", "<|im_end|>", "<|endoftext|>") and Gemma's turns ("<start_of_turn>", "<end_of_turn>").
const std::vector<std::string>& ofShippedFamilies();

// `first` followed by those of `second` it does not hold.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second);

} // namespace quarn::TurnMarkers
