#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/UpdateConfiguration.h"
#include "QuarnSupport/QuarnError.h"

namespace ota {

// Why an update could not be installed. The text for the user is worded by the configuration that is
// current when it is asked for, so a failure kept for later shows in the language of that moment.
class UpdateInstallError : public std::exception, public quarn::LocalizedError {
  public:
    enum class Kind {
        download,
        notReplaceable,
        sizeMismatch,
        extractFailed,
        signature,
        notNotarized,
        bundleMismatch,
        replaceFailed,
        needsNewerOS,
        noURL,
        noSpace,
        noAppInArchive,
    };

    // "HTTP 404" for a refused download, or another message.
    static UpdateInstallError download(std::string message) { return {Kind::download, std::move(message)}; }
    static UpdateInstallError notReplaceable(std::string blocker) {
        return {Kind::notReplaceable, std::move(blocker)};
    }
    static UpdateInstallError sizeMismatch(int64_t expected, int64_t got);
    static UpdateInstallError extractFailed(std::string output) {
        return {Kind::extractFailed, std::move(output)};
    }
    static UpdateInstallError signature(std::string message) { return {Kind::signature, std::move(message)}; }
    static UpdateInstallError notNotarized(std::string output) {
        return {Kind::notNotarized, std::move(output)};
    }
    static UpdateInstallError bundleMismatch(std::string message) {
        return {Kind::bundleMismatch, std::move(message)};
    }
    static UpdateInstallError replaceFailed(std::string message) {
        return {Kind::replaceFailed, std::move(message)};
    }
    static UpdateInstallError needsNewerOS(std::string minimum) {
        return {Kind::needsNewerOS, std::move(minimum)};
    }
    static UpdateInstallError noURL() { return {Kind::noURL, {}}; }
    static UpdateInstallError noSpace() { return {Kind::noSpace, {}}; }
    static UpdateInstallError noAppInArchive() { return {Kind::noAppInArchive, {}}; }

    Kind kind() const { return kind_; }
    // The payload of the text cases; empty for sizeMismatch and the cases without one.
    const std::string& message() const { return message_; }
    // sizeMismatch only; 0 otherwise.
    int64_t expected() const { return expected_; }
    int64_t got() const { return got_; }

    // The case's text of `texts` with the payload filled in (sizeMismatch: received, then expected).
    std::string description(const UpdateTexts& texts) const;
    // The same with the texts of the current configuration, read now.
    std::optional<std::string> errorDescription() const override;
    // For logs: the case and its payload, `download("HTTP 404")`, `sizeMismatch(10, 7)`.
    const char* what() const noexcept override { return debugText_.c_str(); }

    static std::string_view caseName(Kind kind);

    bool operator==(const UpdateInstallError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && expected_ == other.expected_ &&
               got_ == other.got_;
    }

  private:
    UpdateInstallError(Kind kind, std::string message, int64_t expected = 0, int64_t got = 0);

    Kind kind_;
    std::string message_;
    int64_t expected_ = 0;
    int64_t got_ = 0;
    std::string debugText_;
};

} // namespace ota
