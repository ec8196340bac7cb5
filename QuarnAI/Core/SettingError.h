#pragma once

#include <string_view>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// The error for an environment setting that is set but unusable; a wrong value stops the caller instead
// of quietly giving way to the default. `expected` says what the value must be: "환경 변수
// QUARN_GPU_BUDGET_BYTES의 값 "abc"을(를) 쓸 수 없다: 1 이상의 바이트 수여야 한다".
QuarnError settingError(std::string_view variable, std::string_view value, std::string_view expected);

} // namespace quarn
