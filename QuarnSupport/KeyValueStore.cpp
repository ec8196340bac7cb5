/*
 * Reads and changes go through one in-memory JSON object under the store's mutex, and a file store
 * fills that object on the first of them. A change copies the object, alters it and hands the copy
 * to saveLocked, which checks the new text before writing it and puts the copy back when the text
 * is refused. The methods ending in Locked take no lock themselves, so the caller must already
 * hold the mutex.
 */
#include "QuarnSupport/KeyValueStore.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <system_error>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace {

// Bytes from 0x80 up pass, so names in UTF-8 are accepted, while "a/b" and ".." are refused
// because they would lead out of the one folder.
bool isPlainFolderName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

} // namespace

std::shared_ptr<KeyValueStore> KeyValueStore::inMemory() {
    return std::shared_ptr<KeyValueStore>(new KeyValueStore({}));
}

std::shared_ptr<KeyValueStore> KeyValueStore::shared(const std::filesystem::path& file) {
    static std::mutex registryMutex;
    // Weak pointers let a store die with its last user; the next call for that path then builds a
    // new one, which reads the file again.
    static std::map<std::filesystem::path, std::weak_ptr<KeyValueStore>> registry;
    // "a/../s.json" and "s.json" become the same key. Symbolic links are not resolved, so two
    // links to one file give two stores.
    auto key = std::filesystem::absolute(file).lexically_normal();
    std::lock_guard lock(registryMutex);
    if (auto existing = registry[key].lock()) return existing;
    std::shared_ptr<KeyValueStore> store(new KeyValueStore(key));
    registry[key] = store;
    return store;
}

std::shared_ptr<KeyValueStore> KeyValueStore::standard(std::string_view identifier) {
    if (!isPlainFolderName(identifier))
        throw QuarnError("설정 폴더 이름이 올바르지 않다: " + std::string(identifier));
    return shared(userConfigFolder() / identifier / "settings.json");
}

std::filesystem::path KeyValueStore::userConfigFolder() {
    return quarn::userConfigFolder();
}

// An empty path marks a store in memory. It counts as loaded from the start, so no file is ever
// looked for.
KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)), loaded_(file_.empty()) {}

void KeyValueStore::loadLocked() const {
    if (loaded_) return;
    // Set before reading, so a failed load is not tried again and later calls keep the values in
    // memory.
    loaded_ = true;
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link does not pass for a missing
    // file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return;
    if (auto text = readRegularFileIfPossible(file_, maxFileBytes)) {
        if (auto parsed = parseJSONDocument(*text, maxDepth); parsed && parsed->is_object()) {
            values_ = std::move(*parsed);
            return;
        }
    }
    // Kept for the user to look at; the next change writes a fresh file in its place.
    std::filesystem::path aside = file_;
    aside += ".bad";
    std::filesystem::rename(file_, aside, error);
}

std::optional<nlohmann::json> KeyValueStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> KeyValueStore::string(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void KeyValueStore::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // Copied before the change, since saveLocked can only undo it from a full earlier state.
    nlohmann::json previous = values_;
    values_[std::string(key)] = std::move(value);
    saveLocked(previous, key);
}

void KeyValueStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // Removing an absent key leaves the file untouched.
    if (values_.find(key) == values_.end()) return;
    nlohmann::json previous = values_;
    values_.erase(std::string(key));
    saveLocked(previous, key);
}

void KeyValueStore::saveLocked(const nlohmann::json& previous, std::string_view key) {
    if (file_.empty()) return;
    std::string name = file_.string();
    try {
        // A value that cannot be written as UTF-8 JSON (or that the next read would refuse) never
        // reaches the file.
        std::string text = values_.dump(2) + "\n";
        if (text.size() > maxFileBytes || !parseJSONDocument(text, maxDepth)) {
            values_ = previous;
            throw QuarnError(name + " 설정을 저장할 수 없다: " + std::string(key) + " 값이 너무 크거나 깊다");
        }
        createFolders(file_.parent_path(), 0700);
        writeAtomically(file_, text, 0600);
    } catch (const std::filesystem::filesystem_error& failure) {
        // The new value stays in memory here, unlike in the other two failures, so the next save
        // that succeeds writes it too.
        throw QuarnError(name + " 설정을 저장할 수 없다: " + systemErrorText(failure.code()));
    } catch (const nlohmann::json::exception&) {
        values_ = previous;
        throw QuarnError(name + " 설정을 저장할 수 없다: " + std::string(key) + " 값이 UTF-8이 아니다");
    }
}

} // namespace quarn
