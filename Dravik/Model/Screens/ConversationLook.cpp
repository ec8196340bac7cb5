/*
 * Chooses the dictation screen's bar, hints, bubble labels and titles from the microphone switch,
 * the step states and the recording. Each function is a plain decision over its arguments, and in
 * most of them the microphone choice is tested first.
 */
#include "Dravik/Model/Screens/ConversationLook.h"

namespace dravik::ConversationLook {

bool micSwitchLocked(const std::vector<vel::StepStatus>& statuses) {
    return !statuses.empty() && statuses.front().kind != vel::StepStatus::Kind::waiting;
}

BarRow barRow(bool useMic, const std::vector<vel::StepStatus>& statuses, double duration) {
    // Index 1 is the listening step, and the size test guards that read. Outside that step the
    // microphone choice no longer matters, and a duration above zero brings up the playback bar.
    if (useMic && statuses.size() > 1 && statuses[1].kind == vel::StepStatus::Kind::running)
        return BarRow::mic;
    return duration > 0 ? BarRow::playback : BarRow::none;
}

bool showsStartHint(const quarn::LiveTranscript& transcript) {
    // Volatile text counts as heard, so the hint goes away before the first line is final.
    return transcript.lines.empty() && transcript.pending().empty();
}

Hint startHint(bool useMic, const std::string& pressListen) {
    if (useMic) return {"mic", "[시작] 뒤 " + pressListen + " 누르면 마이크로 받아씁니다"};
    return {"waveform.and.mic", "[시작] → " + pressListen + " 누르면 녹음을 들으며 받아씁니다"};
}

Hint listenHint(bool useMic, const std::string& pressListen, bool listening) {
    // Tested before the button hints: while the step runs, the text names no button to press.
    if (listening)
        return useMic ? Hint{"mic", "마이크로 받아쓰는 중…"}
                      : Hint{"waveform.and.mic", "녹음을 들으며 받아쓰는 중…"};
    if (useMic) return {"mic", pressListen + " 누르면 마이크로 받아씁니다"};
    return {"waveform.and.mic", pressListen + " 누르면 녹음을 들으며 받아씁니다"};
}

Bubbles bubbles(bool useMic, const std::optional<vel::SampleRecording>& recording) {
    // The microphone wins even when a recording is passed along; its labels are then ignored.
    if (useMic) return {{{0, "마이크"}}, true};
    // An empty result leaves `mono` false, hence two sides.
    if (!recording) return {};
    return {recording->labels(), recording->script.layout == vel::AudioScript::Layout::mono};
}

std::string pdfHeaderTitle(const std::string& saveTitle) {
    return "저장한 " + saveTitle + " PDF";
}

std::string writerName(const std::optional<quarn::EngineLabel>& writer) {
    return writer ? writer->title : "AI";
}

} // namespace dravik::ConversationLook
