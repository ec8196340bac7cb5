#pragma once

#include <cstdint>
#include <string>

namespace vel {

// The state of one resource on this machine, as the preparer keeps it.
struct ResourceStatus {
    enum class Kind {
        // A preparation step is running: `progress` (0 to 1) and `message`.
        working,
        // The last attempt failed; `message` is the error text.
        failed,
        // The user must act outside the app (system settings).
        needsUser,
        // The user must act in the app's own screens.
        needsApp,
        // Cannot be provided on this machine; `message` says why.
        unavailable,
        missing,
        ready,
    };

    Kind kind = Kind::missing;
    double progress = 0;
    std::string message{};

    static ResourceStatus working(double progress, std::string message) {
        return {Kind::working, progress, std::move(message)};
    }
    static ResourceStatus failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    static ResourceStatus needsUser(std::string message) { return {Kind::needsUser, 0, std::move(message)}; }
    static ResourceStatus needsApp(std::string message) { return {Kind::needsApp, 0, std::move(message)}; }
    static ResourceStatus unavailable(std::string message) {
        return {Kind::unavailable, 0, std::move(message)};
    }
    static ResourceStatus missing() { return {Kind::missing, 0, {}}; }
    static ResourceStatus ready() { return {Kind::ready, 0, {}}; }
    // Ready through another engine than the platform's own (the local model translating in place of an
    // on-device translator): "준비됨 · 대체 사용".
    static ResourceStatus readyInstead() { return {Kind::ready, 0, "대체 사용"}; }

    bool isReady() const { return kind == Kind::ready; }
    bool isWorking() const { return kind == Kind::working; }

    // The status line beside a resource: "준비됨" (with " · " and the message of a ready status that has
    // one), "준비 필요", "실패 — …", "불가 — …", or the message, with " 45%" after it while working past 0.
    std::string text() const;

    // Same case and equal payloads; the payloads of other cases do not take part.
    bool operator==(const ResourceStatus& other) const;
};

// A fraction as a whole percentage: times 100, truncated toward zero (0.999 gives 99). Not-a-number
// gives 0; values beyond the range of the result are held at its ends.
int64_t truncatedPercent(double fraction);

} // namespace vel
