/*
 * Hashes a tool spec over its name, description and parameters together.
 */
#include "QuarnAI/ToolSpec.h"

#include "QuarnAI/HashCombine.h"

namespace quarn {

size_t ToolSpec::hash() const {
    return hashFields(name, description, parameters);
}

} // namespace quarn
