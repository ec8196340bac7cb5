#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

// One open on-device translation from a source to a target language; translates one text at a time.
class TranslationSession {
  public:
    virtual ~TranslationSession() = default;
    // Throws the framework's error.
    virtual std::string translate(const std::string& text, const CancelToken& token) = 0;
};

// The device's own translator: which language pairs it has, and sessions for the installed ones.
class TranslationBackend {
  public:
    enum class Status { installed, supported, unsupported };

    virtual ~TranslationBackend() = default;
    // Never throws.
    virtual Status status(std::string_view from, std::string_view to) const = 0;
    // A session for an installed pair; throws when the pair cannot be translated.
    virtual std::unique_ptr<TranslationSession> makeSession(std::string_view from,
                                                            std::string_view to) const = 0;

    // This system's translator. Linux has none: every pair is unsupported and a session cannot be opened
    // ("<language> 번역을 이 컴퓨터에서 할 수 없다").
    static std::shared_ptr<const TranslationBackend> system();
};

} // namespace quarn
