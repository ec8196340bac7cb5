#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VelCore/Catalog/Flows/BriefingConfig.h"
#include "VelCore/Samples/ScheduleData.h"

namespace dravik {

// Rules of the briefing screen, kept apart from the widgets. Any thread.
namespace BriefingLook {

// `pressWrite`: the writing step's button as a hint names it ("[다음: 브리핑 쓰기]를"); while that step runs,
// the text of the wait instead; after it failed, `failed` (what failed and the button that does it again).
std::string placeholder(const std::string& pressWrite, bool started, bool writing,
                        const std::optional<std::string>& failed = std::nullopt);
inline constexpr std::string_view noVoice = "목소리 없음 · 글만";
inline constexpr std::string_view taskHeading = "오늘 작업";
inline constexpr std::string_view title = "브리핑";
inline constexpr std::string_view titleIcon = "sun.horizon";

// 640 wide in the tool-box-meeting mode (the translations need room), else 520.
int panelWidth(vel::BriefingConfig::Mode mode);

// "2026-10-20 (화) · 예약 18건"
std::string scheduleHeading(const vel::ScheduleData& schedule);
// "3번"
std::string chairText(int64_t chair);
// "김순자 (72)"
std::string patientText(const vel::Appointment& appointment);

// What one language's play button shows, from the playback turn.
struct PlayLook {
    bool playing = false;
    bool held = false;
    // "일시정지" beside the button while held.
    std::optional<std::string> note;
    std::string symbol;
    std::string tooltip;
    bool operator==(const PlayLook&) const = default;
};
// `current` is the language that plays or is paused; `held` the run's answer for this language.
PlayLook playLook(const std::string& language, const std::optional<std::string>& current, bool held);

} // namespace BriefingLook

} // namespace dravik
