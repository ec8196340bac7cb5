/*
 * Stands in for a speech recognizer by replaying results from a JSON script, timed by the amount
 * of audio fed and not by a clock. The backend parses the script, answers the locale and asset
 * questions from it and gives each started analysis its list of entries. Feeding an analysis moves
 * its audio time forward and queues the results reached, which nextResult() hands to a waiting
 * reader. Asset requests and analyses refer back to the backend, for its installed flag and its
 * record of fed buffers, so the backend must outlive them.
 */
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"

#include <condition_variable>
#include <deque>

#include <nlohmann/json.hpp>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Speech/SpeechAssets.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn {

namespace {

// The script's own shape nests five deep: the object, "sessions", one session, an entry and its
// "partials".
constexpr size_t scriptMaxDepth = 8;

// "ko-KR" and "ko_KR" both give "ko". Without a separator the position is npos and the whole
// string is returned. Case is kept, so "KO" and "ko" differ.
std::string languageOf(const std::string& locale) {
    auto cut = locale.find_first_of("-_");
    return locale.substr(0, cut);
}

// Entries keep the order of the script, and the analysis relies on it: it looks at one entry at a
// time, so an entry listed late waits for those before it.
std::vector<ScriptedSpeechBackend::Entry> readEntries(const nlohmann::json& list) {
    if (!list.is_array()) throw JSONFields::wrongType("array", list);
    std::vector<ScriptedSpeechBackend::Entry> entries;
    for (size_t i = 0; i < list.size(); ++i) {
        // The element's index goes into the path of an error thrown inside, so the message can
        // point at the entry.
        entries.push_back(JSONFields::at(JSONFields::elementSegment(i), [&] {
            const auto& item = list[i];
            if (!item.is_object()) throw JSONFields::wrongType("object", item);
            ScriptedSpeechBackend::Entry entry;
            entry.start = JSONFields::required<double>(item, "start");
            entry.end = JSONFields::required<double>(item, "end");
            entry.text = JSONFields::requiredString(item, "text");
            if (item.contains("partials"))
                entry.partials = JSONFields::required<std::vector<std::string>>(item, "partials");
            return entry;
        }));
    }
    return entries;
}

// Installs in a few steps without waiting: the fraction moves, nothing is downloaded.
class ScriptedAssetRequest : public SpeechAssetRequest {
  public:
    // `installed` is the backend's own flag, held by reference, so a finished installation shows
    // there at once.
    ScriptedAssetRequest(int steps, std::optional<std::string> failure, std::atomic<bool>& installed)
        : steps_(steps), failure_(std::move(failure)), installed_(installed) {}

    double fractionCompleted() const override { return fraction_.load(); }

    void downloadAndInstall(const CancelToken& token) override {
        for (int step = 1; step <= steps_; ++step) {
            token.throwIfCancelled();
            // A scripted failure comes once past the halfway point: with 4 steps the fraction
            // reaches 0.5 and step 3 throws; with 1 step it throws at once, at 0.
            if (failure_ && step * 2 > steps_) throw QuarnError(*failure_);
            fraction_ = double(step) / steps_;
        }
        if (failure_) throw QuarnError(*failure_);
        // Set after the last step, so a cancelled or failed run leaves the assets uninstalled and
        // a new request can be made.
        installed_ = true;
    }

  private:
    int steps_;
    std::optional<std::string> failure_;
    std::atomic<bool>& installed_;
    std::atomic<double> fraction_{0};
};

} // namespace

// Results come out of feed() as soon as the fed audio reaches them.
class ScriptedSpeechAnalysis : public SpeechAnalysis {
  public:
    ScriptedSpeechAnalysis(ScriptedSpeechBackend& backend, int number,
                           std::vector<ScriptedSpeechBackend::Entry> entries, Reporting reporting)
        : backend_(backend), number_(number), entries_(std::move(entries)), reporting_(reporting) {}

    // Buffers that come after the input ended or the analysis was cancelled are dropped and not
    // recorded. The backend's lock is taken inside this one, so backend code holding its lock must
    // not call into an analysis.
    void feed(const SharedPcmBuffer& buffer) override {
        if (!buffer) return;
        std::lock_guard lock(lock_);
        if (inputEnded_ || ended_) return;
        backend_.recordFeed(number_, buffer->frameLength());
        // Audio time is frames over rate: 8000 frames at 16000 Hz add 0.5 s. A buffer without a
        // positive rate is recorded but moves no time.
        if (buffer->format().sampleRate > 0) fed_ += buffer->frameLength() / buffer->format().sampleRate;
        advance();
    }

    void endInput() override {
        std::lock_guard lock(lock_);
        // This only closes the input. Readers keep waiting, as more results may come from
        // finalizeThroughEndOfInput(), and so nobody is notified.
        inputEnded_ = true;
    }

    void finalizeThroughEndOfInput(const CancelToken& token) override {
        // Checked before any change, so a cancelled call leaves the analysis open.
        token.throwIfCancelled();
        {
            std::lock_guard lock(lock_);
            inputEnded_ = true;
            // An entry that has begun comes out as final even if its end was not reached: with 2 s
            // fed, one from 1 to 3 is delivered with its scripted times, one starting at 2 is not.
            for (; next_ < entries_.size() && entries_[next_].start < fed_; ++next_)
                results_.push_back(
                    SpeechResult{entries_[next_].text, entries_[next_].start, entries_[next_].end, true});
            ended_ = true;
        }
        changed_.notify_all();
    }

    void cancelNow() override {
        {
            std::lock_guard lock(lock_);
            inputEnded_ = true;
            ended_ = true;
            // Unlike finalising, cancelling drops results not yet read, so a waiting reader gets
            // the end at once.
            results_.clear();
        }
        changed_.notify_all();
    }

    std::optional<SpeechResult> nextResult(const CancelToken& token) override {
        std::unique_lock lock(lock_);
        // Wakes for a result, for the end or for a cancelled token; the predicate guards against
        // spurious wakeups.
        changed_.wait(lock, token.stopToken(), [this] { return !results_.empty() || ended_; });
        // A queued result is still delivered under a cancelled token. An empty return means the
        // analysis ended and its queue is drained.
        if (results_.empty() && !ended_) token.throwIfCancelled();
        if (results_.empty()) return std::nullopt;
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

  private:
    // Caller holds lock_.
    void advance() {
        bool added = false;
        // One large buffer may pass several entries, so the loop goes on until an entry's end lies
        // ahead; their results are queued in order.
        while (next_ < entries_.size()) {
            const auto& entry = entries_[next_];
            if (reporting_ == Reporting::progressive) {
                double span = entry.end - entry.start;
                size_t count = entry.partials.size();
                // Partials divide the span evenly and leave the last share to the final result: an
                // entry from 0 to 1.5 with two partials reports them at 0.5 and 1.0, and its final
                // text at 1.5.
                while (partials_ < count &&
                       fed_ >= entry.start + span * double(partials_ + 1) / double(count + 1)) {
                    results_.push_back(
                        SpeechResult{entry.partials[partials_], entry.start, entry.end, false});
                    ++partials_;
                    added = true;
                }
            }
            if (fed_ < entry.end) break;
            results_.push_back(SpeechResult{entry.text, entry.start, entry.end, true});
            ++next_;
            // Counts within the current entry, so it starts again with the next one.
            partials_ = 0;
            added = true;
        }
        if (added) changed_.notify_all();
    }

    ScriptedSpeechBackend& backend_;
    int number_;
    std::vector<ScriptedSpeechBackend::Entry> entries_;
    Reporting reporting_;

    std::mutex lock_;
    std::condition_variable_any changed_;
    // Seconds of audio fed so far.
    double fed_ = 0;
    // The first entry whose final result is not queued yet; partials_ counts its provisional
    // results already queued.
    size_t next_ = 0;
    size_t partials_ = 0;
    bool inputEnded_ = false;
    // No more results will be queued. inputEnded_ alone only refuses further audio.
    bool ended_ = false;
    std::deque<SpeechResult> results_;
};

ScriptedSpeechBackend::ScriptedSpeechBackend(const nlohmann::json& script) {
    if (!script.is_object()) throw JSONFields::wrongType("object", script);
    locales_ = JSONFields::required<std::vector<std::string>>(script, "locales");
    if (script.contains("sampleRate")) {
        sampleRate_ = JSONFields::required<double>(script, "sampleRate");
        // Written as a negation so that a NaN, which fails both comparisons, is refused too.
        if (!(sampleRate_ >= 1 && sampleRate_ <= 384000))
            throw JSONFields::FieldError("sampleRate", "1에서 384000 사이여야 한다");
    }
    // installSteps_ stays empty without this object, which is how the other methods know that
    // nothing needs installing. With it, "steps" defaults to 1.
    if (script.contains("install")) {
        JSONFields::at("install", [&] {
            const auto& install = script.at("install");
            if (!install.is_object()) throw JSONFields::wrongType("object", install);
            installSteps_ = int(JSONFields::optionalInt64(install, "steps").value_or(1));
            if (*installSteps_ < 1 || *installSteps_ > 1000)
                throw JSONFields::FieldError("steps", "1에서 1000 사이여야 한다");
            installFailure_ = JSONFields::optionalString(install, "fail");
        });
    }
    // "sessions" wins when both are given. A lone "results" becomes the single session, which
    // start() then repeats for every analysis.
    if (script.contains("sessions")) {
        JSONFields::at("sessions", [&] {
            const auto& sessions = script.at("sessions");
            if (!sessions.is_array()) throw JSONFields::wrongType("array", sessions);
            for (size_t i = 0; i < sessions.size(); ++i)
                sessions_.push_back(
                    JSONFields::at(JSONFields::elementSegment(i), [&] { return readEntries(sessions[i]); }));
        });
    } else {
        sessions_.push_back(JSONFields::at("results", [&] { return readEntries(script.at("results")); }));
    }
}

std::shared_ptr<ScriptedSpeechBackend> ScriptedSpeechBackend::load(const std::filesystem::path& file) {
    // Read outside the try, so an error from reading the file goes on as it is; those from parsing
    // are rethrown with the file's name.
    std::string text = readRegularFile(file, FileLimit::small);
    try {
        return std::make_shared<ScriptedSpeechBackend>(JSONFields::parseDocument(text, scriptMaxDepth));
    } catch (const JSONFields::FieldError& error) {
        throw QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw QuarnError(file.string() + ": " + JSONFields::describe(error));
    }
}

std::optional<std::string> ScriptedSpeechBackend::supportedLocale(const std::string& locale) const {
    // The first scripted locale of the same language wins and is returned in the script's
    // spelling: asking for "ko" gives "ko-KR".
    for (const auto& known : locales_)
        if (languageOf(known) == languageOf(locale)) return known;
    return std::nullopt;
}

std::vector<std::string> ScriptedSpeechBackend::installedLocales() const {
    if (installSteps_ && !installed_) return {};
    return locales_;
}

std::shared_ptr<SpeechAssetRequest> ScriptedSpeechBackend::assetRequest(const std::string&) {
    // Null means nothing is left to install. The locale plays no part, as one installation covers
    // all scripted locales.
    if (!installSteps_ || installed_) return nullptr;
    return std::make_shared<ScriptedAssetRequest>(*installSteps_, installFailure_, installed_);
}

std::optional<AudioFormat> ScriptedSpeechBackend::preferredFormat(const std::string& locale) const {
    if (!supportedLocale(locale)) return std::nullopt;
    return AudioKit::format(sampleRate_, 1);
}

std::unique_ptr<SpeechAnalysis> ScriptedSpeechBackend::start(const std::string& locale,
                                                             SpeechAnalysis::Reporting reporting) {
    if (!supportedLocale(locale)) throw QuarnError(SpeechAssets::unsupportedText());
    // Taken after the locale check, so a refused start uses up no session. The atomic increment
    // gives concurrent starts different numbers.
    int number = started_++;
    // The index is capped at the last session: with two sessions, the third start, number 2, gets
    // session 1 again. An empty "sessions" list recognises nothing.
    const auto& entries = sessions_.empty()
                              ? std::vector<Entry>{}
                              : sessions_[std::min<size_t>(size_t(number), sessions_.size() - 1)];
    {
        std::lock_guard lock(lock_);
        // Makes room now, so an analysis that is not fed still appears in fedBuffers(), with an
        // empty list.
        if (fed_.size() <= size_t(number)) fed_.resize(size_t(number) + 1);
    }
    return std::make_unique<ScriptedSpeechAnalysis>(*this, number, entries, reporting);
}

// Returns a copy taken under the lock, indexed by the order in which the analyses started.
std::vector<std::vector<uint32_t>> ScriptedSpeechBackend::fedBuffers() const {
    std::lock_guard lock(lock_);
    return fed_;
}

// Called from the analysis's feed() with that analysis's lock held. The frame count of each buffer
// is kept separately, so the chunk sizes stay visible.
void ScriptedSpeechBackend::recordFeed(int analysis, uint32_t frames) {
    std::lock_guard lock(lock_);
    if (fed_.size() <= size_t(analysis)) fed_.resize(size_t(analysis) + 1);
    fed_[size_t(analysis)].push_back(frames);
}

} // namespace quarn
