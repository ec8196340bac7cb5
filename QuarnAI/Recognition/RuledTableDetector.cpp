#include "QuarnAI/Recognition/RuledTableDetector.h"

#include "QuarnAI/Modules/OpenCVFunctions.h"
#include "QuarnSupport/OwnModule.h"

namespace quarn {

std::vector<RuledTable> detectRuledTables(const GrayPage& page) {
    // The detector works on OpenCV's images throughout, so all of it lives in the module.
    return OwnModule::loaded<OpenCVFunctions>().detectRuledTables(page);
}

} // namespace quarn
