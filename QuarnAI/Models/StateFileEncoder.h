#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace quarn {

// The encoding of the core folder's state files, shared with the sibling applications: object keys
// sorted, pretty-printed with two spaces, dates as ISO 8601 text in UTC with whole seconds and a Z.
class StateFileEncoder {
  public:
    // Never fails: invalid UTF-8 in a text is written as U+FFFD.
    std::string encode(const nlohmann::json& value) const;
    // "2026-12-14T09:30:00Z"; fractions of a second are cut off.
    static std::string date(std::chrono::system_clock::time_point time);
};

// A new encoder for each file written.
StateFileEncoder stateFileEncoder();

} // namespace quarn
