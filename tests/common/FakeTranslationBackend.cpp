/*
 * Answers translations from a script and logs what was asked. Sessions keep a reference to their
 * backend and write to its log under its lock, so the backend must outlive them.
 */
#include "common/FakeTranslationBackend.h"

namespace quarntest {

class FakeTranslationBackend::Session : public quarn::TranslationSession {
  public:
    Session(const FakeTranslationBackend& owner, std::string to) : owner_(owner), to_(std::move(to)) {}

    std::string translate(const std::string& text, const quarn::CancelToken&) override {
        std::lock_guard guard(owner_.lock_);
        owner_.sent_.push_back(text);
        // The text is logged before this, so a failing one counts as sent. With failAfter 2, a
        // session translates two texts and throws on the third and later ones; each session counts
        // for itself.
        if (owner_.error && translated_++ >= owner_.failAfter) std::rethrow_exception(owner_.error);
        auto found = owner_.dictionary.find(text);
        return found != owner_.dictionary.end() ? found->second : "[" + to_ + "] " + text;
    }

  private:
    const FakeTranslationBackend& owner_;
    std::string to_;
    size_t translated_ = 0;
};

quarn::TranslationBackend::Status FakeTranslationBackend::status(std::string_view, std::string_view to) const {
    // Only the target language matters; the source is ignored here and in the sessions.
    auto found = statusByTarget.find(to);
    return found != statusByTarget.end() ? found->second : scriptedStatus;
}

std::unique_ptr<quarn::TranslationSession> FakeTranslationBackend::makeSession(std::string_view,
                                                                               std::string_view to) const {
    std::lock_guard guard(lock_);
    ++sessions_;
    return std::make_unique<Session>(*this, std::string(to));
}

size_t FakeTranslationBackend::sessionCount() const {
    std::lock_guard guard(lock_);
    return sessions_;
}

std::vector<std::string> FakeTranslationBackend::sentTexts() const {
    std::lock_guard guard(lock_);
    return sent_;
}

} // namespace quarntest
