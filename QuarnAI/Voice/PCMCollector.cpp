/*
 * Keeps synthesized buffers in order of arrival until an empty one marks the end, and joins them
 * into one. The methods share the list and the end flag under lock_, so they may run on different
 * threads.
 */
#include "QuarnAI/Voice/PCMCollector.h"

#include <algorithm>
#include <limits>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

void PCMCollector::receive(const SharedPcmBuffer& buffer, ResumeOnce& resumeOnce) {
    if (!buffer) return;
    bool ended = false;
    {
        std::lock_guard guard(lock_);
        if (buffer->frameLength() > 0) {
            buffers_.push_back(buffer);
        } else {
            ended = !done_;
            done_ = true;
        }
    }
    // Resumed after lock_ is released, so a woken waiter can call joined() without blocking on
    // this thread.
    if (ended) resumeOnce.resume();
}

bool PCMCollector::isDone() const {
    std::lock_guard guard(lock_);
    return done_;
}

SharedPcmBuffer PCMCollector::joined() const {
    std::lock_guard guard(lock_);
    if (buffers_.empty()) return nullptr;
    std::vector<SharedPcmBuffer> converted;
    // 64 bits wide, so the sum can pass the 32-bit limit and be caught below.
    uint64_t total = 0;
    for (const auto& buffer : buffers_) {
        if (auto mono = AudioKit::convert(buffer)) {
            total += mono->frameLength();
            converted.push_back(std::move(mono));
        }
    }
    if (total > std::numeric_limits<uint32_t>::max()) throw QuarnError("오디오가 너무 길다");
    // Capacity is at least one frame, even when nothing could be converted; the length set below
    // is then zero.
    auto out = std::make_shared<PcmBuffer>(AudioKit::format(buffers_.front()->format().sampleRate, 1),
                                           std::max<uint32_t>(static_cast<uint32_t>(total), 1));
    auto target = out->floatChannel(0);
    size_t offset = 0;
    for (const auto& buffer : converted) {
        auto source = buffer->floatChannel(0).first(buffer->frameLength());
        std::copy(source.begin(), source.end(), target.begin() + static_cast<ptrdiff_t>(offset));
        offset += source.size();
    }
    out->setFrameLength(static_cast<uint32_t>(total));
    return out;
}

} // namespace quarn
