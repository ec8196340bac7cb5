/*
 * Hashes a pull event by combining its status, digest, total, completed and error fields.
 */
#include "QuarnAI/OllamaPullEvent.h"

#include "QuarnAI/HashCombine.h"

namespace quarn {

size_t OllamaPullEvent::hash() const {
    return hashFields(status, digest, total, completed, error);
}

} // namespace quarn
