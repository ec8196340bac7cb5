/*
 * Captures frames on a worker thread through V4L2 streaming. The thread walks the numbered video
 * nodes and settles on the first that captures, accepts a format and starts streaming. From then
 * on each filled buffer is waited for, decoded, handed back to the driver and, if it held a whole
 * picture, published. When the walk ends without a usable node, the reasons noted on the way
 * decide which failure is reported.
 */
#include "Dravik/UI/Camera/V4L2CameraBackend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dravik/UI/Camera/CameraFrames.h"

namespace dravik {

namespace {

// The size asked of the device; it answers with the nearest it has.
constexpr unsigned wantedWidth = 1280;
constexpr unsigned wantedHeight = 720;
constexpr unsigned bufferCount = 4;

// Repeats a call that a signal interrupted, so callers see its real outcome; errno is left as the
// last try set it.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// "video0", "video12", … in number order.
std::vector<std::filesystem::path> videoNodes(const std::filesystem::path& folder) {
    // The number is kept beside the path so that video2 sorts before video10, which a sort by name
    // would reverse.
    std::vector<std::pair<unsigned, std::filesystem::path>> found;
    std::error_code error;
    // With the error_code overloads a missing or unreadable folder ends the walk instead of
    // throwing on the worker thread; nodes found until then are kept.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        constexpr std::string_view prefix = "video";
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
        unsigned number = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [stop, failure] = std::from_chars(first, last, number);
        // Digits must run to the end of the name and fit the type: video12 gives 12, while video0x
        // or an overlong number is skipped.
        if (failure != std::errc() || stop != last) continue;
        found.emplace_back(number, entry->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> nodes;
    for (auto& [number, path] : found)
        nodes.push_back(std::move(path));
    return nodes;
}

// MAP_FAILED, not null, marks a buffer without a mapping, since that is how mmap reports failure.
struct Mapping {
    void* start = MAP_FAILED;
    size_t length = 0;
};

// One opened device with its buffers; closing stops the stream, unmaps and closes.
class Device {
  public:
    // Takes ownership of an open descriptor. Copying is forbidden because two owners would unmap
    // and close the same things twice.
    explicit Device(int fd) : fd_(fd) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        // The order matters: the driver must stop filling the buffers before they are unmapped,
        // and STREAMOFF needs the descriptor still open.
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (const Mapping& mapping : mappings_)
            if (mapping.start != MAP_FAILED) ::munmap(mapping.start, mapping.length);
        ::close(fd_);
    }

    int fd() const { return fd_; }

    bool captures() const {
        struct stat status {};
        // A plain file or folder that happens to have a matching name is turned down before any
        // video request is sent to it.
        if (::fstat(fd_, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
        v4l2_capability capability{};
        if (xioctl(fd_, VIDIOC_QUERYCAP, &capability) != 0) return false;
        // device_caps describes this very node, while capabilities covers the whole physical
        // device. A camera's metadata node could pass on the latter although it delivers no
        // pictures.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                               : capability.capabilities;
        return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
    }

    // Motion-JPEG when offered (full frame rates at large sizes), else YUYV; nothing for anything else.
    std::optional<CameraFrames::Layout> chooseFormat() const {
        bool hasJPEG = false;
        bool hasYUYV = false;
        // The driver fails the request at the first index past its list, which ends the loop; the
        // bound of 256 covers a driver that keeps answering.
        for (uint32_t index = 0; index < 256; ++index) {
            v4l2_fmtdesc description{};
            description.index = index;
            description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd_, VIDIOC_ENUM_FMT, &description) != 0) break;
            hasJPEG |=
                description.pixelformat == V4L2_PIX_FMT_MJPEG || description.pixelformat == V4L2_PIX_FMT_JPEG;
            hasYUYV |= description.pixelformat == V4L2_PIX_FMT_YUYV;
        }
        if (hasJPEG) {
            // hasJPEG does not tell which of the two codes was listed, so both are tried;
            // setFormat refuses when the device answers with another format.
            if (auto layout = setFormat(V4L2_PIX_FMT_MJPEG, CameraFrames::PixelFormat::mjpeg)) return layout;
            if (auto layout = setFormat(V4L2_PIX_FMT_JPEG, CameraFrames::PixelFormat::mjpeg)) return layout;
        }
        // Also reached when both JPEG attempts were refused, so a device offering both kinds can
        // still deliver YUYV.
        if (hasYUYV) return setFormat(V4L2_PIX_FMT_YUYV, CameraFrames::PixelFormat::yuyv);
        return std::nullopt;
    }

    bool startStreaming() {
        v4l2_requestbuffers request{};
        request.count = bufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another count than was asked, so the loop goes by request.count.
        // With a single buffer it would have nothing to fill while that one is being decoded.
        if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) return false;
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return false;
            Mapping mapping;
            mapping.length = buffer.length;
            mapping.start =
                ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            // Recorded before the check, so the destructor knows of each mapping made so far if a
            // later step fails; the failed one is skipped there.
            mappings_.push_back(mapping);
            if (mapping.start == MAP_FAILED) return false;
            // The buffers are queued before STREAMON, so the driver has somewhere to write from
            // the first frame on.
            if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return false;
        streaming_ = true;
        return true;
    }

    // Hands frames to `publish` until a stop is asked or the device goes away.
    template <typename Publish>
    void stream(const std::stop_token& stop, const CameraFrames::Layout& layout, Publish&& publish) {
        while (!stop.stop_requested()) {
            pollfd waiting{fd_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, V4L2CameraBackend::pollMilliseconds);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return;
            // No frame within the wait is not an error; going round again reads the stop request.
            if (ready == 0) continue;
            if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
                // The descriptor is non-blocking, so a wake-up without a finished buffer gives
                // EAGAIN and the wait is simply repeated.
                if (errno == EAGAIN) continue;
                return;
            }
            std::optional<quarn::Image> image;
            // A buffer flagged as damaged, or with an index beyond the mappings, is not decoded
            // but still goes on to the requeue below.
            if (buffer.index < mappings_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                const Mapping& mapping = mappings_[buffer.index];
                // Some drivers leave the count of raw frames at zero: the buffer is then the whole frame.
                size_t used = buffer.bytesused != 0 ? buffer.bytesused : mapping.length;
                // Keeps the span inside the mapping even if the driver reports more bytes than it
                // holds.
                used = std::min(used, mapping.length);
                image = CameraFrames::decode(layout, {static_cast<const uint8_t*>(mapping.start), used});
            }
            // Requeued as soon as decoding is over, whether or not it gave a picture: dropped
            // frames would otherwise drain the queue until none arrived. Publishing comes after,
            // so a slow receiver does not hold a buffer back.
            if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return;
            if (image) publish(std::make_shared<const quarn::Image>(std::move(*image)));
        }
    }

  private:
    std::optional<CameraFrames::Layout> setFormat(uint32_t pixelFormat,
                                                  CameraFrames::PixelFormat format) const {
        v4l2_format wanted{};
        wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        wanted.fmt.pix.width = wantedWidth;
        wanted.fmt.pix.height = wantedHeight;
        wanted.fmt.pix.pixelformat = pixelFormat;
        wanted.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver writes back what it really set, which may differ from the request, so the
        // code below reads the answer and not the wish.
        if (xioctl(fd_, VIDIOC_S_FMT, &wanted) != 0) return std::nullopt;
        const v4l2_pix_format& got = wanted.fmt.pix;
        if (got.pixelformat != pixelFormat || !quarn::Image::allowedSize(got.width, got.height))
            return std::nullopt;
        CameraFrames::Layout layout;
        layout.format = format;
        layout.width = static_cast<int>(got.width);
        layout.height = static_cast<int>(got.height);
        // YUYV stores two pixels in four bytes, and an odd width rounds up: 1280 gives 2560 bytes,
        // 5 gives 12. A smaller or zero stride from the driver is raised to that minimum.
        layout.bytesPerLine =
            std::max<size_t>(got.bytesperline, (static_cast<size_t>(got.width) + 1) / 2 * 4);
        return layout;
    }

    int fd_;
    std::vector<Mapping> mappings_;
    bool streaming_ = false;
};

} // namespace

V4L2CameraBackend::V4L2CameraBackend(std::filesystem::path deviceFolder)
    : deviceFolder_(std::move(deviceFolder)) {}

V4L2CameraBackend::~V4L2CameraBackend() {
    stop();
}

void V4L2CameraBackend::start(Events events) {
    // A thread stays joinable until joined, so a second start is ignored even if the first run has
    // already ended by itself.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this, events = std::move(events)](std::stop_token stop) { run(stop, events); });
}

void V4L2CameraBackend::stop() {
    if (!thread_.joinable()) return;
    // The join waits out the poll or decode in progress, after which no event callback runs any
    // more. It must not be called from inside such a callback, where the thread would be joining
    // itself.
    thread_.request_stop();
    thread_.join();
}

void V4L2CameraBackend::run(const std::stop_token& stop, const Events& events) {
    bool sawForbidden = false;
    bool sawUnusable = false;
    for (const auto& node : videoNodes(deviceFolder_)) {
        if (stop.stop_requested()) return;
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Noted but not reported yet, since a later node may still open.
            sawForbidden |= errno == EACCES || errno == EPERM;
            continue;
        }
        // Owns the descriptor for this turn of the loop, so each continue below also releases the
        // device before the next node is tried.
        Device device(fd);
        // A node that does not capture leaves no mark; if all are like that, the outcome is
        // noDevice.
        if (!device.captures()) continue;
        const auto layout = device.chooseFormat();
        if (!layout || !device.startStreaming()) {
            sawUnusable = true;
            continue;
        }
        device.stream(stop, *layout,
                      [&](std::shared_ptr<const quarn::Image> frame) { publish(events, std::move(frame)); });
        return;
    }
    if (stop.stop_requested() || !events.unavailable) return;
    // A refused node outranks an unusable one: with video0 forbidden and video1 lacking a format,
    // notPermitted is reported.
    if (sawForbidden) {
        events.unavailable(Failure::notPermitted);
    } else {
        events.unavailable(sawUnusable ? Failure::noUsableFormat : Failure::noDevice);
    }
}

} // namespace dravik
