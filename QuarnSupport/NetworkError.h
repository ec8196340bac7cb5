#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quarn {

// A failed HTTP transfer: what went wrong and, when known, the URL it was for.
class NetworkError : public std::exception {
public:
    enum class Code {
        cannotConnectToHost,
        networkConnectionLost,
        timedOut,
        cancelled,
        cannotFindHost,
        badServerResponse,
        unsupportedURL,
        other,
    };

    NetworkError(Code code, std::optional<std::string> failingURL = std::nullopt,
                 std::string detail = {});

    const char* what() const noexcept override { return description.c_str(); }

    Code code;
    std::optional<std::string> failingURL;
    // The transport's own words (for logs and tests); never shown to the user.
    std::string detail;
    // The Korean text shown to the user.
    std::string description;

    static std::string describe(Code code);
};

// The host part of an absolute URL ("http://127.0.0.1:11534/api" → "127.0.0.1"), absent when there is none.
std::optional<std::string> urlHost(const std::string& url);

} // namespace quarn
