#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

// Settings kept under text keys, as user defaults keep them: in memory only, or in a JSON object file
// that every change rewrites atomically. A file store reads its file once, on first use; a file that is
// not a regular file of at most `maxFileBytes` holding one JSON object is moved aside to "<file>.bad"
// (replacing an older one) and the store starts empty. Any thread may use a store.
class KeyValueStore {
  public:
    static constexpr size_t maxFileBytes = 1024 * 1024;
    static constexpr size_t maxDepth = 64;

    static std::shared_ptr<KeyValueStore> inMemory();
    // One store per file in this process, so that every part of a program sees the others' changes.
    static std::shared_ptr<KeyValueStore> shared(const std::filesystem::path& file);
    // The user's settings of one application: "settings.json" in the folder named `identifier` (a bundle
    // identifier such as "com.quarn.dravik") in the user's config folder. Throws QuarnError for an
    // identifier that is not one plain folder name.
    static std::shared_ptr<KeyValueStore> standard(std::string_view identifier);
    // $XDG_CONFIG_HOME when it is absolute, else ~/.config.
    static std::filesystem::path userConfigFolder();

    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    std::optional<nlohmann::json> value(std::string_view key) const;
    // The value when it is a string; absent for other kinds.
    std::optional<std::string> string(std::string_view key) const;

    // Changes are kept in memory first; a file store then rewrites its file, and throws QuarnError naming
    // the file when it cannot, or when the settings would outgrow `maxFileBytes` (the change is undone).
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    // Empty for a store in memory.
    const std::filesystem::path& file() const { return file_; }

  private:
    explicit KeyValueStore(std::filesystem::path file);

    void loadLocked() const;
    void saveLocked(const nlohmann::json& previous, std::string_view key);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable nlohmann::json values_ = nlohmann::json::object();
};

} // namespace quarn
