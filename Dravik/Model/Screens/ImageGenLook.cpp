/*
 * Works out how each picture slot looks, what mark stands beneath it, and which form the poster
 * copy section takes. Slots are identified by a zero-based index, and the captions count from one.
 */
#include "Dravik/Model/Screens/ImageGenLook.h"

namespace dravik {

ImageSlotLook imageSlotLook(int index, size_t imageCount, bool loads, std::optional<int> drawing) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // number. A picture that exists and loads stays filled even if `drawing` names its slot.
    if (index >= 0 && static_cast<size_t>(index) < imageCount && loads) return ImageSlotLook::filled;
    if (drawing && *drawing == index) return ImageSlotLook::drawing;
    return ImageSlotLook::waiting;
}

ImageSlotMark imageSlotMark(int index, std::optional<int> drawing, int chosen, bool makesPoster,
                            bool hasPoster, std::optional<int> postedPicture) {
    if (!drawing && chosen == index && makesPoster) {
        // With picture 2 chosen and a poster made from picture 0, the pill says the poster must be
        // laid again; so does a poster whose picture is unknown.
        const bool onPoster = !hasPoster || (postedPicture && *postedPicture == index);
        return {ImageSlotMark::Kind::pill, onPoster ? "포스터에 씀" : "다시 얹으면 포스터에 씀"};
    }
    // Also requires that nothing is being drawn, so no slot invites a pick during a drawing.
    if (!drawing && makesPoster) return {ImageSlotMark::Kind::pickHint, "눌러서 고르기"};
    return {};
}

std::string placeholderCaption(int index, const std::optional<std::string>& seedLabel) {
    // Index 1 reads "그림 2".
    std::string caption = "그림 " + std::to_string(index + 1);
    if (seedLabel) caption += " · " + *seedLabel;
    return caption;
}

std::string drawingStepsText(int done, int total) {
    return std::to_string(total) + "단계 중 " + std::to_string(done) + "단계";
}

CopySectionForm copySectionForm(bool hasCopy, bool drawingStepRunning, bool hasPrompt) {
    // An existing copy wins over a running drawing step, so the editor stays while pictures are
    // drawn.
    if (hasCopy) return CopySectionForm::editor;
    if (drawingStepRunning && hasPrompt) return CopySectionForm::writing;
    return CopySectionForm::none;
}

} // namespace dravik
