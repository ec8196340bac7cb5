/*
 * Fetches an update over HTTPS and hands the stream to a DownloadDelegate: the response head
 * first, then the data pieces, and finally finish once the stream call has returned. An exception
 * from the stream skips finish and goes on to the caller.
 */
#include "OTAUpdate/DownloadDelegate.h"
#include "OTAUpdate/UpdateInstaller.h"

namespace ota::UpdateInstaller {

void download(const std::string& url, const std::filesystem::path& destination,
              std::optional<int64_t> declaredBytes, const std::optional<std::string>& userAgent,
              DownloadProgress onProgress, quarn::MainQueue& queue, const quarn::CancelToken& token,
              std::chrono::duration<double> idleTimeout) {
    // Lives on this stack frame and is captured by reference, so the callbacks must not run after
    // stream returns.
    DownloadDelegate delegate(destination, declaredBytes, std::move(onProgress), queue);
    quarn::HttpRequest request{
        .url = url,
        // The idle limit covers connecting too; nothing limits the whole transfer.
        .connectTimeout = idleTimeout.count(),
        .idleTimeout = idleTimeout.count(),
        .httpsOnly = true,
    };
    if (userAgent) request.headers.emplace_back("User-Agent", *userAgent);
    quarn::HttpClient::shared().stream(
        request, [&](const quarn::HttpResponse& head) { return delegate.didReceiveResponse(head); },
        [&](std::string_view data) { return delegate.didReceiveData(data); }, token);
    delegate.finish();
}

} // namespace ota::UpdateInstaller
