/*
 * Runs a separate program over an open PDF and turns its standard output into page texts and one
 * Ending. The launch callbacks add output and the exit status to a shared PdfWatch under its
 * mutex; `read` waits on that, has pdfTakeRecords cut complete records off the front, and hands
 * page texts to the receiver. The loop ends on a closing record, a refusal by the receiver,
 * garbled output, the exit, cancellation or the deadline. After each of these `read` waits for the
 * exit before it picks the ending.
 */
#include "Dravik/Model/App/PdfPages.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "Dravik/Modules/PdfTextProgram.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/Subprocess.h"

namespace dravik::PdfPages {

namespace fs = std::filesystem;

namespace {

// What the program wrote and whether it has ended, shared with the thread that watches it.
struct PdfWatch {
    std::mutex mutex;
    // The _any variant, because only it has waits that take a stop token: cancellation then wakes
    // the wait in `read`.
    std::condition_variable_any changed;
    // Bytes not yet taken as records. Taking records shrinks it, so its size cannot show whether
    // more came; `received` only grows.
    std::string output;
    // Bytes written so far, to wait for more.
    size_t received = 0;
    bool exited = false;
    // Means something only once `exited` is true.
    int status = 0;
};

struct PdfRecord {
    std::string kind;
    // Empty when the record's line gives no length.
    std::string bytes;
};

// The longest line a record begins with.
constexpr size_t pdfRecordLineLimit = 32;
// The longest message of a failed record.
constexpr size_t pdfFailureLimit = 64 * 1024;

// Moves the records complete at the start of `output` to `records`; false when the output is not made of
// records.
bool pdfTakeRecords(std::string& output, std::vector<PdfRecord>& records) {
    // Moves only past whole records. In "page 5\nhello" the line ends at 6, the bytes run from 7
    // to 11 and `start` becomes 12.
    size_t start = 0;
    for (;;) {
        const size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            // An unfinished line may wait for its rest, but past 32 bytes it can no longer become
            // a valid one.
            if (output.size() - start > pdfRecordLineLimit) return false;
            break;
        }
        const std::string_view line(output.data() + start, end - start);
        if (line.size() > pdfRecordLineLimit) return false;
        const size_t space = line.find(' ');
        // Without a space the whole line is the kind and the length stays 0, as for a bare
        // "opened".
        PdfRecord record{.kind = std::string(line.substr(0, space)), .bytes = {}};
        size_t length = 0;
        if (space != std::string_view::npos) {
            const std::string_view number = line.substr(space + 1);
            // Nine digits at most keep the length below 1,000,000,000, so the sum cannot overflow.
            if (number.empty() || number.size() > 9) return false;
            for (const char digit : number) {
                if (digit < '0' || digit > '9') return false;
                length = length * 10 + static_cast<size_t>(digit - '0');
            }
            // Checked before the bytes are all there, so an oversized record is refused by its
            // line alone instead of being gathered first.
            const size_t limit = record.kind == "page" ? PdfTextProgram::pageByteLimit : pdfFailureLimit;
            if (length > limit) return false;
        }
        // The bytes of a record may still be on their way.
        if (output.size() - (end + 1) < length) break;
        record.bytes = output.substr(end + 1, length);
        records.push_back(std::move(record));
        start = end + 1 + length;
    }
    // Erased after the loop, since `start` and `end` index into `output`. A record cut short stays
    // with its line and is parsed again: "page 5\nhel" has 3 of its 5 bytes and is kept whole.
    output.erase(0, start);
    return true;
}

} // namespace

fs::path program() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = self.parent_path() / PdfTextProgram::name;
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    // Also reached when the link cannot be read. Not checked for existence here.
    return quarn::OwnModule::builtFolder() / PdfTextProgram::name;
}

Reading read(int descriptor, const std::function<bool(std::string_view text)>& page,
             const quarn::CancelToken& token) {
    Reading reading;
    token.throwIfCancelled();
    // Both callbacks hold their own reference, so it lives for as long as either may still run.
    auto watch = std::make_shared<PdfWatch>();
    std::shared_ptr<quarn::Subprocess> child;
    try {
        child =
            quarn::Subprocess::launch(quarn::LaunchRequest{.executable = program(), .inputFile = descriptor},
                                      {.onOutput =
                                           [watch](quarn::Subprocess::Stream stream, std::string_view chunk) {
                                               // What poppler or a sanitizer says on standard error is not
                                               // the text.
                                               if (stream != quarn::Subprocess::Stream::output) return;
                                               std::lock_guard lock(watch->mutex);
                                               watch->output.append(chunk);
                                               watch->received += chunk.size();
                                               watch->changed.notify_all();
                                           },
                                       .onExit =
                                           [watch](int status) {
                                               std::lock_guard lock(watch->mutex);
                                               watch->exited = true;
                                               watch->status = status;
                                               watch->changed.notify_all();
                                           }});
    } catch (const std::exception&) {
        reading.ending = Ending::failed;
        reading.failure =
            std::string("PDF를 읽는 프로그램(") + PdfTextProgram::name + ")을 시작하지 못했어요";
        return reading;
    }

    // Counted from after the launch, and the time `page` takes counts too.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    const std::stop_token stop = token.stopToken();
    // The last record came, the receiver wanted no more, or the output was no records.
    bool ended = false;
    bool stopped = false;
    bool garbled = false;
    bool late = false;
    std::unique_lock lock(watch->mutex);
    for (;;) {
        std::vector<PdfRecord> records;
        garbled = !pdfTakeRecords(watch->output, records);
        // Read under the same lock as the output, so when it is true the records just taken came
        // from all the output there is.
        const bool exited = watch->exited;
        // `page` runs without the mutex, so a slow receiver does not hold up the callbacks.
        lock.unlock();
        for (auto& record : records) {
            if (ended || stopped || garbled) break;
            if (record.kind == "page") {
                // Counted before the answer, so the page at which the receiver stops is included.
                ++reading.pages;
                stopped = !page(record.bytes);
            } else if (record.kind == "unmade") {
                ++reading.unmadePages;
            } else if (record.kind == "opened" || record.kind == "locked" || record.kind == "unreadable") {
                ended = true;
                reading.ending = record.kind == "opened"   ? Ending::read
                                 : record.kind == "locked" ? Ending::locked
                                                           : Ending::unreadable;
            } else if (record.kind == "failed") {
                ended = true;
                reading.ending = Ending::failed;
                reading.failure = std::move(record.bytes);
            } else {
                garbled = true;
            }
        }
        lock.lock();
        // The exit is told once the output is all there.
        if (ended || stopped || garbled || exited || stop.stop_requested()) break;
        // Comes after this round's records, so an ending found among them wins over lateness.
        if (std::chrono::steady_clock::now() >= deadline) {
            late = true;
            break;
        }
        const size_t seen = watch->received;
        watch->changed.wait_until(lock, stop, deadline,
                                  [&] { return watch->exited || watch->received != seen; });
    }
    // The program may still run after its closing record. The mutex is released around terminate
    // because onExit needs it to set `exited`.
    if (!watch->exited) {
        lock.unlock();
        child->terminate(std::chrono::seconds(0));
        lock.lock();
        // Killed, it ends at once.
        watch->changed.wait(lock, [&] { return watch->exited; });
    }
    const int status = watch->status;
    lock.unlock();

    // Comes before the endings: a cancelled token throws even when the reading was complete.
    token.throwIfCancelled();
    // The status is asked last, because after a stop or lateness it may only reflect the kill
    // above. Garbled output has no branch of its own and falls through to the status.
    if (stopped) {
        reading.ending = Ending::stopped;
    } else if (ended) {
        // How the document opened, as the program said.
    } else if (late) {
        reading.ending = Ending::tooSlow;
    } else if (status == PdfTextProgram::memoryExit) {
        reading.ending = Ending::tooLarge;
    } else {
        reading.ending = Ending::broken;
    }
    return reading;
}

} // namespace dravik::PdfPages
