/*
 * Holds the pinned model downloads and Python packages as constant tables and hands out references
 * into them. A model's enum value is its row number, so a reordered enum would silently pair
 * models with the wrong repository: qtts is 2 and must find the third row.
 */
#include "VelCore/Voice/VoicePin.h"

namespace vel {

namespace {

// In VoiceModel case order.
constexpr VoicePin::ModelPin voiceModelPins[] = {
    {"mlx-community/fish-audio-drama-3-4bit", "1ac1b2108b63c2ef5bade463a121569363e293ce", 23781118723},
    {"mlx-community/Qwen3-ASR-1.7B-8bit", "a8379a2e2f9e313c9292cdf1af4055ab56d50d55", 2467859030},
    {"mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit", "e7dd0585652209fa0d7783659aad4e8a324de11c", 3104158788},
    {"mlx-community/Qwen3-TTS-12Hz-0.6B-Base-8bit", "50f45ef0047cde7e84c2ef04326acb8ada2436a7", 1991299138},
};

} // namespace

// The count is part of the return type, so adding a package means changing it here and in the
// header.
const std::array<std::string_view, 17>& VoicePin::packages() {
    static const std::array<std::string_view, 17> pinned = {
        "mlx-audio==0.6.2",       "mlx==0.32.4",          "mlx-metal==0.32.4",    "numpy==2.5.4",
        "scipy==1.18.1",          "transformers==5.21.0", "tokenizers==0.23.3",   "safetensors==0.8.0",
        "huggingface_hub==2.3.0", "hf-xet==1.7.0",        "sentencepiece==0.2.2", "miniaudio==1.71",
        "sounddevice==0.5.6",     "Jinja2==3.1.6",        "tqdm==4.70.1",         "regex==2026.9.29",
        "PyYAML==6.0.3",
    };
    return pinned;
}

const VoicePin::ModelPin& VoicePin::model(VoiceModel model) {
    return voiceModelPins[model.value];
}

} // namespace vel
