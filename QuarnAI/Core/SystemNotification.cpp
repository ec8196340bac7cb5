#include "QuarnAI/Core/SystemNotification.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "QuarnSupport/Folders.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// While the folder cannot be watched, it is tried again this often.
constexpr int kRewatchMilliseconds = 1000;

constexpr uint32_t kPostEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr uint32_t kWatchLost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// What the watching thread and the queue's jobs share; outlives the observation while jobs are queued.
struct Delivery {
    Delivery(MainQueue& queue, std::function<void()> handler) : queue(queue), handler(std::move(handler)) {}

    // At most one job waits on the queue; later posts merge into it.
    void deliver(const std::shared_ptr<Delivery>& self) {
        if (pending.exchange(true)) return;
        queue.post([self] {
            self->pending = false;
            if (self->active) self->handler();
        });
    }

    MainQueue& queue;
    std::function<void()> handler;
    std::atomic<bool> active{true};
    std::atomic<bool> pending{false};
};

class InotifyObservation : public SystemNotification::Observation {
  public:
    InotifyObservation(fs::path folder, std::string fileName, MainQueue& queue, std::function<void()> handler)
        : folder_(std::move(folder)), fileName_(std::move(fileName)),
          delivery_(std::make_shared<Delivery>(queue, std::move(handler))) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
        stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (stop_ < 0) {
            int error = errno;
            ::close(inotify_);
            throw std::system_error(error, std::generic_category(), "eventfd");
        }
        // Watched before returning, so that a post right after observe() is heard.
        addWatch();
        thread_ = std::thread([this] { watch(); });
    }

    ~InotifyObservation() override {
        delivery_->active = false;
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        ::close(inotify_);
    }

  private:
    bool addWatch() {
        try {
            createFolders(folder_);
        } catch (const fs::filesystem_error&) {
            // Watched once someone can create it.
        }
        watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kPostEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        return watch_ >= 0;
    }

    void watch() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
            int ready = ::poll(fds, 2, watch_ < 0 ? kRewatchMilliseconds : -1);
            if (ready < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) return;
            if (fds[1].revents & POLLIN) readEvents(buffer, sizeof buffer);
            // Posts may have come while nothing watched.
            if (watch_ < 0 && addWatch()) delivery_->deliver(delivery_);
        }
    }

    void readEvents(char* buffer, size_t size) {
        ssize_t count = ::read(inotify_, buffer, size);
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            handle(*event);
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            delivery_->deliver(delivery_);
            return;
        }
        if (event.wd != watch_) return;
        if (event.mask & kWatchLost) {
            if (!(event.mask & IN_IGNORED)) ::inotify_rm_watch(inotify_, watch_);
            watch_ = -1;
            return;
        }
        if ((event.mask & kPostEvents) && event.len > 0 && fileName_ == event.name)
            delivery_->deliver(delivery_);
    }

    fs::path folder_;
    std::string fileName_;
    std::shared_ptr<Delivery> delivery_;
    int inotify_ = -1;
    int stop_ = -1;
    // Only the constructor (before the thread starts) and the thread touch it.
    int watch_ = -1;
    std::thread thread_;
};

} // namespace

SystemNotification::SystemNotification(fs::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

fs::path SystemNotification::channelFile() const {
    return folder_ / ("." + name_);
}

void SystemNotification::post() const {
    try {
        createFolders(folder_);
    } catch (const fs::filesystem_error&) {
        return;
    }
    // Nothing is written: closing a file opened for writing is the post. No link is followed, and a FIFO
    // planted in its place cannot make the open wait.
    int fd = ::open(channelFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<SystemNotification::Observation>
SystemNotification::observe(MainQueue& queue, std::function<void()> handler) const {
    return std::make_unique<InotifyObservation>(folder_, "." + name_, queue, std::move(handler));
}

} // namespace quarn
