/*
 * Supplies the briefing screen's wording, panel width and play button state from plain values.
 * playLook is meant for one language at a time, comparing it with the language now current, so the
 * caller asks once for each button.
 */
#include "Dravik/Model/Screens/BriefingLook.h"

namespace dravik::BriefingLook {

std::string placeholder(const std::string& pressWrite, bool started, bool writing,
                        const std::optional<std::string>& failed) {
    // Writing is tested first, so an earlier failure stays hidden while a new attempt runs.
    if (writing) return "로컬 모델이 브리핑을 쓰는 중…";
    if (failed) return *failed;
    return (started ? "" : "[시작] → ") + pressWrite + " 누르면 로컬 모델이 씁니다";
}

int panelWidth(vel::BriefingConfig::Mode mode) {
    return mode == vel::BriefingConfig::Mode::tbm ? 640 : 520;
}

std::string scheduleHeading(const vel::ScheduleData& schedule) {
    return schedule.date + " (" + schedule.weekday + ") · 예약 " +
           std::to_string(schedule.appointments.size()) + "건";
}

std::string chairText(int64_t chair) {
    return std::to_string(chair) + "번";
}

std::string patientText(const vel::Appointment& appointment) {
    return appointment.patient + " (" + std::to_string(appointment.age) + ")";
}

PlayLook playLook(const std::string& language, const std::optional<std::string>& current, bool held) {
    PlayLook look;
    look.held = held;
    // An empty optional equals no string, so without a current language no button shows as
    // playing.
    look.playing = current == language && !held;
    if (look.playing) {
        look.symbol = "pause.circle.fill";
        look.tooltip = "일시정지";
    } else if (held) {
        look.note = "일시정지";
        look.symbol = "play.circle.fill";
        look.tooltip = "이어 듣기";
    } else {
        look.symbol = "play.circle.fill";
        look.tooltip = "처음부터 듣기";
    }
    return look;
}

} // namespace dravik::BriefingLook
