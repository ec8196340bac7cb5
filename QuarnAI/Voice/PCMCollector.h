#pragma once

#include <mutex>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnAI/Voice/ResumeOnce.h"

namespace quarn {

// Gathers the buffers a synthesizer hands over on its own thread while the render call waits on another.
class PCMCollector {
  public:
    // A buffer with frames is kept; a zero-frame buffer marks the end and resumes `resumeOnce` the first
    // time. Null buffers are ignored.
    void receive(const SharedPcmBuffer& buffer, ResumeOnce& resumeOnce);
    bool isDone() const;
    // The kept buffers as one mono Float32 buffer at the first buffer's rate (each made mono first; those
    // that cannot be are left out); null when none was kept. Throws QuarnError beyond 2³² − 1 frames.
    SharedPcmBuffer joined() const;

  private:
    mutable std::mutex lock_;
    std::vector<SharedPcmBuffer> buffers_;
    bool done_ = false;
};

} // namespace quarn
