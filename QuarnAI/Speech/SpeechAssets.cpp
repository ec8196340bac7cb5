/*
 * Resolves the locale that the backend uses for Korean and installs the assets that belong to it.
 * install asks the backend for a request, and a null one means that nothing is left to fetch.
 * Otherwise the download blocks the calling thread while a spawned watcher polls the same request
 * for its fraction. On success and on failure alike the watcher is cancelled and waited for before
 * install leaves.
 */
#include "QuarnAI/Speech/SpeechAssets.h"

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"

namespace quarn {

const std::string& SpeechAssets::locale() {
    static const std::string korean = "ko-KR";
    return korean;
}

const std::string& SpeechAssets::unsupportedText() {
    static const std::string text = "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다";
    return text;
}

std::optional<std::string> SpeechAssets::supportedLocale(const std::shared_ptr<SpeechBackend>& backend) {
    return backend->supportedLocale(locale());
}

std::string SpeechAssets::requireKorean(const SpeechBackend& backend) {
    auto supported = backend.supportedLocale(locale());
    if (!supported) throw QuarnError(unsupportedText());
    return *supported;
}

void SpeechAssets::install(const std::function<void(double fraction)>& progress,
                           const std::shared_ptr<SpeechBackend>& backend, const CancelToken& token,
                           double interval) {
    std::string korean = requireKorean(*backend);
    auto request = backend->assetRequest(korean);
    if (!request) {
        if (progress) progress(1.0);
        return;
    }
    // The first report comes at once, on this thread; the watcher reports after each interval.
    if (progress) progress(request->fractionCompleted());
    auto watcher = spawn([request, progress, interval] {
        auto watching = CancelToken::current();
        while (!watching.isCancelled()) {
            try {
                // Cancelling the watcher during this sleep surfaces as CancellationError, which
                // ends it without one more report.
                sleepFor(std::chrono::duration<double>(interval), watching);
            } catch (const CancellationError&) {
                return;
            }
            if (progress) progress(request->fractionCompleted());
        }
    });
    try {
        request->downloadAndInstall(token);
    } catch (...) {
        // Waiting before the rethrow keeps a late progress call from following the error to the
        // caller.
        watcher.cancel();
        watcher.wait(CancelToken::never());
        throw;
    }
    watcher.cancel();
    // The watcher's last report comes before the final one.
    watcher.wait(CancelToken::never());
    if (progress) progress(1.0);
}

} // namespace quarn
