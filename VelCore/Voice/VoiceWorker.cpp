/*
 * Keeps one long-lived Python worker and shares it between concurrent requests, written to it as
 * lines and answered with JSON lines. A request first gets a ready worker, enters itself in a
 * table under a new id, writes its line and blocks until a reply, the worker's exit or
 * cancellation takes it out again. Output lines are classified and routed by that id, streamed
 * pieces to a callback and the final reply to the waiting caller. One client mutex guards the
 * tables and the current worker; callbacks, terminations and waits for an exit happen outside it,
 * because reply and exit handling need it.
 */
#include "VelCore/Voice/VoiceWorker.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SingleFlight.h"
#include "QuarnSupport/SystemErrorText.h"
#include "QuarnSupport/Unicode.h"
#include "QuarnSupport/WorkerPool.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoicePin.h"
#include "VelCore/Voice/VoiceProcess.h"
#include "VelCore/Voice/VoiceRequest.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceToolRecord.h"

namespace vel {

namespace {

// Replies are flat objects; anything nested deeper is not one.
constexpr size_t replyDepth = 16;

// False when the key holds a value of another type: such a line does not decode.
template <typename T, typename Check>
bool readReplyField(const nlohmann::json& object, const char* key, std::optional<T>& field, Check isType) {
    auto found = object.find(key);
    // A missing key and an explicit null both leave the field empty and count as success.
    if (found == object.end() || found->is_null()) return true;
    if (!isType(*found)) return false;
    field = found->template get<T>();
    return true;
}

bool replyIsString(const nlohmann::json& value) {
    return value.is_string();
}
bool replyIsBool(const nlohmann::json& value) {
    return value.is_boolean();
}
bool replyIsNumber(const nlohmann::json& value) {
    return value.is_number();
}

namespace fs = std::filesystem;

// A failed write of the worker's (a full disk) in the system's words, its own text otherwise.
std::string failureText(const VoiceWorker::Reply& reply) {
    // Only a whole number from 1 to 4095 is taken as an error number: 28 gives the system's text,
    // while 0, 2.5 or no number gives the worker's own text, or an empty string without one. The
    // range is tested before the cast because converting a double that does not fit an int is
    // undefined.
    const double number = reply.errorNumber.value_or(0);
    if (number >= 1 && number <= 4095 && number == std::floor(number))
        return quarn::systemErrorText(static_cast<int>(number));
    return reply.error.value_or("");
}

// Counts the bytes that do not continue a UTF-8 sequence: "가a" has 4 bytes, two of them
// continuations, and gives 2.
size_t codePointCount(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// A piece of the streamed synthesis into `out`: "<out>.<n>.wav" in the same folder. Only such files are
// removed for an abandoned request, whatever path the worker names.
bool isPieceOf(const fs::path& piece, const fs::path& out) {
    // For "/io/a.wav" the piece "/io/a.wav.0.wav" passes, while "/io/a.wav" itself and
    // "/io/b.wav.0.wav" do not. Folders are compared as written, without resolving links or "..",
    // and the part between the stem and ".wav" is not checked to be a number.
    std::string name = piece.filename().string();
    std::string stem = out.filename().string() + ".";
    return piece.parent_path() == out.parent_path() && name.size() > stem.size() && name.starts_with(stem) &&
           name.ends_with(".wav");
}

// The output of an abandoned synthesis, its pieces and half-written files.
void removeScratchOf(const fs::path& out) {
    removeItemIfPresent(out);
    removeItemIfPresent(out.string() + ".part");
    std::error_code error;
    // The closing dot keeps files of a longer name out: for "a.wav" the sweep takes "a.wav.0.wav"
    // but not "a.wav2".
    std::string stem = out.filename().string() + ".";
    // With the error-code forms a missing or unreadable folder ends the sweep instead of throwing.
    for (fs::directory_iterator entry(out.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with(stem)) removeItemIfPresent(entry->path());
    }
}

} // namespace

// Every field is optional and unknown keys are ignored, but one known key of the wrong type
// rejects the whole line: {"id":"a","seconds":"2"} gives nothing, not a reply without seconds.
std::optional<VoiceWorker::Reply> VoiceWorker::Reply::decode(std::string_view line) {
    auto document = quarn::parseJSONDocument(line, replyDepth);
    if (!document || !document->is_object()) return std::nullopt;
    Reply reply;
    bool decoded = readReplyField(*document, "id", reply.id, replyIsString) &&
                   readReplyField(*document, "ready", reply.ready, replyIsBool) &&
                   readReplyField(*document, "chunk", reply.chunk, replyIsString) &&
                   readReplyField(*document, "done", reply.done, replyIsBool) &&
                   readReplyField(*document, "seconds", reply.seconds, replyIsNumber) &&
                   readReplyField(*document, "rate", reply.rate, replyIsNumber) &&
                   readReplyField(*document, "text", reply.text, replyIsString) &&
                   readReplyField(*document, "error", reply.error, replyIsString) &&
                   readReplyField(*document, "errno", reply.errorNumber, replyIsNumber) &&
                   readReplyField(*document, "event", reply.event, replyIsString);
    if (!decoded) return std::nullopt;
    return reply;
}

// The order of the tests decides the kind: ready first, then a missing id, then a chunk, then an
// error; what remains is a result. A line with both a chunk and an error is therefore a chunk and
// does not end its request. The unloaded flag travels beside the kind, so an unload event without
// an id still reaches the client.
std::optional<VoiceWorker::ReplyLine> VoiceWorker::classify(std::string_view line) {
    // Ordinary output of the Python libraries is sorted out here without being parsed.
    if (!line.starts_with("{")) return std::nullopt;
    auto reply = Reply::decode(line);
    if (!reply) return std::nullopt;
    if (reply->ready == true) return ReplyLine{ReplyLine::Kind::ready, std::move(*reply)};
    bool unloaded = reply->event == "unloaded";
    ReplyLine::Kind kind = ReplyLine::Kind::result;
    if (!reply->id) {
        kind = ReplyLine::Kind::unrouted;
    } else if (reply->chunk) {
        kind = ReplyLine::Kind::chunk;
    } else if (reply->error) {
        kind = ReplyLine::Kind::failure;
    }
    return ReplyLine{kind, std::move(*reply), unloaded};
}

std::string VoiceWorker::newRequestID() {
    return quarn::SpeechText::randomUUID();
}

std::filesystem::path VoiceWorker::ioFolder() {
    return VoiceRuntime::item("tmp") / "io";
}

// Walks allCases() instead of `models`, so the options come in a fixed order and a model named
// twice is passed once. -I is Python's isolated mode, which ignores PYTHON* variables and the
// user's site-packages; it has to stand before the script, or the script would receive it as its
// own argument.
std::vector<std::string> VoiceWorker::arguments(const std::vector<VoiceModel>& models) {
    std::vector<std::string> arguments = {"-I", VoiceRuntime::workerScript().string(), "--tts-idle",
                                          std::to_string(VoicePin::ttsIdleSeconds)};
    for (VoiceModel model : VoiceModel::allCases()) {
        if (std::find(models.begin(), models.end(), model) == models.end()) continue;
        arguments.push_back("--" + std::string(model.rawValue()));
        arguments.push_back(VoiceRuntime::modelFolder(model).string());
    }
    return arguments;
}

// The models come from local folders given as arguments, so both switches tell the Hugging Face
// libraries not to go to the network for them.
quarn::Environment VoiceWorker::environment() {
    quarn::Environment environment = VoiceRuntime::environment();
    environment["HF_HUB_OFFLINE"] = "1";
    environment["TRANSFORMERS_OFFLINE"] = "1";
    return environment;
}

quarn::ChildProcess::Command VoiceWorker::command(const std::vector<VoiceModel>& models) {
    return quarn::ChildProcess::sandboxed(VoiceRuntime::interpreter(), arguments(models));
}

// Keeps what is spoken or recognized out of the log by putting the length in place of a top-level
// "text" string: {"text":"안녕"} is logged as {"text":2}. A line that is not a JSON object, or has
// no such string, is returned unchanged.
std::string VoiceWorker::logLine(const std::string& line) {
    if (!line.starts_with("{")) return line;
    auto document = quarn::parseJSONDocument(line, replyDepth);
    if (!document || !document->is_object()) return line;
    auto text = document->find("text");
    if (text == document->end() || !text->is_string()) return line;
    *text = codePointCount(text->get_ref<const std::string&>());
    // dump() throws on invalid UTF-8 by default; `replace` writes a substitute character, so
    // logging cannot fail on it.
    return document->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- The client ---

struct VoiceWorker::Core : std::enable_shared_from_this<VoiceWorker::Core> {
    // One launched worker process.
    struct Worker {
        std::shared_ptr<VoiceProcess> process;
        // Fixed before the launch: the process knows only the model folders on its command line,
        // so a model installed later needs a new worker.
        std::vector<VoiceModel> models;
        // This flag, timedOut and endMessage change under the client's lock, followed by a
        // notification of `changed`, on which start() waits.
        bool ready = false;
        bool timedOut = false;
        // Set at its exit.
        std::optional<std::string> endMessage;

        bool has(VoiceModel model) const {
            return std::find(models.begin(), models.end(), model) != models.end();
        }
    };

    // One open request. Whoever takes it out of `pending` (under the client's lock) completes it, so it
    // ends exactly once.
    struct Pending {
        // The callback, the owner and the output path are set before the entry enters `pending`
        // and stay unchanged afterwards. The outcome below is guarded by the entry's own mutex.
        Chunk chunk;
        std::shared_ptr<Worker> owner;
        std::optional<fs::path> out;

        std::mutex mutex;
        std::condition_variable_any ended;
        bool done = false;
        std::optional<Reply> reply;
        std::exception_ptr error;

        // Takes either an answer or an exception: result() dereferences the answer whenever there
        // is no exception, so passing neither would break it. An error reported by the worker
        // arrives as an answer and becomes an exception in request().
        void complete(std::optional<Reply> answer, std::exception_ptr failure) {
            {
                std::lock_guard lock(mutex);
                reply = std::move(answer);
                error = std::move(failure);
                done = true;
            }
            ended.notify_all();
        }
        // False when `token` was cancelled first.
        bool wait(const quarn::CancelToken& token) {
            std::unique_lock lock(mutex);
            if (done) return true;
            quarn::WorkerPool::Blocking blocking;
            // Returns the predicate's value when the token stops the wait, so an answer that
            // arrived together with the cancellation still counts as an answer.
            return ended.wait(lock, token.stopToken(), [this] { return done; });
        }
        // Call it only after wait() returned true; before that there may be no reply to
        // dereference.
        Reply result() {
            std::lock_guard lock(mutex);
            if (error) std::rethrow_exception(error);
            return *reply;
        }
    };

    // A request its caller gave up on: the worker still answers it, and what it writes then is removed.
    struct Abandoned {
        // Empty for a request that named no output file, which then leaves nothing to remove.
        std::optional<fs::path> out;
        // Lets the exit handler find the entries whose answer can no longer come.
        std::shared_ptr<Worker> owner;
    };

    explicit Core(quarn::MainQueue& queue) : queue(queue) {}

    // Held by reference, so the queue must outlive the client.
    quarn::MainQueue& queue;
    // Scratch files older than the client are left over from an earlier run.
    const fs::file_time_type createdAt = fs::file_time_type::clock::now();
    // One start at a time, shared by every caller from the moment it begins until it ends.
    quarn::SingleFlight<int, std::shared_ptr<Worker>> starts;

    // Guards the members below and the state flags of the workers. It is not held while an entry's
    // own mutex is taken, so the two locks have no order to keep.
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::shared_ptr<Worker> child;
    // Workers stopped or replaced and not yet ended: kept until their exit is logged and handled.
    std::vector<std::shared_ptr<Worker>> ending;
    std::map<std::string, std::shared_ptr<Pending>> pending;
    std::map<std::string, Abandoned> abandoned;
    // The client's view of the worker, updated from finished requests, unload events and exits;
    // the worker itself is not asked.
    bool ttsLoaded = false;
    // Weak, so the mark does not keep an ended worker alive, and a new worker allocated at the
    // same address is not taken for the warmed one.
    std::weak_ptr<Worker> warmed;
    // Counts stop(): a start that began before one does not put its worker in place.
    uint64_t stops = 0;

    // The caller must hold `mutex`. A null result means that someone else has already taken the
    // entry and will complete it, which is how reply, exit and cancellation settle who ends a
    // request.
    std::shared_ptr<Pending> take(const std::string& id) {
        auto found = pending.find(id);
        if (found == pending.end()) return nullptr;
        auto entry = std::move(found->second);
        pending.erase(found);
        return entry;
    }

    // Returns a worker that has been ready and has the needed model, if one is named. It makes at
    // most two rounds: the first may join a start that began before the model was installed, or
    // find a worker too busy to replace, and the second tries again. If the model is still missing
    // then, or is not installed at all, the call throws.
    std::shared_ptr<Worker> ensureRunning(std::optional<VoiceModel> needs, const quarn::CancelToken& token) {
        // The platform first: models on disk cannot make the worker run where it cannot.
        if (!quarn::PlatformEngines::mlxRuns())
            throw quarn::QuarnError(
                quarn::PlatformEngines::unavailableText(needs ? std::string(needs->title()) : "음성 도구"));
        for (int attempt = 0;; ++attempt) {
            // Tested before the lock is taken, so that looking at the disk does not hold up the
            // handling of replies.
            bool installed = needs && VoiceRuntime::isInstalled(*needs);
            std::shared_ptr<Worker> current;
            std::shared_ptr<Worker> replaced;
            {
                std::lock_guard lock(mutex);
                if (child && child->ready && child->process->isRunning()) {
                    // A model installed since the start: a new worker, unless that would fail open requests.
                    if (installed && !child->has(*needs) && pending.empty()) {
                        replaced = std::exchange(child, nullptr);
                        ending.push_back(replaced);
                        ttsLoaded = false;
                    } else {
                        current = child;
                    }
                }
            }
            if (replaced) replaced->process->terminate();
            if (!current) {
                auto self = shared_from_this();
                // The single key 0 makes callers share one start whatever model they need, which
                // is why the result is checked for the model afterwards. The start holds the
                // client by a shared pointer, so it may outlast the caller that began it, and each
                // caller waits with its own token.
                current = starts.join(0, [self] { return self->start(); }).get(token);
            }
            if (!needs || current->has(*needs)) return current;
            if (attempt > 0 || !installed)
                throw quarn::QuarnError(std::string(needs->title()) + "가 설치되지 않았다");
        }
    }

    // A new worker may start while callers still read results of the previous one; those files are
    // newer than createdAt and stay. An entry whose time cannot be read is kept too.
    void clearStaleScratch(const fs::path& folder) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code ignored;
            auto written = entry->last_write_time(ignored);
            if (!ignored && written < createdAt) fs::remove_all(entry->path(), ignored);
        }
    }

    // Prepares script and scratch folder, puts the worker in place as `child`, launches it and
    // waits for its ready line. It returns only a ready worker that is still the current one; once
    // the process has been launched, the failures of the wait below throw after the worker has
    // exited.
    std::shared_ptr<Worker> start() {
        uint64_t stopsAtStart;
        {
            std::lock_guard lock(mutex);
            stopsAtStart = stops;
        }
        VoiceRuntime::writeWorkerScript();
        auto io = VoiceWorker::ioFolder();
        AppPaths::ensure(io);
        clearStaleScratch(io);

        auto worker = std::make_shared<Worker>();
        for (VoiceModel model : VoiceModel::allCases()) {
            if (VoiceRuntime::isInstalled(model)) worker->models.push_back(model);
        }
        // Only reached where the platform runs the tools: ensureRunning asks it first.
        if (worker->models.empty()) throw quarn::QuarnError("음성 도구가 설치되지 않았다");
        auto command = VoiceWorker::command(worker->models);
        worker->process = std::make_shared<VoiceProcess>(
            "voice-worker", command.executable, command.arguments, VoiceWorker::environment(),
            AppPaths::logs() / "voice.log", VoiceProcess::LogOptions{&VoiceWorker::logLine, logLimit});

        // The worker owns its process, so a strong pointer to the worker inside one of the
        // process's callbacks would close a cycle and keep both alive.
        std::weak_ptr<Core> weakCore = weak_from_this();
        std::weak_ptr<Worker> weakWorker = worker;
        {
            std::lock_guard lock(mutex);
            // The file work above ran without the lock. If stop() came during it, say raising the
            // count from 3 to 4, the start gives up here before a process exists.
            if (stops != stopsAtStart) throw quarn::QuarnError("음성 도구가 꺼졌다");
            child = worker;
        }
        try {
            worker->process->start([weakCore, weakWorker](const std::string& line) {
                if (auto core = weakCore.lock()) core->handle(line, weakWorker);
            });
        } catch (...) {
            // A launch that failed brings no exit, and no exit handler is registered yet, so the
            // worker is taken out here, from `ending` as well, where a stop() in the meantime may
            // have moved it.
            std::lock_guard lock(mutex);
            if (child == worker) child = nullptr;
            std::erase(ending, worker);
            throw;
        }
        // Recorded while it runs, so that a later start ends it should this program die first.
        try {
            auto record = VoiceToolRecord::launched(worker->process->pid());
            // Comes before the exit handler is registered; otherwise a tool that ends quickly
            // could be forgotten first and recorded afterwards.
            VoiceToolRecord::add(record);
            worker->process->whenExited([record](int) {
                try {
                    VoiceToolRecord::forget(record);
                } catch (const std::exception&) {
                    // A record of a tool that has ended is dropped by the next change.
                }
            });
        } catch (const std::exception&) {
            // Unrecorded, the worker is only left behind if this program dies.
        }
        worker->process->whenExited([weakCore, weakWorker](int status) {
            auto core = weakCore.lock();
            auto ended = weakWorker.lock();
            if (core && ended) core->handleExit(ended, status);
        });

        // Only sets a flag and wakes the waiting start, which ends the late worker itself.
        auto timer = queue.postAfter(readyLimit, [weakCore, weakWorker] {
            auto core = weakCore.lock();
            auto late = weakWorker.lock();
            if (!core || !late) return;
            {
                std::lock_guard lock(core->mutex);
                late->timedOut = true;
            }
            core->changed.notify_all();
        });
        const quarn::CancelToken& token = quarn::CancelToken::current();
        std::unique_lock lock(mutex);
        bool settled = true;
        {
            quarn::WorkerPool::Blocking blocking;
            // Gives false only when the token was cancelled and none of the four outcomes holds.
            // detach() changes `child` without notifying; the exit of the worker it took out wakes
            // this wait through handleExit().
            settled = changed.wait(lock, token.stopToken(), [&] {
                return worker->ready || worker->endMessage || worker->timedOut || child != worker;
            });
        }
        timer.cancel();
        // The exit is tested before readiness: a worker that reported ready and then died at once
        // is a failure with its exit status.
        if (worker->endMessage) throw quarn::QuarnError(*worker->endMessage);
        if (worker->ready && child == worker) return worker;
        // Read before the worker is ended, because its exit clears `child` as well and a timeout
        // would then look like a stop.
        bool stopped = child != worker;
        // Exit handling takes this mutex, so it must be free before the exit is waited for.
        lock.unlock();

        // Too late, stopped before its ready line, or the program is ending: the worker goes, and callers
        // get the failure once it has gone.
        worker->process->terminate();
        // Waits even when the start was cancelled, so that a following start does not run beside a
        // worker that is still ending.
        worker->process->waitForExit(quarn::CancelToken::never());
        if (!settled) token.throwIfCancelled();
        if (stopped) {
            std::lock_guard again(mutex);
            if (worker->endMessage) throw quarn::QuarnError(*worker->endMessage);
            throw quarn::QuarnError("음성 도구가 꺼졌다");
        }
        // The 90 is written into the text by hand and does not follow readyLimit.
        throw quarn::QuarnError("음성 도구가 90초 안에 시작하지 않았다");
    }

    // Receives the worker's output line by line. A ready line wakes the start, a chunk goes to its
    // request without ending it, and a result or failure ends the request. An id found in neither
    // table is ignored.
    void handle(const std::string& line, const std::weak_ptr<Worker>& from) noexcept {
        try {
            auto classified = VoiceWorker::classify(line);
            if (!classified) return;
            const Reply& reply = classified->reply;
            if (classified->kind == ReplyLine::Kind::ready) {
                auto worker = from.lock();
                if (!worker) return;
                {
                    std::lock_guard lock(mutex);
                    worker->ready = true;
                }
                changed.notify_all();
                return;
            }
            // Done before unrouted lines are dropped, since an unload event may carry no id.
            if (classified->unloaded) {
                std::lock_guard lock(mutex);
                ttsLoaded = false;
            }
            if (classified->kind == ReplyLine::Kind::unrouted) return;
            const std::string& id = *reply.id;

            if (classified->kind == ReplyLine::Kind::chunk) {
                Chunk chunk;
                std::optional<fs::path> late;
                {
                    std::lock_guard lock(mutex);
                    if (auto found = pending.find(id); found != pending.end()) {
                        // Copied so that it can be called after the lock is released; a callback
                        // that uses the client again would otherwise deadlock.
                        chunk = found->second->chunk;
                    } else if (auto gone = abandoned.find(id); gone != abandoned.end()) {
                        late = gone->second.out;
                    }
                }
                fs::path piece(*reply.chunk);
                if (late) {
                    // The caller is gone, so a piece that still arrives is deleted at once,
                    // provided its path belongs to that request.
                    if (isPieceOf(piece, *late)) removeItemIfPresent(piece);
                } else if (chunk) {
                    chunk(piece);
                }
                return;
            }

            std::shared_ptr<Pending> entry;
            std::optional<Abandoned> gone;
            {
                std::lock_guard lock(mutex);
                // The id is in one table at most, because a cancelled request moves from `pending`
                // to `abandoned` under a single lock.
                entry = take(id);
                if (!entry) {
                    if (auto found = abandoned.find(id); found != abandoned.end()) {
                        gone = std::move(found->second);
                        abandoned.erase(found);
                    }
                }
            }
            if (entry) entry->complete(reply, nullptr);
            // Waits for the final reply, since until then the worker may still be writing these
            // files.
            if (gone && gone->out) removeScratchOf(*gone->out);
        } catch (...) {
            // A reply that cannot be handled (a chunk callback that threw) is dropped; reading goes on.
        }
    }

    // Fails the requests of the ended worker whatever its status, 0 included. The entries are
    // collected under the lock and completed after it, and the end message is set in the same
    // locked step, so request() can tell whether this clearing has already happened.
    void handleExit(const std::shared_ptr<Worker>& worker, int status) {
        std::string message = "음성 도구가 끝났다(" + std::to_string(status) + ") — logs/voice.log";
        std::vector<std::shared_ptr<Pending>> failed;
        std::vector<fs::path> late;
        {
            std::lock_guard lock(mutex);
            worker->endMessage = message;
            std::erase(ending, worker);
            // The exit of a worker that was already replaced must not clear its successor or the
            // loaded state that belongs to it.
            if (child == worker) {
                child = nullptr;
                ttsLoaded = false;
            }
            for (auto entry = pending.begin(); entry != pending.end();) {
                // Requests of a stopped worker and of its successor can share the table; those of
                // the other worker stay open.
                if (entry->second->owner != worker) {
                    ++entry;
                    continue;
                }
                failed.push_back(std::move(entry->second));
                entry = pending.erase(entry);
            }
            for (auto entry = abandoned.begin(); entry != abandoned.end();) {
                if (entry->second.owner != worker) {
                    ++entry;
                    continue;
                }
                // No final reply will come for these, so their files are removed here instead of
                // in handle().
                if (entry->second.out) late.push_back(*entry->second.out);
                entry = abandoned.erase(entry);
            }
        }
        changed.notify_all();
        auto error = std::make_exception_ptr(quarn::QuarnError(message));
        for (auto& entry : failed)
            entry->complete(std::nullopt, error);
        for (const auto& out : late)
            removeScratchOf(out);
    }

    // Sends one request and blocks for its final reply. An error in the reply is thrown as
    // QuarnError, an exit of the worker likewise, and a cancellation leaves the request to the
    // worker, whose late output is then cleaned up.
    Reply request(nlohmann::json fields, std::optional<VoiceModel> needs, Chunk chunk,
                  const quarn::CancelToken& token) {
        auto worker = ensureRunning(needs, token);
        std::string id = VoiceWorker::newRequestID();
        std::optional<fs::path> out;
        if (fields.is_object()) {
            // The output path is read from the fields before they are moved into the line; cleanup
            // after a cancellation depends on it.
            auto found = fields.find("out");
            if (found != fields.end() && found->is_string()) out = fs::path(found->get<std::string>());
        }
        std::string line = VoiceRequest::line(std::move(fields), id);

        auto entry = std::make_shared<Pending>();
        entry->chunk = std::move(chunk);
        entry->owner = worker;
        entry->out = out;
        {
            std::lock_guard lock(mutex);
            // Registered before the line is written: the reply may come before writeLine() returns
            // and would otherwise find no entry.
            pending.emplace(id, entry);
        }
        try {
            worker->process->writeLine(line);
        } catch (...) {
            std::lock_guard lock(mutex);
            // Else its end was taken by the worker's exit, which the wait below receives.
            if (take(id)) throw;
        }
        if (!entry->wait(token)) {
            bool mine = false;
            bool ownerEnded = false;
            {
                std::lock_guard lock(mutex);
                mine = take(id) != nullptr;
                // If the worker's exit has already been handled, nobody would clear a new entry in
                // `abandoned`, so the files are removed directly below instead.
                ownerEnded = worker->endMessage.has_value();
                if (mine && !ownerEnded) abandoned.emplace(id, Abandoned{out, worker});
            }
            if (mine) {
                if (ownerEnded && out) removeScratchOf(*out);
                throw quarn::CancellationError(token.reason().value_or(quarn::CancelReason::cancelled));
            }
            // The reply or the exit took the entry first and is about to complete it, so this wait
            // is short, and that outcome is returned in spite of the cancellation.
            entry->wait(quarn::CancelToken::never());
        }
        Reply reply = entry->result();
        if (reply.error) throw quarn::QuarnError("음성 도구: " + failureText(reply));
        return reply;
    }

    // Sends a short silent clip through recognition once per worker and discards the text. Without
    // a current worker it does nothing.
    void warmUpRecognition(const quarn::CancelToken& token) {
        std::shared_ptr<Worker> worker;
        {
            std::lock_guard lock(mutex);
            if (!child || warmed.lock() == child) return;
            // Marked before the request is sent, so that a second load at the same time does not
            // warm the same worker again; a failure takes the mark back.
            warmed = child;
            worker = child;
        }
        auto forget = [&] {
            std::lock_guard lock(mutex);
            // Another worker may have been marked in the meantime, and its mark must stay.
            if (warmed.lock() == worker) warmed.reset();
        };
        fs::path clip = VoiceWorker::ioFolder() / ("warm-" + VoiceWorker::newRequestID() + ".wav");
        try {
            AppPaths::ensure(clip.parent_path());
            // 8000 samples at 16000 per second are half a second of silence.
            std::vector<float> silence(8000, 0.0F);
            writeWAV(silence, clip, 16000);
            request(VoiceRequest::asr(clip, "Korean"), VoiceModel::asr, nullptr, token);
            removeItemIfPresent(clip);
        } catch (const quarn::CancellationError&) {
            removeItemIfPresent(clip);
            forget();
            throw;
        } catch (...) {
            // A failed warm-up fails nothing: the next load tries again.
            removeItemIfPresent(clip);
            forget();
        }
    }

    // Takes the current worker out of service; it fails what is open when it has gone.
    std::shared_ptr<Worker> detach() {
        std::lock_guard lock(mutex);
        // Counted even without a child, since a start may still be in its file work with nothing
        // to detach yet.
        ++stops;
        ttsLoaded = false;
        if (child) ending.push_back(child);
        return std::exchange(child, nullptr);
    }
};

VoiceWorker::VoiceWorker(quarn::MainQueue& queue) : core_(std::make_shared<Core>(queue)) {}

// Waits for the current worker and for those stopped or replaced earlier, so that no worker
// process outlives the client.
VoiceWorker::~VoiceWorker() {
    if (auto worker = core_->detach()) worker->process->terminate();
    std::vector<std::shared_ptr<Core::Worker>> ending;
    {
        std::lock_guard lock(core_->mutex);
        // A copy, because each exit erases its worker from the original under this same lock,
        // which cannot be held during the waits.
        ending = core_->ending;
    }
    for (const auto& worker : ending)
        worker->process->waitForExit(quarn::CancelToken::never());
}

VoiceWorker& VoiceWorker::shared() {
    // Never destroyed: requests may still end while the program exits.
    static VoiceWorker* instance = [] {
        auto* worker = new VoiceWorker(quarn::MainQueue::shared());
        // The callback must not run before this initializer returns: its call to shared() would
        // enter the initialization of the same static again.
        NeuralVoice::setWorkerSpeaks([] { return VoiceWorker::shared().ttsLoaded(); });
        return worker;
    }();
    return *instance;
}

VoiceWorker::Reply VoiceWorker::request(nlohmann::json fields, std::optional<VoiceModel> needs, Chunk chunk,
                                        const quarn::CancelToken& token) {
    return core_->request(std::move(fields), needs, std::move(chunk), token);
}

// Returns once the worker has answered the load. Recognition is then warmed up as well, and a
// failure there other than cancellation does not fail the preload.
void VoiceWorker::preload(VoiceModel model, const quarn::CancelToken& token) {
    core_->request(VoiceRequest::load(model), model, nullptr, token);
    if (model == VoiceModel::asr) {
        core_->warmUpRecognition(token);
    } else if (model == VoiceModel::tts) {
        setTTSLoaded(true);
    }
}

// A reply without text gives an empty string, not an error.
std::string VoiceWorker::transcribe(const std::filesystem::path& audio, const std::string& language,
                                    const quarn::CancelToken& token) {
    return core_->request(VoiceRequest::asr(audio, language), VoiceModel::asr, nullptr, token)
        .text.value_or("");
}

VoiceWorker::Spoken VoiceWorker::speak(const std::string& text, VoiceModel model, const std::string& language,
                                       const std::optional<VoiceReference>& reference,
                                       const std::filesystem::path& out, Chunk chunk,
                                       const quarn::CancelToken& token) {
    // Taken before `chunk` is moved away; the worker is asked to stream only when there is a
    // callback for the pieces.
    bool stream = chunk != nullptr;
    auto reply = core_->request(VoiceRequest::tts(model, text, out, stream, language, reference), model,
                                std::move(chunk), token);
    // A finished synthesis shows that the model is loaded, even when preload() was not called.
    if (model == VoiceModel::tts) setTTSLoaded(true);
    // A reply without these fields gives 0 seconds and a rate of 24000.
    return Spoken{reply.seconds.value_or(0), reply.rate.value_or(24000)};
}

void VoiceWorker::unload(VoiceModel model, const quarn::CancelToken& token) {
    {
        std::lock_guard lock(core_->mutex);
        auto& child = core_->child;
        // Without a ready, running worker there is nothing to unload, and the request below would
        // start one just for that.
        if (!child || !child->ready || !child->process->isRunning()) return;
        // The next load has to warm recognition up again, even in the same worker.
        if (model == VoiceModel::asr) core_->warmed.reset();
    }
    try {
        // Names no needed model, so the request does not replace the worker for the sake of one.
        core_->request(VoiceRequest::unload(model), std::nullopt, nullptr, token);
        if (model == VoiceModel::tts) setTTSLoaded(false);
    } catch (...) {
        // Unloading is a hint: a worker that cannot take it keeps the model until it ends.
    }
}

// Returns without waiting for the exit, unlike the destructor; open requests fail when the exit is
// handled. A later request starts a new worker.
void VoiceWorker::stop() {
    if (auto worker = core_->detach()) worker->process->terminate();
}

// The flag alone is not enough: the process may have ended before its exit has been handled.
bool VoiceWorker::ttsLoaded() const {
    std::lock_guard lock(core_->mutex);
    return core_->ttsLoaded && core_->child && core_->child->process->isRunning();
}

void VoiceWorker::setTTSLoaded(bool loaded) {
    std::lock_guard lock(core_->mutex);
    core_->ttsLoaded = loaded;
}

// Also gives the pid of a worker that is still starting and not ready yet.
std::optional<pid_t> VoiceWorker::workerPID() const {
    std::lock_guard lock(core_->mutex);
    if (!core_->child || !core_->child->process->isRunning()) return std::nullopt;
    return core_->child->process->pid();
}

// Abandoned requests are not counted, though the worker may still be busy with them.
size_t VoiceWorker::openRequests() const {
    std::lock_guard lock(core_->mutex);
    return core_->pending.size();
}

} // namespace vel
