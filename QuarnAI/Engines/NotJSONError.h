#pragma once

#include <string>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// A structured answer that could not be read as JSON. The message is the presenter's ("…의 답이 양식과
// 달라요 — 다시 해 보세요"); the log and the developer tools show the detail, which names the format ("…의
// 답이 JSON이 아니다").
class NotJSONError : public QuarnError {
  public:
    NotJSONError(std::string message, std::string detail) : QuarnError(std::move(message)) {
        this->detail = std::move(detail);
    }
};

} // namespace quarn
