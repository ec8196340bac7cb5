#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dravik {

// The picture and poster screen's rules, apart from its widgets. Any thread.

// How a picture slot shows: its finished picture, the picture being drawn, or a turn still to come.
enum class ImageSlotLook { filled, drawing, waiting };
// Filled when the picture exists and loads; else being drawn when it is the one in progress; else waiting
// (a finished picture whose file cannot be read waits too).
ImageSlotLook imageSlotLook(int index, size_t imageCount, bool loads, std::optional<int> drawing);

// What stands under a filled slot after its number and seed.
struct ImageSlotMark {
    enum class Kind { none, pill, pickHint };
    Kind kind = Kind::none;
    std::string text;
    bool operator==(const ImageSlotMark&) const = default;
};
// The chosen picture, nothing being drawn, in a scenario with a poster: a pill, "포스터에 씀" while no
// poster exists or it shows this picture, else "다시 얹으면 포스터에 씀". Another picture that may be picked:
// "눌러서 고르기". Otherwise nothing.
ImageSlotMark imageSlotMark(int index, std::optional<int> drawing, int chosen, bool makesPoster,
                            bool hasPoster, std::optional<int> postedPicture);

// "그림 2" and the seed label when there is one, joined with " · ".
std::string placeholderCaption(int index, const std::optional<std::string>& seedLabel);
// "4단계 중 2단계": all steps first, then those done.
std::string drawingStepsText(int done, int total);

// The poster copy section: the editor while a copy exists; the writing note while the drawing step runs
// with a prompt but no copy yet; otherwise nothing.
enum class CopySectionForm { none, writing, editor };
CopySectionForm copySectionForm(bool hasCopy, bool drawingStepRunning, bool hasPrompt);

inline constexpr const char* subPlaceholder = "한 줄 (줄바꿈: Alt+Return)";

} // namespace dravik
