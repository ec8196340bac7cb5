#pragma once

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// An answer of nothing but white space, as `TextEngine::respond` refuses it; a flow that words this case
// its own way catches it apart from other failures.
class EmptyAnswerError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

} // namespace quarn
