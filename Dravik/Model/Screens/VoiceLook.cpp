/*
 * Turns the model values of the speech screens into the texts they show, and decides from two step
 * statuses whether a run goes on. The functions keep no state and work from their arguments alone;
 * liveText takes its unfinished tail from partialCaption.
 */
#include "Dravik/Model/Screens/VoiceLook.h"

#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/Format.h"

namespace dravik::VoiceLook {

std::optional<std::string> partialCaption(const quarn::LiveTranscript& transcript) {
    const auto found = transcript.volatileText.find(0);
    // An empty entry counts as none, so liveText adds no stray space for it.
    if (found == transcript.volatileText.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::string liveText(const quarn::LiveTranscript& transcript) {
    std::string text = transcript.plainText();
    if (auto partial = partialCaption(transcript)) text += " " + *partial;
    return text;
}

std::string quotedQuestion(const std::string& heard) {
    return "\u201C" + heard + "\u201D";
}

std::vector<std::string> exampleTexts(const std::vector<std::string>& examples) {
    std::vector<std::string> texts;
    for (const auto& example : examples)
        texts.push_back("예: " + example);
    return texts;
}

std::vector<std::string> timingTexts(const std::map<std::string, double>& timings) {
    std::vector<std::string> texts;
    // The map keeps its keys in byte order, which is text order for UTF-8.
    for (const auto& [stage, seconds] : timings)
        texts.push_back("말 끝 → " + stage + " " + quarn::Format::duration(seconds));
    return texts;
}

std::string captionHint(const std::string& target) {
    return "[시작]을 누르고 말하면 한국어 자막과 " + quarn::Translator::languageName(target) +
           " 자막이 나옵니다";
}

bool continues(const std::vector<vel::StepStatus>& statuses) {
    // The size test comes first, so a run of one step never reads statuses[1]. A step 1 that has
    // already left waiting gives false, so it is not started twice.
    return statuses.size() >= 2 && statuses[0].kind == vel::StepStatus::Kind::done &&
           statuses[1].kind == vel::StepStatus::Kind::waiting;
}

} // namespace dravik::VoiceLook
