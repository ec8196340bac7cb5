#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OTAUpdate/UpdateFeed.h"

namespace ota {

// What the update checker knows and is doing. The payload fields that a case does not carry stay empty,
// so equality is "same case and equal payloads".
struct UpdateState {
    enum class Kind {
        // The last check reached no verdict; `text` is the reason.
        unavailable,
        // A newer build this system can run; its installation has been started.
        newer,
        // A newer build that needs system version `text` or later.
        needsNewerOS,
        // The feed's build is older than the installed one.
        regressed,
        // Older because the user changed track at a later build; the track has not caught up yet.
        awaitingTrack,
        // The public feed is behind the installed build and the beta feed (`betaFeed`) has it or newer.
        betaOrigin,
        // The new build is being downloaded: `received` of `total` bytes (-1 or 0 when unknown).
        downloading,
        // The download passed its size check and is being expanded and verified, or swapped in.
        installing,
        // Staged; waiting, for a bounded time, until the application is idle.
        waitingForIdle,
        // Staged; held until the user asks for a restart or the application is no longer busy.
        deferred,
        // The installation of this build failed; `text` says why.
        failed,
        idle,
        checking,
        // The installed build is the feed's, or the two cannot be compared.
        current,
    };

    Kind kind = Kind::idle;
    // The feed of every case that has one; for betaOrigin the public feed.
    std::optional<UpdateFeed> feed;
    std::optional<UpdateFeed> betaFeed;
    std::string text;
    int64_t received = 0;
    int64_t total = 0;

    bool operator==(const UpdateState&) const = default;

    static UpdateState unavailable(std::string reason) {
        return {Kind::unavailable, {}, {}, std::move(reason)};
    }
    static UpdateState newer(UpdateFeed feed) { return {Kind::newer, std::move(feed)}; }
    static UpdateState needsNewerOS(UpdateFeed feed, std::string minimum) {
        return {Kind::needsNewerOS, std::move(feed), {}, std::move(minimum)};
    }
    static UpdateState regressed(UpdateFeed feed) { return {Kind::regressed, std::move(feed)}; }
    static UpdateState awaitingTrack(UpdateFeed feed) { return {Kind::awaitingTrack, std::move(feed)}; }
    static UpdateState betaOrigin(UpdateFeed publicFeed, UpdateFeed betaFeed) {
        return {Kind::betaOrigin, std::move(publicFeed), std::move(betaFeed)};
    }
    static UpdateState downloading(UpdateFeed feed, int64_t received, int64_t total) {
        return {Kind::downloading, std::move(feed), {}, {}, received, total};
    }
    static UpdateState installing(UpdateFeed feed) { return {Kind::installing, std::move(feed)}; }
    static UpdateState waitingForIdle(UpdateFeed feed) { return {Kind::waitingForIdle, std::move(feed)}; }
    static UpdateState deferred(UpdateFeed feed) { return {Kind::deferred, std::move(feed)}; }
    static UpdateState failed(UpdateFeed feed, std::string message) {
        return {Kind::failed, std::move(feed), {}, std::move(message)};
    }
    static UpdateState idle() { return {Kind::idle}; }
    static UpdateState checking() { return {Kind::checking}; }
    static UpdateState current() { return {Kind::current}; }

    bool is(Kind other) const { return kind == other; }
    // "downloading", "deferred": the case's name, for logs and tools.
    static std::string_view name(Kind kind);
    std::string_view name() const { return name(kind); }
};

} // namespace ota
