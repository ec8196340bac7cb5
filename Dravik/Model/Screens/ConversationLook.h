#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Speech/LiveTranscript.h"
#include "VelCore/Run/StepStatus.h"
#include "VelCore/Voice/SampleRecording.h"

// What the dictation screen shows under which condition, without widgets. Any thread.
namespace dravik::ConversationLook {

// The microphone switch is locked once the first step has left waiting (a scenario without steps: never).
bool micSwitchLocked(const std::vector<vel::StepStatus>& statuses);

// The row under the header: the microphone bar while step 1 listens to the microphone, else the playback
// bar once a length is known, else nothing.
enum class BarRow { mic, playback, none };
BarRow barRow(bool useMic, const std::vector<vel::StepStatus>& statuses, double duration);

// Nothing heard yet: no final line and no volatile text.
bool showsStartHint(const quarn::LiveTranscript& transcript);

struct Hint {
    std::string symbol;
    std::string text;
};
// The start hint for the microphone or for a recording.
// `pressListen`: the listening step's button as a hint names it ("[다음: 받아쓰기]를").
Hint startHint(bool useMic, const std::string& pressListen);
// The same once the start was pressed: only the listening step's button, which the bar shows then; while
// that step runs and nothing is heard yet, what it does, without a button.
Hint listenHint(bool useMic, const std::string& pressListen, bool listening = false);

// The bubbles' speaker labels and whether every bubble goes on one side.
struct Bubbles {
    std::map<int, std::string> labels;
    bool mono = false;
    bool operator==(const Bubbles&) const = default;
};
// Microphone: channel 0 "마이크", one side. A recording: its channel labels, one side for a mono script.
// Neither: no labels, two sides.
Bubbles bubbles(bool useMic, const std::optional<vel::SampleRecording>& recording);

// "저장한 <title> PDF".
std::string pdfHeaderTitle(const std::string& saveTitle);
// The writing card's engine: the writer's title, "AI" without one.
std::string writerName(const std::optional<quarn::EngineLabel>& writer);

inline constexpr const char* pickerLabel = "녹음";
inline constexpr const char* micSwitchTitle = "직접 녹음 (마이크)";
inline constexpr const char* paneHint = "받아쓰기가 끝나면 양식대로 정리합니다.";
inline constexpr const char* writingTask = "받아쓴 글을 양식에 맞춰 정리하는 중…";
inline constexpr const char* writingDetail =
    "모델이 이 컴퓨터 안에서 받아쓴 글을 읽고 있어요. 곧 정리한 글이 나옵니다.";
inline constexpr const char* openTitle = "열기";
inline constexpr int mainWidth = 520;
inline constexpr int pickerMaximumWidth = 360;
inline constexpr int previewHeight = 640;
inline constexpr int scrollMilliseconds = 400;

} // namespace dravik::ConversationLook
