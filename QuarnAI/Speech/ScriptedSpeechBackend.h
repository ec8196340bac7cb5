#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Speech/SpeechBackend.h"

namespace quarn {

// A recognizer that plays a script instead of listening: each result comes out once enough audio has
// been fed to reach its time. For tests and `quarnctl transcribe --script`.
//
// Script (JSON object):
//   "locales": ["ko-KR"]               languages it recognises (matched by their language part)
//   "sampleRate": 16000                preferred format: mono Float32 at this rate
//   "install": {"steps": 4}            optional: assets to install first, in that many steps;
//                                      {"fail": "text"} makes the installation fail with that text
//   "results": [ENTRY…]                what every analysis recognises, or
//   "sessions": [[ENTRY…], …]          per analysis in the order they start (the last one repeats)
// ENTRY: {"start": 0.0, "end": 1.5, "text": "…", "partials": ["…"]}. Each partial comes out as a
// provisional result at an even share of the way from start to end; the final one once the audio reaches
// `end`, or when the analysis is finalised with audio past `start`.
class ScriptedSpeechBackend : public SpeechBackend {
  public:
    struct Entry {
        double start = 0;
        double end = 0;
        std::string text;
        std::vector<std::string> partials;
    };

    // Throws a JSONFields::FieldError naming the field.
    explicit ScriptedSpeechBackend(const nlohmann::json& script);
    // Throws QuarnError naming the file and the field.
    static std::shared_ptr<ScriptedSpeechBackend> load(const std::filesystem::path& file);

    std::optional<std::string> supportedLocale(const std::string& locale) const override;
    // The scripted locales once nothing is left to install.
    std::vector<std::string> installedLocales() const override;
    std::shared_ptr<SpeechAssetRequest> assetRequest(const std::string& locale) override;
    std::optional<AudioFormat> preferredFormat(const std::string& locale) const override;
    std::unique_ptr<SpeechAnalysis> start(const std::string& locale,
                                          SpeechAnalysis::Reporting reporting) override;

    // Analyses started so far.
    int analysesStarted() const { return started_.load(); }
    // Frames fed to every analysis so far, as the analyses received them.
    std::vector<std::vector<uint32_t>> fedBuffers() const;

  private:
    friend class ScriptedSpeechAnalysis;
    void recordFeed(int analysis, uint32_t frames);

    std::vector<std::string> locales_;
    double sampleRate_ = 16000;
    std::optional<int> installSteps_;
    std::optional<std::string> installFailure_;
    std::vector<std::vector<Entry>> sessions_;

    std::atomic<int> started_{0};
    std::atomic<bool> installed_{false};
    mutable std::mutex lock_;
    std::vector<std::vector<uint32_t>> fed_;
};

} // namespace quarn
