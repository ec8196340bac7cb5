#include "QuarnAI/Speech/SpeechBackend.h"

#include "QuarnAI/Speech/SpeechAssets.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

// Linux has no on-device recognizer: every language is unsupported, so callers stop at their support
// check with their own message.
class UnavailableSpeechBackend : public SpeechBackend {
  public:
    std::optional<std::string> supportedLocale(const std::string&) const override { return std::nullopt; }
    std::shared_ptr<SpeechAssetRequest> assetRequest(const std::string&) override { return nullptr; }
    std::optional<AudioFormat> preferredFormat(const std::string&) const override { return std::nullopt; }
    std::unique_ptr<SpeechAnalysis> start(const std::string&, SpeechAnalysis::Reporting) override {
        throw QuarnError(SpeechAssets::unsupportedText());
    }
};

} // namespace

std::shared_ptr<SpeechBackend> SpeechBackend::system() {
    static auto backend = std::make_shared<UnavailableSpeechBackend>();
    return backend;
}

} // namespace quarn
