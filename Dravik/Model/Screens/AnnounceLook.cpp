/*
 * Words the announcement and messenger screens and picks out what they list or send. Each function
 * works from its arguments alone, so a screen calls it again whenever its state changes.
 */
#include "Dravik/Model/Screens/AnnounceLook.h"

namespace dravik::AnnounceLook {

std::string readingTitle(bool edited, bool converted, const std::optional<std::string>& engineTitle) {
    // A hand edit outranks a conversion, so converted text that was then edited no longer credits
    // the engine.
    if (edited) return "읽을 문장 (직접 고침)";
    if (!converted) return "읽을 문장";
    // The particle stays "가" whatever the name ends with, as the clinic's staff know the line.
    return "읽을 문장 (" + engineTitle.value_or("AI") + "가 발음을 바꿈)";
}

std::string remakeHelp(const std::string& engineName) {
    return "같은 문구로 " + engineName + "에 다시 물어요 — 다른 답이 나올 수 있어요";
}

SoundLook soundLook(bool playing) {
    if (playing) return {"speaker.wave.3.fill", "방송 중…", true};
    return {"speaker.wave.1",
            "소리는 지금 이 컴퓨터의 출력으로 나갑니다 — 소리 설정에서 블루투스·USB 스피커를 고르면 천장 "
            "스피커로",
            false};
}

std::vector<vel::ChatLine> linesOf(const std::vector<vel::ChatLine>& chat, const std::string& room) {
    std::vector<vel::ChatLine> lines;
    // Rooms are matched by their exact name; one without lines gives an empty list.
    for (const auto& line : chat)
        if (line.room == room) lines.push_back(line);
    return lines;
}

std::string callerHint(const std::string& callerName) {
    return "왼쪽에서 " + callerName + " 말고 다른 방을 고르면 그 방을 음성으로 부를 수 있어요";
}

std::optional<std::string> messageToSend(const std::string& typed) {
    if (vel::AnnounceRun::isBlank(typed)) return std::nullopt;
    // Spaces around a message that is not blank are kept.
    return typed;
}

} // namespace dravik::AnnounceLook
