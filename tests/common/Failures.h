#pragma once

#include <functional>
#include <string>

namespace quarntest {

// The QuarnError message `work` fails with; "(no error)" when it succeeds, "(other) …" for any other
// exception, so one string comparison shows what happened.
std::string failureOf(const std::function<void()>& work);

} // namespace quarntest
