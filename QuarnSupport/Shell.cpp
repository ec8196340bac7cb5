/*
 * Runs a command to its end and collects its output, with a time limit and cancellation. run
 * launches the process with handlers that fill a shared Collector, then sleeps until the exit
 * status arrives or the token stops the wait. output wraps run for callers that need only the text
 * or nothing, and which uses output to ask a login shell where a program lies.
 */
#include "QuarnSupport/Shell.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include <unicode/utf8.h>

#include "QuarnSupport/Unicode.h"
#include "QuarnSupport/WorkerPool.h"

namespace quarn::Shell {

namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string_view text, const char* blanks) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Tab to carriage return, U+0085 and every space separator, line separator and paragraph separator:
// tools print no-break and ideographic spaces too.
bool isWhiteSpaceOrLineEnd(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Works on whole code points, since a space such as U+3000 takes three bytes (E3 80 80). An
// ill-formed sequence decodes to a negative value, which is no white space, so trimming stops
// there.
std::string trimmedWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    int32_t end = static_cast<int32_t>(text.size());
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (!isWhiteSpaceOrLineEnd(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isWhiteSpaceOrLineEnd(c)) break;
        end = previous;
    }
    return std::string(text.substr(start, end - start));
}

// What the watching thread hands to the waiting caller.
struct Collector {
    std::mutex mutex;
    std::condition_variable_any finished;
    std::string out;
    std::string err;
    std::optional<int> status;
};

} // namespace

std::string Output::text() const {
    std::string whole = stdout;
    if (!stderr.empty()) whole += "\n" + stderr;
    return trimmedWhiteSpace(whole);
}

Failure::Failure(Kind kind, std::string command, std::string description)
    : kind_(kind), command_(std::move(command)), description_(std::move(description)) {}

Failure Failure::launch(std::string command, std::string launchError) {
    // Built before `command` is moved into the Failure, which leaves the string unspecified.
    std::string description = command + " could not start: " + launchError;
    return Failure(Kind::launch, std::move(command), std::move(description));
}

Failure Failure::timeout(std::string command) {
    std::string description = command + " did not finish in time";
    return Failure(Kind::timeout, std::move(command), std::move(description));
}

Output run(const std::string& executable, const std::vector<std::string>& arguments, const Options& options,
           const CancelToken& token) {
    // Shared with both handlers, so output or an exit that arrives after run has thrown still
    // finds a live collector.
    auto collector = std::make_shared<Collector>();
    Subprocess::Handlers handlers;
    handlers.onOutput = [collector](Subprocess::Stream stream, std::string_view chunk) {
        std::lock_guard lock(collector->mutex);
        (stream == Subprocess::Stream::output ? collector->out : collector->err).append(chunk);
    };
    handlers.onExit = [collector](int status) {
        {
            std::lock_guard lock(collector->mutex);
            collector->status = status;
        }
        // Notified after the lock is released, so the woken caller need not wait for it again.
        collector->finished.notify_all();
    };

    std::shared_ptr<Subprocess> process;
    try {
        process = Subprocess::launch({executable, arguments, options.environment, options.currentDirectory},
                                     std::move(handlers));
    } catch (const std::system_error& error) {
        throw Failure::launch(executable, error.code().message());
    }

    // The time-out is a deadline on a child of the caller's token: one wait ends on either.
    CancelToken limit = token.child(options.timeout);
    std::unique_lock lock(collector->mutex);
    auto ended = [&] { return collector->status.has_value(); };
    bool finished;
    {
        WorkerPool::Blocking blocking;
        // Releases the lock while asleep, which lets the handlers store their data. The result is
        // false only when the token stopped the wait and there is still no status.
        finished = collector->finished.wait(lock, limit.stopToken(), ended);
    }
    if (!finished) {
        // The deadline belongs to the child token, so an uncancelled caller's token means that
        // time ran out. If both happened, cancellation wins.
        bool timedOut = !token.isCancelled();
        // A command that ended just before the time-out is still having its output read: it stands.
        if (process->isRunning() || !timedOut) {
            // The handlers take this mutex, so holding it during terminate would block them while
            // the process is being ended.
            lock.unlock();
            process->terminate(options.killGrace);
            if (timedOut) throw Failure::timeout(executable);
            throw CancellationError(token.reason().value_or(CancelReason::cancelled));
        }
        // Waits without a token: the process has already ended, and only its exit report is due.
        collector->finished.wait(lock, ended);
    }
    // Repaired as a whole rather than per chunk, because a chunk may end in the middle of a
    // multi-byte character.
    return Output{*collector->status, Unicode::repairUTF8(collector->out),
                  Unicode::repairUTF8(collector->err)};
}

// A failed launch, a time-out and an unsuccessful result all look the same to the caller: absent.
// The error stream is dropped.
std::optional<std::string> output(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::chrono::duration<double> timeout, const CancelToken& token) {
    try {
        Options options;
        options.timeout = timeout;
        auto result = run(executable, arguments, options, token);
        if (!result.succeeded()) return std::nullopt;
        return result.stdout;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::optional<std::string> which(const std::string& name, const CancelToken& token) {
    // The name travels as a positional parameter, so the shell never reads it as code.
    auto found = output("/bin/sh", {"-lc", "command -v -- \"$1\"", "sh", name}, 15s, token);
    if (!found) return std::nullopt;

    std::string_view text = *found;
    // A login shell's start-up files may print text first, so the last non-empty line counts:
    // "Welcome\n/usr/bin/git\n" gives "/usr/bin/git".
    std::string_view last;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        if (!piece.empty()) last = piece;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    std::string path = trimmed(last, " \t");
    // For a builtin or an alias the shell prints a bare name or a definition instead of a path,
    // which counts as not found.
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

// Makes one single-quoted shell word. Nothing can be escaped inside single quotes, so each quote
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// gives '', which is still an argument.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

} // namespace quarn::Shell
