/*
 * Maps each sample type to the bytes one sample takes.
 */
#include "QuarnAI/Audio/AudioFormat.h"

namespace quarn {

size_t AudioFormat::bytesPerSample() const {
    switch (commonFormat) {
    case CommonFormat::float32:
    case CommonFormat::int32:
        return 4;
    case CommonFormat::float64:
        return 8;
    case CommonFormat::int16:
        return 2;
    }
    // Only a value outside the enum gets here.
    return 4;
}

} // namespace quarn
