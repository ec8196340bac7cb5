#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "QuarnSupport/MainQueue.h"

namespace quarn {

// A notification without payload between the programs that share a folder (the sibling applications in
// the core folder's state/). A post touches the channel file, the folder's entry named "." followed by the
// notification's name; every observer watches the folder with inotify and hears each post, its own
// poster included. Posts that come while a delivery is pending merge into it.
class SystemNotification {
  public:
    SystemNotification(std::filesystem::path folder, std::string name);

    const std::string& name() const { return name_; }
    std::filesystem::path channelFile() const;

    // Opens the channel file for writing (creating it 0644 with its folder) and closes it. Failures (a
    // read-only folder) are ignored: nobody can be told then.
    void post() const;

    // One registration: `handler` runs on `queue` after posts, until the observation is destroyed.
    // Destroying it on the queue's thread guarantees no later call.
    class Observation {
      public:
        virtual ~Observation() = default;
    };

    // Watches from now on. A folder that does not exist yet is created; when it cannot be created or
    // watched, watching starts once it can, and the handler then runs once, since posts may have been
    // missed meanwhile. Throws std::system_error only when the system gives no inotify instance.
    [[nodiscard]] std::unique_ptr<Observation> observe(MainQueue& queue, std::function<void()> handler) const;

  private:
    std::filesystem::path folder_;
    std::string name_;
};

} // namespace quarn
