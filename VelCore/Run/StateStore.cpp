#include "VelCore/Run/StateStore.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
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

// Writes the latest saved text in order on one background task at a time.
struct StateStore::Writer {
    explicit Writer(std::filesystem::path url) : url(std::move(url)) {}

    const std::filesystem::path url;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::string> pending;
    bool writing = false;
    // The undecodable file found at start, still to be set aside before the first write.
    bool keepBadFile = false;

    static void submit(const std::shared_ptr<Writer>& writer, std::string text) {
        {
            std::lock_guard lock(writer->mutex);
            writer->pending = std::move(text);
            if (writer->writing) return;
            writer->writing = true;
        }
        // Not a child of the caller: a save must reach the disk even when the task that made it is
        // cancelled. The task keeps the writer alive past the store.
        quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken::never(), {}},
                               [writer] { writer->drain(); });
    }

    void drain() {
        for (;;) {
            std::string text;
            bool setAside = false;
            {
                std::lock_guard lock(mutex);
                if (!pending) {
                    writing = false;
                    changed.notify_all();
                    return;
                }
                text = std::move(*pending);
                pending.reset();
                setAside = std::exchange(keepBadFile, false);
            }
            if (setAside) setAsideBadFile();
            write(text);
        }
    }

    void setAsideBadFile() const {
        const std::string base = url.string() + ".bad-" + AppPaths::stamp(std::chrono::system_clock::now());
        std::string target = base;
        for (int suffix = 2; suffix < 100; ++suffix) {
            if (::renameat2(AT_FDCWD, url.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
            if (errno != EEXIST) return;
            target = base + "-" + std::to_string(suffix);
        }
    }

    void write(const std::string& text) const {
        try {
            quarn::createFolders(url.parent_path());
        } catch (const std::exception&) {
            // The write below fails and reports nothing either; a later save tries again.
        }
        try {
            quarn::writeAtomically(url, text);
        } catch (const std::exception&) {
        }
    }

    void waitUntilWritten(const quarn::CancelToken& token) {
        // Registered before the lock and ended after it (see askOnMainQueue in DemoRun).
        auto wake = token.onCancel([this] {
            std::lock_guard inner(mutex);
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return (!writing && !pending) || token.isCancelled(); });
        }
        token.throwIfCancelled();
    }
};

StateStore::StateStore(std::filesystem::path url) : url(std::move(url)) {
    writer_ = std::make_shared<Writer>(this->url);
    auto text = quarn::readRegularFileIfPossible(this->url, maxFileBytes);
    if (text) {
        if (auto decoded = VelState::decode(*text)) {
            state = std::move(*decoded);
            return;
        }
    }
    struct stat info {};
    // Anything that is there but gave no state is kept for a look later rather than silently replaced.
    writer_->keepBadFile = ::lstat(this->url.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

StateStore::~StateStore() {
    // The writer would finish on its own, unless the process ends first (a quit right after a change).
    flush(quitFlushLimit);
}

void StateStore::save() {
    Writer::submit(writer_, state.encoded());
}

std::optional<VelState::Made> StateStore::made(const std::string& resource) const {
    auto found = state.made.find(resource);
    if (found == state.made.end()) return std::nullopt;
    return found->second;
}

void StateStore::markMade(const std::string& resource, std::string version,
                          std::optional<std::string> detail) {
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    state.made[resource] = VelState::Made{std::move(version), now, std::move(detail)};
    save();
}

void StateStore::forget(const std::string& resource) {
    state.made.erase(resource);
    save();
}

void StateStore::setPlan(quarn::ModelPlan plan) {
    state.plan = std::move(plan);
    save();
}

void StateStore::recordDownloadRate(double bytesPerSecond) {
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0) return;
    state.downloadRate =
        state.downloadRate ? 0.5 * bytesPerSecond + 0.5 * *state.downloadRate : bytesPerSecond;
    save();
}

void StateStore::flush(const quarn::CancelToken& token) const {
    writer_->waitUntilWritten(token);
}

bool StateStore::flush(std::chrono::duration<double> limit) const noexcept {
    try {
        writer_->waitUntilWritten(quarn::CancelToken::never().child(limit));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace vel
