#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// One result of an analysis: text with its audio time range in seconds.
struct SpeechResult {
    std::string text;
    double start = 0;
    double end = 0;
    bool isFinal = false;

    bool operator==(const SpeechResult&) const = default;
};

// Recognition assets that still have to be downloaded and installed.
class SpeechAssetRequest {
  public:
    virtual ~SpeechAssetRequest() = default;
    // 0 to 1; any thread may ask while the installation runs.
    virtual double fractionCompleted() const = 0;
    // Blocks until installed; throws the installer's error, or CancellationError once `token` is cancelled.
    virtual void downloadAndInstall(const CancelToken& token) = 0;
};

// One running analysis of a stream of audio. Any thread may call any member.
class SpeechAnalysis {
  public:
    // How results are reported.
    enum class Reporting {
        // Provisional results with their time ranges, then the final ones.
        progressive,
        // Final results only.
        finalOnly,
    };

    virtual ~SpeechAnalysis() = default;
    // Queues audio in the preferred format; never blocks. Ignored after endInput().
    virtual void feed(const SharedPcmBuffer& buffer) = 0;
    // No more audio comes.
    virtual void endInput() = 0;
    // Blocks until every queued buffer has been analysed and the last results have been queued, then ends
    // the results. Throws the analyzer's failure.
    virtual void finalizeThroughEndOfInput(const CancelToken& token) = 0;
    // Drops what is queued and ends the results at once.
    virtual void cancelNow() = 0;
    // The next result in order, blocking until there is one; none once the results have ended. Throws
    // the analyzer's failure, or CancellationError once `token` is cancelled.
    virtual std::optional<SpeechResult> nextResult(const CancelToken& token) = 0;
};

// An on-device speech recognizer: which languages it knows, the assets it needs, its preferred audio
// format, and analyses. Implementations are shared between threads.
class SpeechBackend {
  public:
    virtual ~SpeechBackend() = default;

    // The locale this recognizer treats as equivalent to `locale` (a BCP-47 identifier); none when it
    // cannot recognise that language.
    virtual std::optional<std::string> supportedLocale(const std::string& locale) const = 0;
    // The locales whose recognition assets are on the machine (BCP-47 identifiers); none by default.
    virtual std::vector<std::string> installedLocales() const { return {}; }
    // What must be installed before recognising `locale`; null when everything is in place.
    virtual std::shared_ptr<SpeechAssetRequest> assetRequest(const std::string& locale) = 0;
    // The audio format analyses take best; none when there is none for `locale`.
    virtual std::optional<AudioFormat> preferredFormat(const std::string& locale) const = 0;
    // A new analysis of `locale`. Throws QuarnError when it cannot start.
    virtual std::unique_ptr<SpeechAnalysis> start(const std::string& locale,
                                                  SpeechAnalysis::Reporting reporting) = 0;

    // This system's recognizer. Linux has none on the device: it supports no language.
    static std::shared_ptr<SpeechBackend> system();
};

} // namespace quarn
