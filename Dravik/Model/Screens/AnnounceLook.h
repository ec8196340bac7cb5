#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Flows/AnnounceFlow.h"

namespace dravik {

// Rules of the announcement screen, kept apart from the widgets. Any thread.
namespace AnnounceLook {

inline constexpr std::string_view fieldPlaceholder = "방송 문구";
inline constexpr std::string_view makeTitle = "발음 바꾸기";
inline constexpr std::string_view makeSymbol = "character.bubble";
inline constexpr std::string_view makeHelp = "쓴 문구로 읽을 문장을 만들어요 (Return도 같아요)";
inline constexpr std::string_view broadcastTitle = "방송";
inline constexpr std::string_view broadcastSymbol = "megaphone.fill";
inline constexpr std::string_view broadcastHelp = "읽을 문장이 나온 뒤에 방송할 수 있어요 — 직접 쓴 문구는 "
                                                  "[발음 바꾸기]. 읽을 문장은 고쳐서 방송할 수도 있어요";
inline constexpr std::string_view readingSymbol = "text.badge.checkmark";
inline constexpr std::string_view remakeTitle = "다시 만들기";
inline constexpr std::string_view remakeSymbol = "arrow.clockwise";
inline constexpr std::string_view noticeSymbol = "pencil.line";
inline constexpr std::string_view leftoverSymbol = "exclamationmark.triangle.fill";
inline constexpr std::string_view editorPlaceholder = "읽을 문장을 직접 쓰세요";
inline constexpr std::string_view chimeTitle = "정시 시보";

inline constexpr std::string_view startSymbol = "bubble.left.and.bubble.right";
inline constexpr std::string_view startText = "[시작]을 누르면 원내 메신저가 열립니다";
inline constexpr std::string_view quickCallSymbol = "speaker.wave.2";
inline constexpr std::string_view spokenSymbol = "speaker.wave.2.fill";
inline constexpr std::string_view callerHintSymbol = "hand.point.left";
inline constexpr std::string_view composerPlaceholder = "메시지";
inline constexpr std::string_view sendTitle = "보내기";
inline constexpr std::string_view privacyText =
    "대화는 이 컴퓨터에만 저장됩니다 — 카톡 서버로 나가지 않습니다";
inline constexpr std::string_view privacySymbol = "lock";
inline constexpr int roomListWidth = 220;

// "읽을 문장 (직접 고침)" after a hand edit, "읽을 문장" for a text read as written, else
// "읽을 문장 (<engine>가 발음을 바꿈)" ("AI" without an engine).
std::string readingTitle(bool edited, bool converted, const std::optional<std::string>& engineTitle);
// The tooltip of [다시 만들기].
std::string remakeHelp(const std::string& engineName);

// The sound row: the speaker symbol and the text beside it.
struct SoundLook {
    std::string symbol;
    std::string text;
    bool animated = false;
    bool operator==(const SoundLook&) const = default;
};
SoundLook soundLook(bool playing);

// The lines of `room`, in the chat's order.
std::vector<vel::ChatLine> linesOf(const std::vector<vel::ChatLine>& chat, const std::string& room);
// "왼쪽에서 <caller> 말고 다른 방을 고르면 그 방을 음성으로 부를 수 있어요".
std::string callerHint(const std::string& callerName);
// What the composer sends: nothing for a blank message, else the text as typed.
std::optional<std::string> messageToSend(const std::string& typed);

} // namespace AnnounceLook

} // namespace dravik
