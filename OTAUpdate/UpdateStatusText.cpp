// What each checker state says: the overlay's Korean band and the one-line English status.
#include <ctime>

#include "OTAUpdate/UpdateBand.h"
#include "OTAUpdate/UpdateChecker.h"
#include "QuarnSupport/Format.h"

namespace ota {

namespace {

// "branch <slug>" for a branch; the band's word leaves the slug out.
std::string trackText(const ReleaseTrack& track) {
    if (track.kind() == ReleaseTrack::Kind::branch) return "branch " + track.slug();
    // Dereferenced without a test, so every kind other than branch must have a stored name.
    return std::string(*track.storedName());
}

} // namespace

// The names repeat the enumerators letter for letter. There is no default label, so a compiler
// that warns about unhandled enumerators can point out a newly added case.
std::string_view UpdateState::name(Kind kind) {
    switch (kind) {
    case Kind::unavailable:
        return "unavailable";
    case Kind::newer:
        return "newer";
    case Kind::needsNewerOS:
        return "needsNewerOS";
    case Kind::regressed:
        return "regressed";
    case Kind::awaitingTrack:
        return "awaitingTrack";
    case Kind::betaOrigin:
        return "betaOrigin";
    case Kind::downloading:
        return "downloading";
    case Kind::installing:
        return "installing";
    case Kind::waitingForIdle:
        return "waitingForIdle";
    case Kind::deferred:
        return "deferred";
    case Kind::failed:
        return "failed";
    case Kind::idle:
        return "idle";
    case Kind::checking:
        return "checking";
    case Kind::current:
        return "current";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Counts 1048576 bytes as one MB and asks for no decimals: 52428800 bytes comes to 50.
std::string UpdateBand::megabytes(int64_t bytes) {
    return quarn::Format::decimal(double(bytes) * (1.0 / 1048576.0), 0) + " MB";
}

std::string_view UpdateBand::trackWord(const ReleaseTrack& track) {
    if (track.kind() == ReleaseTrack::Kind::branch) return "branch";
    return *track.storedName();
}

// Gives a band to six states only; the others yield none even when they carry a feed. The policy
// affects nothing but the wording of the deferred band.
std::optional<UpdateBand> UpdateBand::forState(const UpdateState& state, const ReleaseTrack& track,
                                               UpdatePolicy policy) {
    using Kind = UpdateState::Kind;
    // Every band names the feed's version and the failed one also links to its url, so this test
    // must come before those reads. It also ends the call for idle, checking, current and
    // unavailable as their factories build them.
    if (!state.feed) return std::nullopt;
    const std::string version = state.feed->displayVersion();
    const std::string platform(OSVersion::platformName);
    switch (state.kind) {
    case Kind::needsNewerOS:
        return UpdateBand{.text = "새 빌드 " + version + ": " + platform + " " + state.text +
                                  " 이상이 필요해요. " + platform + "을 업데이트하면 받습니다.",
                          .tint = Tint::orange};
    case Kind::awaitingTrack:
        return UpdateBand{.text = "다음 " + std::string(trackWord(track)) +
                                  " 빌드부터 받습니다 — 이 채널의 최신은 " + version,
                          .tint = Tint::gray};
    case Kind::downloading: {
        std::string text = version + "로 업데이트 중… " + megabytes(state.received);
        // An unknown total, -1 or 0, leaves only the received amount. With 10485760 bytes received
        // the text ends in 10 MB, and a total of 52428800 adds / 50 MB.
        if (state.total >= 1) text += " / " + megabytes(state.total);
        return UpdateBand{.text = text, .tint = Tint::blue, .spinner = true};
    }
    case Kind::installing:
        return UpdateBand{
            .text = version + "을(를) 확인하고 다시 시작합니다…", .tint = Tint::blue, .spinner = true};
    // Under the automatic policy the text says the restart follows by itself; under any other it
    // asks the user to restart. The button is offered in both cases.
    case Kind::deferred:
        return UpdateBand{.text =
                              "업데이트 " + version +
                              (policy == UpdatePolicy::automatic ? " 준비됨 — 시연이 끝나면 다시 시작합니다"
                                                                 : " 준비됨 — 준비되면 다시 시작하세요"),
                          .tint = Tint::green,
                          .restartButton = true};
    case Kind::failed:
        return UpdateBand{.text = version + " 업데이트에 실패했어요: " + state.text,
                          .tint = Tint::orange,
                          .link = state.feed->url};
    // Covers newer, regressed, betaOrigin and waitingForIdle, which have a feed but show no band;
    // statusText still has a line for each of them.
    default:
        return std::nullopt;
    }
}

// Local wall-clock time on the 24-hour clock, such as 09:05, without a date.
std::string UpdateChecker::shortTime(Clock::time_point time) {
    std::time_t seconds = Clock::to_time_t(time);
    std::tm parts{};
    char text[16] = "";
    // localtime_r fills the caller's own struct, so concurrent calls share no buffer. It returns
    // null when the time cannot be expressed as a calendar date, and the placeholder keeps the
    // width of a real time.
    if (!::localtime_r(&seconds, &parts)) return "--:--";
    std::strftime(text, sizeof text, "%H:%M", &parts);
    return text;
}

// Unlike the band, this has a line for every state but idle. The track matters only while awaiting
// its next build, and the time of the last check only when the build is current.
std::optional<std::string> UpdateChecker::statusText(const State& state, const ReleaseTrack& track,
                                                     const std::optional<Clock::time_point>& lastChecked) {
    using Kind = State::Kind;
    // Empty when the state has no feed, so the shared line is harmless for cases such as checking
    // that do not use it.
    const std::string version = state.feed ? state.feed->displayVersion() : std::string();
    switch (state.kind) {
    case Kind::unavailable:
        return "Couldn't reach the server: " + state.text;
    case Kind::newer:
        return "Update available: " + version;
    case Kind::needsNewerOS:
        return version + " needs " + std::string(OSVersion::platformName) + " " + state.text + " or later";
    case Kind::regressed:
        return "The server is behind this app: " + version;
    case Kind::awaitingTrack:
        return "Following " + trackText(track) + " from its next build (server " + version + ")";
    case Kind::betaOrigin:
        // Without a beta feed the public feed's version stands in, so the optional is not
        // dereferenced empty.
        return "Newer than public; beta has " +
               (state.betaFeed ? state.betaFeed->displayVersion() : version) + " — see the question";
    case Kind::downloading:
        return "Downloading " + version + "…";
    case Kind::installing:
        return "Installing " + version + "…";
    // Both are staged builds and read the same here; only deferred also gets a band with a restart
    // button.
    case Kind::waitingForIdle:
    case Kind::deferred:
        return "Ready to install " + version;
    case Kind::failed:
        return "Update to " + version + " failed: " + state.text;
    case Kind::idle:
        return std::nullopt;
    case Kind::checking:
        return "Checking…";
    case Kind::current:
        // With no recorded check the time is left out.
        if (!lastChecked) return "Up to date";
        return "Up to date · checked " + shortTime(*lastChecked);
    }
    return std::nullopt;
}

} // namespace ota
