#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravik {

// A descriptor of ours, closed with its owner.
class OwnedDescriptor {
  public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~OwnedDescriptor();
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

  private:
    int descriptor_ = -1;
};

// A folder the presenter dropped, held open: everything below it is reached from its descriptor, never by a
// path from the root, so that a folder swapped for a link, renamed or moved while the drop is read never
// leads the reading elsewhere. Links inside are followed only while they stay below the folder. Owned by one
// thread at a time.
class DroppedTree {
  public:
    // The folder at `path`, a link the presenter dropped followed (they chose it); the errno when it is no
    // folder that opens.
    static std::pair<std::optional<DroppedTree>, int> open(const std::filesystem::path& path);

    // An entry below the folder.
    struct Listed {
        std::filesystem::path relative;
        bool folder = false;
        // For a folder that could not be entered, the errno.
        int unopened = 0;
    };
    // Depth first, each folder's entries in the system's order, a folder before what it holds, hidden
    // entries too; a link is listed, never entered. Stops before the entry past `limit`, saying in `more`
    // whether there was one.
    std::vector<Listed> walk(size_t limit, bool& more) const;

    // What the entry at `relative` resolves to, opened as a path only (O_PATH, so no device or FIFO is
    // touched): every link on the way followed while it stays below the folder (a target written as an
    // absolute path too, when it names a place below the folder), by openat2's RESOLVE_BENEATH where the
    // kernel has it, else one component at a time without following anything itself.
    struct Resolved {
        OwnedDescriptor descriptor;
        // Why there is none: an errno, or that a link leads out of the folder.
        int error = 0;
        bool outside = false;
    };
    Resolved resolve(const std::filesystem::path& relative) const;

  private:
    DroppedTree(OwnedDescriptor folder, std::string realPath)
        : folder_(std::move(folder)), realPath_(std::move(realPath)) {}
    Resolved resolveByComponents(const std::filesystem::path& relative) const;

    OwnedDescriptor folder_;
    // Where the folder was when opened, to read absolute link targets by.
    std::string realPath_;
};

} // namespace dravik
