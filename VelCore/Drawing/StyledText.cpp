/*
 * Checks that the Korean font families really resolve to fonts with Hangul, and answers simple
 * questions about a styled text's runs. The check loads fonts through a private font map and
 * caches its answer, while the StyledText methods read only their own runs.
 */
#include "VelCore/Drawing/StyledText.h"

#include <pango/pangocairo.h>

#include "QuarnSupport/QuarnError.h"

namespace vel {

namespace {

// The first of the Korean families whose match holds no Hangul, or nothing when every one does.
std::optional<std::string> familyWithoutHangul() {
    // A map of its own keeps the probe apart from the default map; context and map are both
    // released before returning.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    pango_context_set_language(context, pango_language_from_string("ko"));
    std::optional<std::string> missing;
    for (const char* family : {Fonts::korean, Fonts::koreanMono}) {
        for (PangoWeight weight : {PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_BOLD}) {
            PangoFontDescription* description = pango_font_description_new();
            pango_font_description_set_family(description, family);
            pango_font_description_set_weight(description, weight);
            pango_font_description_set_absolute_size(description, 12 * PANGO_SCALE);
            PangoFont* font = pango_font_map_load_font(map, context, description);
            pango_font_description_free(description);
            // "가" and "힣", the first and the last syllable.
            const bool covers =
                font && pango_font_has_char(font, 0xAC00) && pango_font_has_char(font, 0xD7A3);
            if (font) g_object_unref(font);
            // The loop goes on after a miss so that each loaded font is released the same way, but
            // a later miss does not replace the first.
            if (!covers && !missing) missing = family;
        }
    }
    g_object_unref(context);
    g_object_unref(map);
    return missing;
}

} // namespace

void Fonts::requireHangul() {
    // The static is initialised once, even with concurrent first callers, so a failed probe makes
    // later calls throw again without another font search.
    static const std::optional<std::string> missing = familyWithoutHangul();
    if (missing)
        throw quarn::QuarnError("한글 글꼴이 없어 문서를 그릴 수 없다: " + *missing +
                                " (fonts-noto-cjk를 설치하세요)");
}

bool StyledText::empty() const {
    for (const auto& run : runs) {
        if (!run.text.empty()) return false;
    }
    return true;
}

// Runs are joined with no separator, so any space between them must be in their text.
std::string StyledText::plainText() const {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

// Uses the size as given: 10.5 gives 3.675, and no runs give 0.
double StyledText::lineSpacing() const {
    return runs.empty() ? 0 : 0.35 * runs.front().size;
}

} // namespace vel
