/*
 * Hashes the same three fields that the defaulted equality compares.
 */
#include "QuarnAI/Engines/ToolSpec.h"

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

size_t ToolSpec::hash() const {
    return hashFields(name, description, parameters);
}

} // namespace quarn
