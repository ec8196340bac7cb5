/*
 * Provides the backend for a platform without an on-device model: availability and locale
 * questions are passed to the system probe, and a session can still be made but throws
 * assetsUnavailable on either kind of request, so callers meet the lack of a model as an ordinary
 * generation error.
 */
#include "QuarnAI/Engines/LanguageModelBackend.h"

namespace quarn {

namespace {

class AbsentSession final : public LanguageModelSession {
  public:
    void streamResponse(const std::string&, const GenerationOptions&, const SnapshotHandler&,
                        const CancelToken&) override {
        throw GenerationError(GenerationError::Case::assetsUnavailable);
    }
    void streamResponse(const std::string&, const GenerationSchema&, bool, const GenerationOptions&,
                        const SnapshotHandler&, const CancelToken&) override {
        throw GenerationError(GenerationError::Case::assetsUnavailable);
    }
};

class AbsentBackend final : public LanguageModelBackend {
  public:
    Availability availability() const override { return OnDeviceModelProbe::system().availability(); }
    bool supportsLocale(std::string_view locale) const override {
        return OnDeviceModelProbe::system().supportsLocale(locale);
    }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string&) const override {
        return std::make_unique<AbsentSession>();
    }
};

} // namespace

// Made on the first call and shared afterwards; initialization of the static is thread-safe, and
// the backend holds no state.
std::shared_ptr<const LanguageModelBackend> LanguageModelBackend::system() {
    static const auto backend = std::make_shared<const AbsentBackend>();
    return backend;
}

} // namespace quarn
