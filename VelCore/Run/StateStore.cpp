#include "VelCore/Run/StateStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <list>
#include <mutex>
#include <regex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Task.h"

namespace vel {

namespace {

using nlohmann::json;
namespace fields = quarn::JSONFields;

// A state file is a handful of objects deep; a plan is the deepest part.
constexpr size_t stateMaxDepth = 16;

constexpr std::string_view saveFailurePrefix = "상태를 저장하지 못했다: ";

[[noreturn]] void throwSystem(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// An exclusive flock on a file, held until destruction. Every process that changes the state takes it
// around its read and write; the kernel lets it go when the process ends, however it ends.
class LockFile {
  public:
    explicit LockFile(const std::filesystem::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd_ < 0) throwSystem("open", file);
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd_);
            quarn::refuseSpecialFile(file);
            throw std::filesystem::filesystem_error("lock", file,
                                                    std::make_error_code(std::errc::not_supported));
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            errno = error;
            throwSystem("flock", file);
        }
    }
    ~LockFile() { ::close(fd_); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

  private:
    int fd_ = -1;
};

// Only the one form the store writes counts as a date: a fraction or an offset makes the file undecodable.
std::chrono::system_clock::time_point strictStateDate(const json& value) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    if (!value.is_string() || !std::regex_match(value.get_ref<const std::string&>(), form)) {
        throw fields::FieldError("", "날짜 형식이 아니다");
    }
    return fields::parseISODate(value);
}

VelState decodeState(const json& document) {
    fields::requireObject(document);
    VelState state;
    const json& made = document.at("made");
    fields::requireObject(made);
    for (const auto& [key, record] : made.items()) {
        fields::requireObject(record);
        VelState::Made entry;
        entry.version = fields::requiredString(record, "version");
        entry.at = strictStateDate(record.at("at"));
        entry.detail = fields::optionalString(record, "detail");
        state.made.emplace(key, std::move(entry));
    }
    if (auto plan = document.find("plan"); plan != document.end() && !plan->is_null()) {
        if (plan->is_object() && plan->contains("createdAt")) strictStateDate(plan->at("createdAt"));
        state.plan = plan->get<quarn::ModelPlan>();
    }
    if (auto rate = document.find("downloadRate"); rate != document.end() && !rate->is_null()) {
        if (!rate->is_number()) throw fields::wrongType("number", *rate);
        state.downloadRate = rate->get<double>();
    }
    return state;
}

} // namespace

std::string VelState::encoded() const {
    json made = json::object();
    for (const auto& [key, record] : this->made) {
        json entry = {{"version", record.version}, {"at", quarn::StateFileEncoder::date(record.at)}};
        if (record.detail) entry["detail"] = *record.detail;
        made[key] = std::move(entry);
    }
    json document = {{"made", std::move(made)}};
    if (plan) document["plan"] = *plan;
    if (downloadRate) document["downloadRate"] = *downloadRate;
    return quarn::stateFileEncoder().encode(document);
}

std::optional<VelState> VelState::decode(std::string_view text) {
    try {
        return decodeState(fields::parseDocument(text, stateMaxDepth));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The file is changed only here: one change at a time, each under the lock beside the file, in the order
// the changes were made.
struct StateStore::Writer {
    Writer(std::filesystem::path url, SetAside setAside)
        : url(std::move(url)), lockURL(this->url.string() + ".lock"), setAside(std::move(setAside)) {}

    const std::filesystem::path url;
    const std::filesystem::path lockURL;
    const SetAside setAside;

    mutable std::mutex mutex;
    // The file's state as last read or written.
    VelState onDisk;
    // Changes made but not yet settled, in order.
    std::list<std::pair<uint64_t, Change>> pending;
    // onDisk with the pending changes applied: what the store answers.
    VelState view;
    uint64_t nextID = 0;
    // The last change's task; each waits for the one before it.
    quarn::Task<void> last;

    // Records what the file holds after change `id` (none when it could not be read) and lets the change go.
    void settle(uint64_t id, const std::optional<VelState>& disk) {
        std::lock_guard lock(mutex);
        if (disk) onDisk = *disk;
        std::erase_if(pending, [id](const auto& entry) { return entry.first == id; });
        view = onDisk;
        for (const auto& [_, change] : pending)
            change(view);
    }

    // One read-modify-write of the file.
    void apply(uint64_t id, const Change& change) {
        std::optional<VelState> read;
        std::optional<StateNotice> kept;
        try {
            quarn::createFolders(url.parent_path());
            const LockFile lock(lockURL);
            read = readLocked(kept);
            VelState next = *read;
            change(next);
            quarn::writeAtomically(url, next.encoded());
            settle(id, next);
        } catch (...) {
            const std::string cause = quarn::QuarnError::describe(std::current_exception());
            settle(id, read);
            tell(kept);
            throw StateSaveError(cause);
        }
        tell(kept);
    }

    void tell(const std::optional<StateNotice>& kept) const {
        if (kept && setAside) setAside(*kept);
    }

    // The file's state, read under the lock. A file that is there but gives no state is moved aside first,
    // so that nothing it held is lost; one that cannot be looked at or read fails the change.
    VelState readLocked(std::optional<StateNotice>& kept) const {
        struct stat info {};
        if (::stat(url.c_str(), &info) != 0) {
            if (errno == ENOENT) return {};
            throwSystem("stat", url);
        }
        quarn::refuseSpecialFile(url);
        if (static_cast<uint64_t>(info.st_size) <= maxFileBytes) {
            if (auto decoded = VelState::decode(quarn::readRegularFile(url, maxFileBytes))) return *decoded;
        }
        kept = StateNotice{StateNotice::Kind::setAside, url, moveAside(), {}};
        return {};
    }

    std::filesystem::path moveAside() const {
        const std::string base = url.string() + ".bad-" + AppPaths::stamp(std::chrono::system_clock::now());
        std::string target = base;
        for (int suffix = 2;; ++suffix) {
            if (::renameat2(AT_FDCWD, url.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                return target;
            if (errno != EEXIST || suffix > 99) throwSystem("rename", url);
            target = base + "-" + std::to_string(suffix);
        }
    }
};

std::string StateNotice::text() const {
    if (kind == Kind::unsaved) return std::string(saveFailurePrefix) + cause;
    return file.string() + ": 상태 파일을 읽을 수 없어 " + keptAs.string() +
           "에 옮겨 두었다 — 준비 기록이 비었으니 준비한 것을 다시 확인한다";
}

StateSaveError::StateSaveError(std::string cause)
    : quarn::QuarnError(std::string(saveFailurePrefix) + cause), cause(std::move(cause)) {}

StateStore::StateStore(std::filesystem::path url, SetAside setAside) : url(std::move(url)) {
    writer_ = std::make_shared<Writer>(this->url, std::move(setAside));
    auto text = quarn::readRegularFileIfPossible(this->url, maxFileBytes);
    if (!text) return;
    // A file that is there but gives no state is moved aside by the first change, under the lock.
    if (auto decoded = VelState::decode(*text)) {
        writer_->onDisk = *decoded;
        writer_->view = std::move(*decoded);
    }
}

StateStore::~StateStore() {
    // The changes would reach the file on their own, unless the process ends first (a quit right after one).
    flush(quitFlushLimit);
}

std::filesystem::path StateStore::lockURL() const {
    return writer_->lockURL;
}

VelState StateStore::state() const {
    std::lock_guard lock(writer_->mutex);
    return writer_->view;
}

std::optional<VelState::Made> StateStore::made(const std::string& resource) const {
    std::lock_guard lock(writer_->mutex);
    auto found = writer_->view.made.find(resource);
    if (found == writer_->view.made.end()) return std::nullopt;
    return found->second;
}

quarn::Task<void> StateStore::change(Change change) {
    const auto writer = writer_;
    std::lock_guard lock(writer->mutex);
    const uint64_t id = writer->nextID++;
    change(writer->view);
    writer->pending.emplace_back(id, change);
    // Not a child of the caller: a change must reach the disk even when the task that made it is cancelled.
    writer->last = quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken::never(), {}},
                                          [writer, previous = writer->last, id, change = std::move(change)] {
                                              if (previous.isValid())
                                                  previous.wait(quarn::CancelToken::never());
                                              writer->apply(id, change);
                                          });
    return writer->last;
}

quarn::Task<void> StateStore::markMade(const std::string& resource, std::string version,
                                       std::optional<std::string> detail) {
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    VelState::Made record{std::move(version), now, std::move(detail)};
    return change([resource, record](VelState& state) { state.made[resource] = record; });
}

quarn::Task<void> StateStore::forget(const std::string& resource) {
    return change([resource](VelState& state) { state.made.erase(resource); });
}

quarn::Task<void> StateStore::setPlan(quarn::ModelPlan plan) {
    return change([plan = std::move(plan)](VelState& state) { state.plan = plan; });
}

quarn::Task<void> StateStore::recordDownloadRate(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0)
        return quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken::never(), {}}, [] {});
    // Folded into the rate the file holds then, which another process may have measured meanwhile.
    return change([bytesPerSecond](VelState& state) {
        state.downloadRate =
            state.downloadRate ? 0.5 * bytesPerSecond + 0.5 * *state.downloadRate : bytesPerSecond;
    });
}

void StateStore::flush(const quarn::CancelToken& token) const {
    token.throwIfCancelled();
    quarn::Task<void> last;
    {
        std::lock_guard lock(writer_->mutex);
        last = writer_->last;
    }
    if (last.isValid()) last.wait(token);
}

bool StateStore::flush(std::chrono::duration<double> limit) const noexcept {
    try {
        flush(quarn::CancelToken::never().child(limit));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace vel
