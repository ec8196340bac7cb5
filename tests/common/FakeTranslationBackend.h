#pragma once

#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QuarnAI/Translate/TranslationBackend.h"

namespace quarntest {

// An on-device translator with a scripted status and dictionary, for the translator's tests. Thread-safe.
class FakeTranslationBackend : public quarn::TranslationBackend {
  public:
    Status scriptedStatus = Status::installed;
    // Per target language, before scriptedStatus.
    std::map<std::string, Status, std::less<>> statusByTarget;
    // Text to translation; a text not listed comes back as "[to] text".
    std::map<std::string, std::string> dictionary;
    // Thrown by the session's translate when set (after `failAfter` texts).
    std::exception_ptr error;
    size_t failAfter = 0;

    Status status(std::string_view from, std::string_view to) const override;
    std::unique_ptr<quarn::TranslationSession> makeSession(std::string_view from,
                                                           std::string_view to) const override;

    size_t sessionCount() const;
    // Every text sent to a session, in order.
    std::vector<std::string> sentTexts() const;

  private:
    class Session;
    mutable std::mutex lock_;
    mutable size_t sessions_ = 0;
    mutable std::vector<std::string> sent_;
};

} // namespace quarntest
