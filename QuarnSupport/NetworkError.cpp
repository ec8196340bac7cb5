/*
 * Gives each failure code its fixed user text and cuts the host out of a URL by plain string
 * search, without validating the URL.
 */
#include "QuarnSupport/NetworkError.h"

namespace quarn {

// The text is stored in the object, so the pointer what() returns stays valid while the error
// lives and its description is unchanged.
NetworkError::NetworkError(Code code, std::optional<std::string> failingURL, std::string detail)
    : code(code), failingURL(std::move(failingURL)), detail(std::move(detail)),
      description(describe(code)) {}

std::string NetworkError::describe(Code code) {
    switch (code) {
    case Code::cannotConnectToHost: return "서버에 연결할 수 없다";
    case Code::networkConnectionLost: return "네트워크 연결이 끊어졌다";
    case Code::timedOut: return "요청 시간이 초과되었다";
    case Code::cancelled: return "요청이 취소되었다";
    case Code::cannotFindHost: return "서버를 찾을 수 없다";
    case Code::badServerResponse: return "서버가 잘못된 응답을 보냈다";
    case Code::unsupportedURL: return "지원하지 않는 주소다";
    case Code::other: break;
    }
    return "네트워크 오류가 발생했다";
}

std::optional<std::string> urlHost(const std::string& url) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return std::nullopt;
    auto start = schemeEnd + 3;
    auto authorityEnd = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, authorityEnd == std::string::npos ? std::string::npos
                                                                                : authorityEnd - start);
    // The last @ ends the user part, so "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    // A bracketed IPv6 address has colons of its own, so it is cut at the bracket, not at a colon:
    // "[::1]:80" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    // An authority such as ":80" has nothing before its colon and ends here.
    if (host.empty()) return std::nullopt;
    return host;
}

} // namespace quarn
