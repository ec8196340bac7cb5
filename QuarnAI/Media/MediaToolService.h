#pragma once

#include <string>
#include <vector>

#include "QuarnAI/Media/MediaToolID.h"
#include "QuarnAI/Media/MediaToolStatus.h"

namespace quarn {

// The media tools as the programs that share the core folder see them.
class MediaToolService {
  public:
    virtual ~MediaToolService() = default;

    // One per tool, in the table's order.
    virtual std::vector<MediaToolStatus> statuses() = 0;
    // Starts installing and returns at once; throws only for the checks made before the work starts.
    virtual void install(MediaToolID id) = 0;
    virtual bool isInstalled(MediaToolID id) = 0;
    // The wrapper script's path, whether or not it exists.
    virtual std::string scriptPath(MediaToolID id) = 0;
};

} // namespace quarn
